// The test server's reading side: the header helpers, the requests as
// they are logged, and one request read off a connection.
#include <errno.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>

#include "base/string_util.h"
#include "base/testing/http_test_server.h"
#include "base/testing/http_test_server_internal.h"

namespace lorvan {

namespace {

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

namespace http_test_internal {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char other than EOF, which a byte
    // above 127 can be where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view TrimLine(std::string_view s) {
  return lorvan::Trim(s, " \t\r\n");
}

bool HasHeader(const HttpTestHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name))
      return true;
  }
  return false;
}

// Compares whole list items, trimmed and without regard to case: "keep-alive, Close" has the token
// "close", while "closed" does not.
bool HeaderHasToken(std::string_view value, std::string_view token) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos)
      comma = value.size();
    if (EqualsIgnoreCase(TrimLine(value.substr(start, comma - start)), token))
      return true;
    start = comma + 1;
  }
  return false;
}

bool ParseUnsigned(std::string_view s, uint64_t* out) {
  // Eighteen digits at most, so the value stays below 10^18 and the sum cannot overflow 64 bits.
  // Signs and inner blanks are refused, and `out` is written only on success.
  if (s.empty() || s.size() > 18)
    return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

}  // namespace http_test_internal

using namespace http_test_internal;

// The first match wins. A missing header and an empty one both give an empty string; HasHeader
// tells them apart.
std::string HttpTestRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name))
      return v;
  }
  return {};
}

bool HttpTestRequest::HasHeader(std::string_view name) const {
  return http_test_internal::HasHeader(headers, name);
}

// Adds the bytes of one successful read to the buffer, however few, so callers loop until they
// have enough. False means the peer closed or the read failed.
bool HttpTestServer::Connection::Fill() {
  char chunk[16384];
  for (;;) {
    ssize_t n = ssl ? SSL_read(ssl, chunk, sizeof(chunk))
                    : recv(fd, chunk, sizeof(chunk), 0);
    if (!ssl && n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

// Takes one line off the buffer and leaves what follows for the next line or the body. `line`
// loses its LF or CRLF, while `raw` is appended to with the ending kept. The limit is tested only
// while no newline is in the buffer, so a longer line that has already arrived whole is still
// returned.
bool HttpTestServer::Connection::ReadLine(std::string* line,
                                          size_t limit,
                                          std::string* raw) {
  for (;;) {
    size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      if (raw)
        raw->append(buffer, 0, nl + 1);
      *line = buffer.substr(0, nl);
      if (!line->empty() && line->back() == '\r')
        line->pop_back();
      buffer.erase(0, nl + 1);
      return true;
    }
    if (buffer.size() > limit || !Fill())
      return false;
  }
}

bool HttpTestServer::Connection::ReadBytes(size_t n, std::string* out) {
  while (buffer.size() < n) {
    if (!Fill())
      return false;
  }
  out->append(buffer, 0, n);
  buffer.erase(0, n);
  return true;
}

// Reads the request line, the headers and then the body, leaving any later bytes in the
// connection's buffer. False means that the input ended early or that the request was refused with
// an error answer.
bool HttpTestServer::ReadRequest(Connection* c, HttpTestRequest* request) {
  HttpTestRequest& req = *request;
  req.connection = c->id;
  std::string line;
  // Blank lines before a request are tolerated.
  do {
    // Keeps skipped blank lines out of the logged head.
    req.head.clear();
    if (!c->ReadLine(&line, kMaxHeaderBytes, &req.head))
      return false;
  } while (line.empty());
  size_t header_bytes = line.size();
  bool bad = false;
  {
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) {
      // Only noted here: the headers are still read up to the blank line before the 400 goes out.
      bad = true;
    } else {
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      req.version = line.substr(sp2 + 1);
      if (req.method.empty() || req.target.empty() ||
          req.version.compare(0, 5, "HTTP/") != 0) {
        bad = true;
      }
    }
  }
  for (;;) {
    if (!c->ReadLine(&line, kMaxHeaderBytes, &req.head))
      return false;
    if (line.empty())
      break;
    // Adds up the lines without their endings, the request line included, so many short headers
    // meet the same limit as one long one.
    header_bytes += line.size();
    if (header_bytes > kMaxHeaderBytes) {
      Send(c,
           "HTTP/1.1 431 Request Header Fields Too Large\r\n"
           "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return false;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      bad = true;
      continue;
    }
    req.headers.emplace_back(line.substr(0, colon),
                             std::string(TrimLine(line.substr(colon + 1))));
  }
  if (bad) {
    Send(c, kBadRequest);
    return false;
  }
  // Without a '?' the position is npos, and substr then gives the whole target as the path.
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos)
    req.query = req.target.substr(q + 1);

  // Body.
  if (EqualsIgnoreCase(req.Header("Expect"), "100-continue"))
    Send(c, "HTTP/1.1 100 Continue\r\n\r\n");
  // Chunked framing is looked at first, so a Content-Length sent along with it is ignored.
  if (HeaderHasToken(req.Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      if (!c->ReadLine(&line, kMaxHeaderBytes))
        return false;
      // A chunk extension is cut off before the hex size is read: "1a;x=y" gives 26.
      size_t semi = line.find(';');
      std::string hex(TrimLine(line.substr(0, semi)));
      char* end = nullptr;
      // strtoull reports a value too large for its type through errno, which it leaves alone on
      // success, so an old error must be cleared first.
      errno = 0;
      unsigned long long size = std::strtoull(hex.c_str(), &end, 16);
      if (hex.empty() || *end || errno ||
          req.body.size() + size > kMaxBodyBytes) {
        Send(c, kBadRequest);
        return false;
      }
      if (size == 0) {
        do {  // trailers, up to the blank line
          if (!c->ReadLine(&line, kMaxHeaderBytes))
            return false;
        } while (!line.empty());
        break;
      }
      // The second read takes the line ending after the chunk's data, so the next pass starts at a
      // size line.
      if (!c->ReadBytes(static_cast<size_t>(size), &req.body) ||
          !c->ReadLine(&line, kMaxHeaderBytes)) {
        return false;
      }
    }
  } else if (req.HasHeader("Content-Length")) {
    // The length is checked before any body byte is read. A request with neither kind of framing
    // has an empty body.
    uint64_t len = 0;
    if (!ParseUnsigned(TrimLine(req.Header("Content-Length")), &len) ||
        len > kMaxBodyBytes) {
      Send(c, kBadRequest);
      return false;
    }
    if (!c->ReadBytes(static_cast<size_t>(len), &req.body))
      return false;
  }
  return true;
}

}  // namespace lorvan
