/*
 * Reads big-endian values from a bounded byte range and walks one AMF0 value tree, reporting to an
 * optional visitor. Amf0Walk takes the type byte and reads scalars itself; objects and mixed
 * arrays go to WalkMembers, which calls Amf0Walk again one level deeper for each member. The
 * shared reader's position is the sole progress state, so a failed walk leaves it where reading
 * stopped.
 */
#include "media_ext/mx_amf0.h"

#include <cmath>
#include <cstring>

namespace {

// `n` big-endian bytes at `p`.
uint64_t Be(const uint8_t* p, int n) {
  uint64_t x = 0;
  for (int i = 0; i < n; ++i)
    x = x << 8 | p[i];
  return x;
}

}  // namespace

bool Amf0Reader::U8(uint8_t* v) {
  if (left() < 1)
    return false;
  *v = data_[pos_++];
  return true;
}

bool Amf0Reader::U16(uint16_t* v) {
  if (left() < 2)
    return false;
  *v = static_cast<uint16_t>(Be(data_ + pos_, 2));
  pos_ += 2;
  return true;
}

bool Amf0Reader::U32(uint32_t* v) {
  if (left() < 4)
    return false;
  *v = static_cast<uint32_t>(Be(data_ + pos_, 4));
  pos_ += 4;
  return true;
}

bool Amf0Reader::U64(uint64_t* v) {
  if (left() < 8)
    return false;
  *v = Be(data_ + pos_, 8);
  pos_ += 8;
  return true;
}

bool Amf0Reader::Double(double* v) {
  uint64_t bits;
  if (!U64(&bits))
    return false;
  // The 64 bits are the double's own pattern, so they are copied rather than converted.
  memcpy(v, &bits, sizeof(*v));
  return true;
}

bool Amf0Reader::Skip(size_t n) {
  if (left() < n)
    return false;
  pos_ += n;
  return true;
}

bool Amf0Reader::String(std::string_view* v, size_t max) {
  if (left() < 2)
    return false;
  size_t len = static_cast<size_t>(Be(data_ + pos_, 2));
  // At least two bytes are left here, so the subtraction cannot wrap. A refused string leaves pos_
  // on its length.
  if (len > max || left() - 2 < len)
    return false;
  *v = std::string_view(reinterpret_cast<const char*>(data_ + pos_ + 2), len);
  pos_ += 2 + len;
  return true;
}

namespace {

// Members of an object or mixed array up to the empty key and its end
// marker. Like the writers' readers, the member loop stops two bytes before
// the range's end.
bool WalkMembers(Amf0Reader* r, int depth, Amf0Visitor* visitor) {
  // An empty object body is 00 00 09: with three bytes left the loop still runs, reads the empty
  // key and stops at the marker.
  while (r->pos() + 2 < r->size()) {
    std::string_view key;
    if (!r->String(&key))
      return false;
    if (key.empty())
      break;
    if (!Amf0Walk(r, &key, depth + 1, visitor))
      return false;
  }
  uint8_t end;
  return r->U8(&end) && end == kAmf0ObjectEnd;
}

}  // namespace

bool Amf0Walk(Amf0Reader* r,
              const std::string_view* key,
              int depth,
              Amf0Visitor* visitor) {
  // Bounds the recursion: depths 0 to 16 pass, 17 fails before a byte is read.
  if (depth > kAmf0MaxDepth)
    return false;
  uint8_t type;
  if (!r->U8(&type))
    return false;
  Amf0Value v;
  v.type = type;
  switch (type) {
    case kAmf0Number:
      if (!r->Double(&v.number))
        return false;
      break;
    case kAmf0Bool: {
      uint8_t b;
      if (!r->U8(&b))
        return false;
      v.number = b;
      break;
    }
    case kAmf0String:
      if (!r->String(&v.text))
        return false;
      break;
    case kAmf0Date:
      if (!r->Double(&v.number) || !r->Skip(2))  // time zone, unused
        return false;
      break;
    case kAmf0Null:
    case kAmf0Undefined:
    case kAmf0Unsupported:
      break;
    case kAmf0Object:
    case kAmf0MixedArray:
      if (type == kAmf0MixedArray && !r->Skip(4))  // count, not trusted
        return false;
      // The reader is already past the type byte and any count, so it stands at the first member.
      if (visitor && !visitor->OnContainer(key, depth, type, *r))
        return false;
      return WalkMembers(r, depth, visitor);
    case kAmf0Array: {
      uint32_t count;
      if (!r->U32(&count))
        return false;
      if (visitor && !visitor->OnContainer(key, depth, type, *r))
        return false;
      // The count only bounds the loop; the bytes left end it.
      for (uint32_t i = 0; i < count && r->pos() + 1 < r->size(); ++i) {
        if (!Amf0Walk(r, nullptr, depth + 1, visitor))
          return false;
      }
      return true;
    }
    default:
      return false;
  }
  return !visitor || visitor->OnScalar(key, depth, v);
}

std::optional<int64_t> Amf0ToInt(double v) {
  // 2^63 is exact as a double; everything below it truncates into range.
  if (!std::isfinite(v) || v >= 9223372036854775808.0 ||
      v < -9223372036854775808.0)
    return std::nullopt;
  // The lower bound is inclusive, since -2^63 is itself an int64.
  return static_cast<int64_t>(v);
}
