/*
 * Decides from a URL's text whether its page has an allowed origin, and from a cookie's domain
 * whether it names one of the service's hosts. Both answers rest on OriginOf, which cuts a URL
 * down to one normal form, so that pages and settings compare as plain strings. Page checks
 * compare whole origins, or for https the host against the cookie domain; cookie checks compare
 * hosts alone. Settings are asked for on each call and nothing is kept here.
 */
#include "host/browser/allowed_origins.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/settings.h"

namespace client {

namespace {

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so each byte comes in as
  // unsigned char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// Host (and port) of an origin text, "" when it is not one.
std::string HostOfOrigin(const std::string& origin) {
  size_t at = origin.find("://");
  return at == std::string::npos ? std::string() : origin.substr(at + 3);
}

std::string HostWithoutPort(const std::string& host) {
  // An IPv6 host has colons of its own: "[::1]:8080" is cut after the bracket, not at its first
  // colon.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

bool InCookieDomain(const std::string& host) {
  std::string domain = Lower(lorvan::settings::Get("cookie_domain"));
  if (!domain.empty() && domain[0] == '.')
    domain.erase(0, 1);
  if (domain.empty())
    return false;
  if (host == domain)
    return true;
  // The suffix must follow a dot: for "tessavo.com", "eviltessavo.com" has an 'l' at index 15 - 11
  // - 1 = 3 and fails.
  return host.size() > domain.size() + 1 &&
         host.compare(host.size() - domain.size(), domain.size(), domain) ==
             0 &&
         host[host.size() - domain.size() - 1] == '.';
}

std::vector<std::string> ConfiguredOrigins() {
  std::vector<std::string> origins;
  for (const std::string& item : lorvan::settings::GetList("allowed_origins")) {
    std::string origin = OriginOf(item);
    if (!origin.empty())
      origins.push_back(origin);
  }
  return origins;
}

}  // namespace

std::string OriginOf(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos)
    return {};
  std::string scheme = Lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    return {};
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#\\", start);
  std::string authority = url.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos)
    authority.erase(0, at + 1);
  authority = Lower(authority);
  std::string host = HostWithoutPort(authority);
  if (host.empty())
    return {};
  std::string port =
      authority.size() > host.size() && authority[host.size()] == ':'
          ? authority.substr(host.size() + 1)
          : std::string();
  if (!std::all_of(port.begin(), port.end(),
                   [](unsigned char c) { return std::isdigit(c); }))
    return {};
  if ((scheme == "https" && port == "443") ||
      (scheme == "http" && port == "80"))
    port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool IsAllowedOrigin(const std::string& url) {
  std::string origin = OriginOf(url);
  if (origin.empty())
    return false;
  if (origin == kInternalOrigin)
    return true;
  for (const char* name : {"web_host", "login_host"}) {
    std::string host = lorvan::settings::Get(name);
    if (!host.empty() && origin == OriginOf("https://" + host))
      return true;
  }
  if (origin.rfind("https://", 0) == 0 &&
      InCookieDomain(HostWithoutPort(HostOfOrigin(origin))))
    return true;
  const std::vector<std::string> configured = ConfiguredOrigins();
  return std::find(configured.begin(), configured.end(), origin) !=
         configured.end();
}

bool IsServiceCookieDomain(const std::string& domain) {
  std::string host = Lower(domain);
  if (!host.empty() && host[0] == '.')
    host.erase(0, 1);
  if (host.empty())
    return false;
  if (InCookieDomain(host))
    return true;
  for (const char* name : {"web_host", "login_host"}) {
    std::string origin = OriginOf("https://" + lorvan::settings::Get(name));
    if (!origin.empty() && host == HostWithoutPort(HostOfOrigin(origin)))
      return true;
  }
  for (const std::string& origin : ConfiguredOrigins()) {
    if (host == HostWithoutPort(HostOfOrigin(origin)))
      return true;
  }
  return false;
}

}  // namespace client
