// Absolute URLs split into their parts by libcurl's URL parser, read as a
// browser reads web addresses where the two differ.
//
//   std::optional<lorvan::Url> url = lorvan::ParseHttpUrl(text);
//   if (url && url->host == "example.test") Use(url->path);
#ifndef LORVAN_BASE_URL_H_
#define LORVAN_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace lorvan {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets ("[::1]")
  int port = 0;        // as written, else the scheme's default; 0: neither
  std::string path;    // "/" at least; dot segments resolved, escapes kept
  std::string query;   // after the '?', without the fragment; escapes kept
  // "scheme://host", then ":port" unless it is the scheme's default.
  std::string origin;
};

// Nothing for a text that is not "scheme://authority..." with a host: no
// scheme, an empty authority ("https:///x"), a bad port, blanks or control
// characters. User information is dropped. In web URLs (http, https, ws,
// wss, ftp) a backslash counts as a slash, so "https://a.test\b" is host
// "a.test" and path "/b".
std::optional<Url> ParseUrl(std::string_view text);

// ParseUrl for the schemes http and https only.
std::optional<Url> ParseHttpUrl(std::string_view text);

}  // namespace lorvan

#endif  // LORVAN_BASE_URL_H_
