// Fuzzes the response-head parser with what a server sends: the whole input
// as a head, and each of its lines as a Content-Range and a chunk size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media_ext/mx_http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  mx_http::ResponseHead head;
  size_t consumed = 0;
  if (mx_http::ParseHead(in, &head, &consumed) == mx_http::HeadResult::kDone &&
      (consumed > in.size() || consumed > mx_http::kMaxHead ||
       head.status < 0 || head.status > 999))
    __builtin_trap();
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    mx_http::ContentRange r;
    if (mx_http::ParseContentRange(line, &r) &&
        (r.start < 0 || r.end < r.start || (r.total >= 0 && r.total <= r.end)))
      __builtin_trap();
    int64_t chunk = 0;
    if (mx_http::ParseChunkSize(line, &chunk) && chunk < 0)
      __builtin_trap();
    if (mx_http::IsHeaderBlock(line) && !line.empty())
      __builtin_trap();  // a block always ends with CRLF
    mx_http::EncodeTarget(line);
    if (nl == std::string_view::npos)
      break;
    in.remove_prefix(nl + 1);
  }
  return 0;
}
