#include "zorUpdater/curl_answer.h"

#include "base/string_util.h"

namespace zor::curl_internal {

bool HasByteContentRange(const std::string& headers) {
  std::string lower = lorvan::AsciiLower(headers);
  size_t at = 0;
  while ((at = lower.find("content-range:", at)) != std::string::npos) {
    if (at == 0 || lower[at - 1] == '\n') {
      size_t v = at + 14;
      while (v < lower.size() && (lower[v] == ' ' || lower[v] == '\t'))
        ++v;
      if (lower.compare(v, 5, "bytes") == 0)
        return true;
    }
    at += 14;
  }
  return false;
}

std::string StatusText(std::string_view headers, long status) {
  // After redirects and 100s the head holds several answers: the last one.
  size_t at = headers.rfind("HTTP/");
  while (at != std::string_view::npos && at > 0 && headers[at - 1] != '\n')
    at = headers.rfind("HTTP/", at - 1);
  if (at != std::string_view::npos) {
    std::string_view line = headers.substr(at);
    line = line.substr(0, line.find_first_of("\r\n"));
    size_t space = line.find(' ');
    if (space != std::string_view::npos && space + 1 < line.size())
      return std::string(line.substr(space + 1));
  }
  return std::to_string(status);
}

bool NotThere(long status) {
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace zor::curl_internal
