/*
 * Parses a zip's directory straight from its bytes and judges entry names and link targets by text
 * alone. ReadZipEntries locates the end record through FindEnd, follows it to the central
 * directory and fills one ZipEntry per record, reading packed data just for links, whose target is
 * stored there. VetZipEntries works on that list without touching the disk, so it belongs after a
 * ReadZipEntries call that returned true. NotAZip shares FindEnd, so both look for the end record
 * in the same way. No state is kept between calls.
 */
#include "zorUpdater/zip_entries.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>

namespace zor {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
// Longest link target accepted, in bytes; ReadZipEntries allows twice this for the packed form.
constexpr size_t kMaxLinkTarget = 4096;

// Zip numbers are little-endian: the bytes 50 4b 05 06 give 0x06054b50. The top byte is widened to
// unsigned first, since shifting 0x80 or more by 24 as an int would overflow.
uint32_t U32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
uint16_t U16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint64_t U64(const unsigned char* p) {
  return U32(p) | uint64_t{U32(p + 4)} << 32;
}

// The zip64 extra field of a central record replaces, in this order, the
// unpacked size, the packed size and the local header's offset, each only
// where the record holds all ones. False when it is missing or short.
bool ReadZip64Extra(const unsigned char* extra,
                    size_t size,
                    uint64_t* unpacked,
                    uint64_t* packed,
                    uint64_t* local) {
  // Walks the extra fields, each a 2-byte id and a 2-byte length followed by that many bytes,
  // until the zip64 one turns up.
  for (size_t at = 0; at + 4 <= size;) {
    const uint16_t id = U16(extra + at);
    const size_t length = U16(extra + at + 2);
    if (at + 4 + length > size)
      return false;
    if (id == kZip64ExtraId) {
      const unsigned char* v = extra + at + 4;
      size_t left = length;
      // Example: unpacked and local are all ones, packed is 100 and the field has 16 bytes. The
      // first 8 go to unpacked, packed is skipped, and the last 8 go to local.
      for (uint64_t* field : {unpacked, packed, local}) {
        if (*field != 0xffffffff)
          continue;
        if (left < 8)
          return false;
        *field = U64(v);
        v += 8;
        left -= 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return false;
}

bool ReadAt(std::ifstream& in, uint64_t offset, size_t size, std::string* out) {
  out->resize(size);
  // An earlier read that hit the end of the file leaves error bits set, and seekg would then fail.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out->data(), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

bool Inflate(const std::string& in, size_t out_size, std::string* out) {
  z_stream z{};
  // Negative window bits select raw deflate, because zip data carries no zlib header or checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
    return false;
  out->assign(out_size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out_size);
  // Input and output are both complete buffers, so one call must finish. Data that unpacks to more
  // than out_size does not reach Z_STREAM_END, and data that unpacks to less fails the total_out
  // comparison.
  int rc = inflate(&z, Z_FINISH);
  bool ok = rc == Z_STREAM_END && z.total_out == out_size;
  inflateEnd(&z);
  return ok;
}

// The file's size, its last bytes `tail` and in `end` where the end of
// central directory record sits in them: in the last 22 + 65,535 bytes (its
// comment), ending the file. False (with `why`) when there is none.
bool FindEnd(std::ifstream& in,
             uint64_t* size,
             std::string* tail,
             int64_t* end,
             std::string* why) {
  if (!in) {
    *why = "cannot open";
    return false;
  }
  in.seekg(0, std::ios::end);
  *size = static_cast<uint64_t>(in.tellg());
  if (*size < 22) {
    *why = "too short";
    return false;
  }
  const uint64_t tail_size = std::min<uint64_t>(*size, 22 + 65535);
  if (!ReadAt(in, *size - tail_size, tail_size, tail)) {
    *why = "cannot read";
    return false;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(tail->data());
  // Searches backwards with a signed index so that it can pass 0. The signature may also occur by
  // chance inside the comment, so the comment length must reach exactly to the end: with no
  // comment, i is tail_size - 22.
  for (int64_t i = static_cast<int64_t>(tail_size) - 22; i >= 0; --i) {
    if (U32(t + i) == kEndSignature &&
        i + 22 + U16(t + i + 20) == static_cast<int64_t>(tail_size)) {
      *end = i;
      return true;
    }
  }
  *why = "no end of central directory";
  return false;
}

}  // namespace

bool ReadZipEntries(const std::string& zip,
                    std::vector<ZipEntry>* entries,
                    std::string* why) {
  std::ifstream in(zip, std::ios::binary);
  uint64_t size = 0;
  std::string tail;
  int64_t end = -1;
  if (!FindEnd(in, &size, &tail, &end, why))
    return false;
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  uint64_t count = U16(t + end + 10);
  uint64_t dir_size = U32(t + end + 12);
  uint64_t dir_offset = U32(t + end + 16);
  // A zip64 archive (more than 65,535 entries, or past 4 GiB) keeps the
  // true values in a record that a locator just before the end names.
  if (end >= 20 && U32(t + end - 20) == kEnd64LocatorSignature) {
    // The locator is 20 bytes long and holds the zip64 record's file offset at byte 8. The size is
    // tested against 56 first so that size - 56 cannot wrap around.
    const uint64_t at = U64(t + end - 20 + 8);
    std::string record;
    if (size < 56 || at > size - 56 || !ReadAt(in, at, 56, &record) ||
        U32(reinterpret_cast<const unsigned char*>(record.data())) !=
            kEnd64Signature) {
      *why = "broken zip64 end of central directory";
      return false;
    }
    const auto* r = reinterpret_cast<const unsigned char*>(record.data());
    count = U64(r + 32);
    dir_size = U64(r + 40);
    dir_offset = U64(r + 48);
  } else if (count == 0xffff || dir_offset == 0xffffffff ||
             dir_size == 0xffffffff) {
    *why = "zip64 end of central directory missing";
    // All ones mean that the true value is in the zip64 record, and without a locator there is no
    // way to it.
    return false;
  }
  // Testing dir_size first keeps size - dir_size from wrapping, and limits the buffer that ReadAt
  // allocates to the size of the file.
  std::string dir;
  if (dir_size > size || dir_offset > size - dir_size ||
      !ReadAt(in, dir_offset, dir_size, &dir)) {
    *why = "central directory out of the file";
    return false;
  }
  const auto* d = reinterpret_cast<const unsigned char*>(dir.data());
  size_t at = 0;
  // A failure from here on leaves the entries read so far in the list, so use it only after true.
  entries->clear();
  // The count comes from the file and is not trusted for memory: a count that is too high ends in
  // an error once fewer than 46 bytes, the fixed part of a record, remain.
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > dir.size() || U32(d + at) != kCentralSignature) {
      *why = "broken central directory";
      return false;
    }
    const uint16_t method = U16(d + at + 10);
    uint64_t packed = U32(d + at + 20);
    uint64_t unpacked = U32(d + at + 24);
    const uint16_t name_len = U16(d + at + 28);
    const uint16_t extra_len = U16(d + at + 30);
    const uint16_t comment_len = U16(d + at + 32);
    const uint32_t attributes = U32(d + at + 38);
    uint64_t local = U32(d + at + 42);
    if (at + 46 + name_len + extra_len + comment_len > dir.size()) {
      *why = "broken central directory";
      return false;
    }
    if ((packed == 0xffffffff || unpacked == 0xffffffff ||
         local == 0xffffffff) &&
        !ReadZip64Extra(d + at + 46 + name_len, extra_len, &unpacked, &packed,
                        &local)) {
      *why = "broken zip64 field of " + std::string(dir, at + 46, name_len);
      return false;
    }
    ZipEntry entry;
    entry.name.assign(dir, at + 46, name_len);
    // The upper 16 bits hold the Unix mode: 0xa1ff0000 gives 0xa1ff, octal 120777, which is a
    // link.
    const mode_t mode = attributes >> 16;
    // Whatever system the entry says it was made on: unzip makes a link
    // of a link mode under several of them.
    entry.is_link = S_ISLNK(mode);
    if (entry.is_link) {
      // The sizes are checked before reading, so a damaged record cannot ask for a huge buffer.
      std::string header, data;
      if (unpacked > kMaxLinkTarget || packed > kMaxLinkTarget * 2 ||
          !ReadAt(in, local, 30, &header) ||
          U32(reinterpret_cast<const unsigned char*>(header.data())) !=
              kLocalSignature) {
        *why = "unreadable link " + entry.name;
        return false;
      }
      const auto* h = reinterpret_cast<const unsigned char*>(header.data());
      // The name and extra lengths are taken from the local header, as its extra field may differ
      // in length from the central one. With a 5-byte name and no extra field, the data starts at
      // local + 35.
      const uint64_t data_at = local + 30 + U16(h + 26) + U16(h + 28);
      // Method 0 is stored and 8 is deflate; others fail. The comma expression copies the stored
      // target, then yields true, meaning failure, if the two sizes differ.
      if (!ReadAt(in, data_at, packed, &data) ||
          (method == 0
               ? (entry.link_target = data, packed != unpacked)
               : method != 8 || !Inflate(data, unpacked, &entry.link_target))) {
        *why = "unreadable link " + entry.name;
        return false;
      }
    }
    entries->push_back(std::move(entry));
    at += 46 + name_len + extra_len + comment_len;
  }
  return true;
}

// Keeps a stack of components: "a/./b/../c" becomes "a/c", while "a/../../b" fails when ".." finds
// the stack empty. Empty components are dropped, so "dir/" gives "dir" and "/a" gives "a"; callers
// must reject absolute paths themselves.
bool NormalizeRelative(const std::string& path, std::string* out) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t slash = path.find('/', begin);
    if (slash == std::string::npos)
      slash = path.size();
    std::string part = path.substr(begin, slash - begin);
    if (part == "..") {
      if (parts.empty())
        return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = slash + 1;
  }
  out->clear();
  for (const auto& p : parts)
    *out += (out->empty() ? "" : "/") + p;
  return true;
}

bool VetZipEntries(const std::vector<ZipEntry>& entries, std::string* why) {
  std::set<std::string> links;
  std::vector<std::string> names;
  for (const auto& e : entries) {
    const std::string& n = e.name;
    std::string normal;
    bool bad = n.empty() || n[0] == '/' || n.find('\0') != std::string::npos ||
               n.find('\\') != std::string::npos;
    // Refuses ".." in a name even where it would resolve inside, as in "a/../b". Link targets may
    // contain it.
    for (size_t b = 0; !bad && b <= n.size();) {
      size_t s = n.find('/', b);
      if (s == std::string::npos)
        s = n.size();
      bad = n.compare(b, s - b, "..") == 0 && s - b == 2;
      b = s + 1;
    }
    // A name such as "./" normalizes to nothing and is refused too.
    if (bad || !NormalizeRelative(n, &normal) || normal.empty()) {
      *why = "refused entry \"" + n + "\"";
      return false;
    }
    if (e.is_link) {
      const std::string& target = e.link_target;
      // A target is relative to the link's own folder: for "a/b/l", "../x" resolves to "a/x" and
      // passes, while "../../../x" climbs out and is refused.
      std::string parent = normal.substr(
          0, normal.rfind('/') == std::string::npos ? 0 : normal.rfind('/'));
      std::string resolved;
      if (target.empty() || target[0] == '/' ||
          target.find('\0') != std::string::npos ||
          !NormalizeRelative(parent.empty() ? target : parent + "/" + target,
                             &resolved)) {
        *why = "refused link \"" + n + "\" -> \"" + target + "\"";
        return false;
      }
      links.insert(normal);
    }
    names.push_back(normal);
  }
  // Nothing may be written through a link of the archive, whatever order
  // the entries come in.
  for (const auto& n : names) {
    // Tests each proper parent of the name: "a/b/c" looks up "a" and "a/b". This needs the
    // complete set of links, hence the second pass.
    for (size_t s = n.find('/'); s != std::string::npos;
         s = n.find('/', s + 1)) {
      if (links.count(n.substr(0, s))) {
        *why = "refused entry \"" + n + "\" under a link";
        return false;
      }
    }
  }
  return true;
}

std::string NotAZip(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t size = 0;
  std::string tail, why;
  int64_t end = -1;
  if (FindEnd(in, &size, &tail, &end, &why))
    return "";
  std::string head;
  if (!ReadAt(in, 0, std::min<uint64_t>(size, 4), &head))
    return "cannot read " + path;
  std::string shown;
  // Bytes outside printable ASCII become dots, so 1f 8b 08 00 shows as "....".
  for (unsigned char c : head)
    shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
  return "the server's answer is no zip package (it begins with \"" + shown +
         "\")";
}

}  // namespace zor
