// The test server's answers: the plain answer, the static folders and an
// answer written on the connection (ranges, chunks, pauses, cuts).
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "base/testing/http_test_server.h"
#include "base/testing/http_test_server_internal.h"

namespace lorvan {

namespace fs = std::filesystem;

using namespace http_test_internal;

namespace {

// kNone leaves the full 200 answer as it is, kSatisfiable turns it into a 206 and kUnsatisfiable
// into a 416.
enum class RangeResult { kNone, kSatisfiable, kUnsatisfiable };

// A single "bytes=" range against a body of `size` bytes. Anything this
// server does not understand (other units, several ranges, bad syntax) is
// ignored, which HTTP allows.
RangeResult ParseRange(std::string_view header,
                       uint64_t size,
                       uint64_t* first,
                       uint64_t* last) {
  header = TrimLine(header);
  if (header.size() < 6 || !EqualsIgnoreCase(header.substr(0, 6), "bytes="))
    return RangeResult::kNone;
  std::string_view spec = TrimLine(header.substr(6));
  if (spec.find(',') != std::string_view::npos)
    return RangeResult::kNone;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos)
    return RangeResult::kNone;
  std::string_view a = TrimLine(spec.substr(0, dash));
  std::string_view b = TrimLine(spec.substr(dash + 1));
  uint64_t x = 0, y = 0;
  // For 100 bytes, "bytes=-30" gives 70 to 99. A suffix longer than the body is cut to its size,
  // so "bytes=-500" gives 0 to 99.
  if (a.empty()) {  // suffix: the last y bytes
    if (!ParseUnsigned(b, &y))
      return RangeResult::kNone;
    // Also keeps size - 1 below from wrapping around on an empty body.
    if (y == 0 || size == 0)
      return RangeResult::kUnsatisfiable;
    *first = size - std::min(y, size);
    *last = size - 1;
    return RangeResult::kSatisfiable;
  }
  if (!ParseUnsigned(a, &x))
    return RangeResult::kNone;
  if (b.empty()) {
    // An open end becomes the largest value, which the min below brings down to the last byte:
    // with 100 bytes, "bytes=90-" gives 90 to 99.
    y = UINT64_MAX;
  } else if (!ParseUnsigned(b, &y) || y < x) {
    return RangeResult::kNone;
  }
  // Tested before size - 1 is used, so an empty body ends here whatever the start.
  if (x >= size)
    return RangeResult::kUnsatisfiable;
  *first = x;
  *last = std::min(y, size - 1);
  return RangeResult::kSatisfiable;
}

// Turns "a%20b" into "a b" and leaves '+' alone. A '%' without two hex digits after it clears `ok`
// and gives an empty string, which `ok` tells apart from an empty input.
std::string PercentDecode(std::string_view s, bool* ok) {
  std::string out;
  *ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      *ok = false;
      return {};
    }
    // Both digits were checked above, so stoi cannot throw.
    out += static_cast<char>(
        std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

const char* ContentTypeFor(const fs::path& p) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".flv", "video/x-flv"},
      {".mp4", "video/mp4"},
      {".m3u8", "application/vnd.apple.mpegurl"},
      {".ts", "video/mp2t"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  // Lowered before the lookup, as the table holds lower case only: "A.HTML" is served as HTML.
  std::string ext = p.extension().string();
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& t : kTypes) {
    if (ext == t.ext)
      return t.type;
  }
  return "application/octet-stream";
}

}  // namespace

// An empty content type leaves the header out. The reason is not set here, so Respond falls back
// to the standard phrase.
HttpTestResponse HttpTestResponse::Make(int status,
                                        std::string body,
                                        std::string content_type) {
  HttpTestResponse r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty())
    r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

const char* HttpTestServer::ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

// False means that no folder's prefix covers the path. Once one does, the answer is true and `out`
// is filled, be it with the file, a 404 or a 405.
bool HttpTestServer::AnswerFromFolder(const HttpTestRequest& request,
                                      HttpTestResponse* out) {
  Folder folder;
  {
    // The chosen folder is copied out, so the file is read without holding the mutex.
    std::lock_guard<std::mutex> lock(mu_);
    const Folder* best = nullptr;
    for (const Folder& f : folders_) {
      const std::string& p = f.prefix;
      // A prefix has to end at a path segment: "/a" covers "/a" and "/a/b" but not "/ab".
      bool match = request.path.compare(0, p.size(), p) == 0 &&
                   (p.back() == '/' || request.path.size() == p.size() ||
                    request.path[p.size()] == '/');
      // The longest prefix wins, so a folder mounted below another takes its own paths. Of two
      // equal ones the first stays.
      if (match && (!best || p.size() > best->prefix.size()))
        best = &f;
    }
    if (!best)
      return false;
    folder = *best;
  }
  *out = folder.options;
  // What the folder's options still decide is how the answer is sent, such as ranges, chunks and
  // pauses. The reason goes too, so that a 404 or 405 gets its own phrase.
  out->headers.clear();
  out->body.clear();
  out->reason.clear();

  bool ok = true;
  std::string rel =
      PercentDecode(request.path.substr(folder.prefix.size()), &ok);
  // A NUL decoded from "%00" would end the name early in system calls, so such a path counts as
  // not found.
  bool safe = ok && rel.find('\0') == std::string::npos;
  fs::path file = folder.dir;
  std::stringstream parts(rel);
  std::string part;
  // Splits after decoding, so "%2e%2e" is seen as ".." and refused just like the plain form. Empty
  // parts and "." are dropped, which makes "a//./b" the same as "a/b".
  while (safe && std::getline(parts, part, '/')) {
    if (part == "..")
      safe = false;
    else if (!part.empty() && part != ".")
      file /= part;
  }
  std::error_code ec;
  if (safe && fs::is_directory(file, ec))
    file /= "index.html";
  if (safe) {
    // Links inside the folder may point anywhere; keep to the folder.
    fs::path root = fs::weakly_canonical(folder.dir, ec);
    // A trailing slash gives the path an empty last element, which would not match the element at
    // that place in a file's path.
    if (root.filename().empty())
      root = root.parent_path();
    fs::path real = fs::weakly_canonical(file, ec);
    // Compares element by element, not as text: with the root "/srv/www", the path "/srv/www2/x"
    // differs at the second name. The file is inside when the root runs out first.
    auto mismatch =
        std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    safe = !ec && mismatch.first == root.end();
  }
  // Comes before the method check, so a missing file gives 404 for a POST as well.
  if (!safe || !fs::is_regular_file(file, ec)) {
    out->status = 404;
    out->body = "not found\n";
    out->headers.emplace_back("Content-Type", "text/plain");
    return true;
  }
  // HEAD goes on to read the file like GET, because Respond needs the body's size for
  // Content-Length before it leaves the body out.
  if (request.method != "GET" && request.method != "HEAD") {
    out->status = 405;
    out->headers.emplace_back("Allow", "GET, HEAD");
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  out->status = 200;
  out->body = ss.str();
  out->headers.emplace_back("Content-Type", ContentTypeFor(file));
  return true;
}

// Applies the range, settles the framing, sends the head and then the body piece by piece. True
// means that the connection can carry another request; false means that it should end or that
// sending stopped early.
bool HttpTestServer::Respond(Connection* c,
                             const HttpTestRequest& req,
                             HttpTestResponse resp) {
  // Byte ranges.
  bool is_head = req.method == "HEAD";
  std::string body = std::move(resp.body);
  HttpTestHeaders extra;
  int status = resp.status;
  std::string reason = resp.reason;
  // Other statuses are sent whole even when ranges are on.
  if (status == 200 && resp.ranges) {
    extra.emplace_back("Accept-Ranges", "bytes");
    uint64_t first = 0, last = 0;
    RangeResult r =
        req.HasHeader("Range")
            ? ParseRange(req.Header("Range"), body.size(), &first, &last)
            : RangeResult::kNone;
    if (r == RangeResult::kSatisfiable) {
      extra.emplace_back("Content-Range", "bytes " + std::to_string(first) +
                                              "-" + std::to_string(last) + "/" +
                                              std::to_string(body.size()));
      // Both ends are inclusive, hence the + 1: bytes 200 to 299 are 100 bytes. Content-Range is
      // built first because it needs the full size.
      body = body.substr(static_cast<size_t>(first),
                         static_cast<size_t>(last - first + 1));
      status = 206;
      // A phrase set for the 200 would not fit the new status.
      reason.clear();
    } else if (r == RangeResult::kUnsatisfiable) {
      extra.emplace_back("Content-Range",
                         "bytes */" + std::to_string(body.size()));
      body.clear();
      status = 416;
      reason.clear();
    }
  }

  // The body is left out here but kept in `body`, so a HEAD or 304 answer can still state its
  // length.
  bool no_body = is_head || status == 204 || status == 304 ||
                 (status >= 100 && status < 200);
  // HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it asks
  // for close.
  bool client_close = HeaderHasToken(req.Header("Connection"), "close") ||
                      (req.version == "HTTP/1.0" &&
                       !HeaderHasToken(req.Header("Connection"), "keep-alive"));
  // A HEAD answer to a chunked response thus states a Content-Length instead.
  bool chunked = resp.chunked && !no_body;
  // A cut of 0 or more always closes, even when the body turns out shorter than the cut; a
  // negative value means no cut.
  bool close_after = resp.close || resp.until_close || client_close ||
                     !keep_alive_ || resp.cut_after_body_bytes >= 0;

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     (reason.empty() ? ReasonPhrase(status) : reason) + "\r\n";
  for (const auto& [k, v] : resp.headers)
    head += k + ": " + v + "\r\n";
  for (const auto& [k, v] : extra) {
    // Headers set on the response win over the computed ones here and below, so a test can send a
    // false length or range on purpose.
    if (!HasHeader(resp.headers, k))
      head += k + ": " + v + "\r\n";
  }
  // The body's end is marked by chunks, by a length or, with until_close, by the closing of the
  // connection. 204 and 1xx answers carry no length.
  if (chunked) {
    if (!HasHeader(resp.headers, "Transfer-Encoding"))
      head += "Transfer-Encoding: chunked\r\n";
  } else if (!resp.until_close && !HasHeader(resp.headers, "Content-Length") &&
             status != 204 && !(status >= 100 && status < 200)) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (close_after && !HasHeader(resp.headers, "Connection"))
    head += "Connection: close\r\n";
  head += "\r\n";
  if (!Send(c, head))
    return false;

  if (!no_body) {
    // Everything after the header block, as pieces with pauses between.
    std::vector<std::string> pieces;
    // Without a chunk size the body is a single piece. For an empty body the step is 0, but the
    // loop below does not start.
    size_t step = resp.chunk_size ? resp.chunk_size : body.size();
    for (size_t off = 0; off < body.size(); off += step) {
      std::string_view piece = std::string_view(body).substr(off, step);
      if (chunked) {
        std::ostringstream framed;
        // Each piece is framed by its size in hex: 26 bytes are sent after "1a".
        framed << std::hex << piece.size() << "\r\n" << piece << "\r\n";
        pieces.push_back(framed.str());
      } else {
        pieces.emplace_back(piece);
      }
    }
    // The zero chunk ends the body, and for an empty one it is all that is sent.
    if (chunked)
      pieces.emplace_back("0\r\n\r\n");
    // Counts what goes out after the head, chunk framing included. With a cut at 12 and plain
    // pieces of 5 bytes, two go out whole, 2 bytes of the third follow, and the answer ends there.
    int64_t budget = resp.cut_after_body_bytes;
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Pauses only between pieces, so the first follows the head at once. A false from Pause
      // gives up the rest of the answer.
      if (i > 0 && !Pause(resp.delay_between_chunks))
        return false;
      std::string_view piece = pieces[i];
      // A piece that just fills the budget is sent whole and still ends the answer; a budget of 0
      // sends the head alone.
      if (budget >= 0 && static_cast<int64_t>(piece.size()) >= budget) {
        Send(c, piece.substr(0, static_cast<size_t>(budget)));
        return false;
      }
      if (!Send(c, piece))
        return false;
      if (budget >= 0)
        budget -= static_cast<int64_t>(piece.size());
    }
  }
  return !close_after;
}

}  // namespace lorvan
