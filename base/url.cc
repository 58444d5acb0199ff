/*
 * Turns text into a Url in three stages: checks and slash repair on a copy of the text, parsing by
 * libcurl, then copying the parts out one at a time. The early checks settle what must not be left
 * to libcurl's own reading. ParseHttpUrl() is the same path with a scheme filter at the end.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/string_util.h"

namespace lorvan {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// The schemes whose URLs a browser reads with a backslash as a slash.
bool IsWebScheme(std::string_view scheme) {
  const std::string lower = AsciiLower(scheme);
  return lower == "http" || lower == "https" || lower == "ws" ||
         lower == "wss" || lower == "ftp";
}

// The part's text; false when the URL has no such part.
bool GetPart(CURLU* handle, CURLUPart part, unsigned flags, std::string* out) {
  // libcurl allocates the text, so it is copied and given back with curl_free(). On failure `out`
  // keeps its value, which is how a missing query stays empty.
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text)
    return false;
  out->assign(text);
  curl_free(text);
  return true;
}

}  // namespace

std::optional<Url> ParseUrl(std::string_view text) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0)
    return std::nullopt;
  std::string input(text);
  const std::string_view scheme = text.substr(0, separator);
  const size_t authority = separator + 3;
  if (IsWebScheme(scheme)) {
    for (size_t i = authority; i < input.size(); ++i) {
      if (input[i] == '\\')
        input[i] = '/';
    }
  }
  if (input.find_first_of("/?#", authority) == authority ||
      authority == input.size())
    return std::nullopt;
  // libcurl reads up to a NUL; one inside would hide the rest.
  if (input.find('\0') != std::string::npos)
    return std::nullopt;

  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  // The flag lets through schemes libcurl itself cannot transfer; ParseHttpUrl() narrows them down
  // where needed.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, input.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Url url;
  std::string port;
  std::string explicit_port;
  if (!GetPart(handle.get(), CURLUPART_SCHEME, 0, &url.scheme) ||
      !GetPart(handle.get(), CURLUPART_HOST, 0, &url.host) || url.host.empty())
    return std::nullopt;
  url.scheme = AsciiLower(url.scheme);
  url.host = AsciiLower(url.host);
  if (GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &port))
    url.port = std::stoi(port);
  if (!GetPart(handle.get(), CURLUPART_PATH, 0, &url.path) || url.path.empty())
    url.path = "/";
  GetPart(handle.get(), CURLUPART_QUERY, 0, &url.query);
  url.origin = url.scheme + "://" + url.host;
  if (GetPart(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT,
              &explicit_port))
    url.origin += ":" + explicit_port;
  return url;
}

std::optional<Url> ParseHttpUrl(std::string_view text) {
  std::optional<Url> url = ParseUrl(text);
  if (url && url->scheme != "http" && url->scheme != "https")
    return std::nullopt;
  return url;
}

}  // namespace lorvan
