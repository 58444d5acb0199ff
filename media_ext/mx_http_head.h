// The pure parts of our HTTP/1.1 client: the response head (status line,
// header lines, Content-Range, chunk sizes) and the checks every text that
// goes into a request passes. No I/O here, so the fuzzer reaches all of it.
#ifndef LORVAN_MEDIA_EXT_MX_HTTP_HEAD_H_
#define LORVAN_MEDIA_EXT_MX_HTTP_HEAD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mx_http {

// Longest head line (without CRLF) and longest head.
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxHead = 64 * 1024;

// "HTTP/1.x NNN [reason]": the status, or -1.
int ParseStatusLine(std::string_view line);

// "Name: value" with a token name; the value without surrounding blanks.
bool ParseHeaderLine(std::string_view line,
                     std::string_view* name,
                     std::string_view* value);

// "bytes <start>-<end>/<total|*>"; total is -1 for "*". Anything else, an
// end below the start or a number that overflows is malformed (false).
struct ContentRange {
  int64_t start = 0;
  int64_t end = 0;
  int64_t total = -1;
};
bool ParseContentRange(std::string_view value, ContentRange* out);

// A non-negative decimal that fits int64_t, nothing else.
bool ParseDecimal(std::string_view text, int64_t* out);

// A chunk-size line: hex digits, optionally followed by ";extensions".
bool ParseChunkSize(std::string_view line, int64_t* size);

// A whole head, from the status line to the empty line.
struct ResponseHead {
  int status = -1;
  std::vector<std::pair<std::string, std::string>> headers;
};
enum class HeadResult { kNeedMore, kDone, kBad };
// Parses the head at the start of `bytes`; on kDone, *consumed is the length
// of the head with its empty line. Lines end with LF (CR before it is taken
// off); an overlong line or head is kBad.
HeadResult ParseHead(std::string_view bytes,
                     ResponseHead* head,
                     size_t* consumed);

// Request texts.
bool IsToken(std::string_view s);
// No CR, LF or NUL.
bool IsSingleLine(std::string_view s);
// "Name: value\r\n" lines, token names, no bare CR or LF, no NUL.
bool IsHeaderBlock(std::string_view s);
// Letters, digits and "-._~:[]" (names, IPv4, bracketed IPv6, a port).
bool IsHostText(std::string_view s);
// The target with control bytes, spaces and bytes above 0x7e
// percent-encoded.
std::string EncodeTarget(std::string_view target);

}  // namespace mx_http

#endif  // LORVAN_MEDIA_EXT_MX_HTTP_HEAD_H_
