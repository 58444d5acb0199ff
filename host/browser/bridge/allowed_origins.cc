/*
 * Answers whether a page's origin is allowed and whether a cookie domain is the service's, leaving
 * all URL parsing to ParseHttpUrl. Pages and settings go through that same parser, so their
 * origins and hosts can be compared directly. A text that doesn't parse never matches: the page is
 * refused, the setting skipped.
 */
#include "host/browser/bridge/allowed_origins.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/settings.h"
#include "base/string_util.h"
#include "base/url.h"

namespace client {

namespace {

bool InCookieDomain(const std::string& host) {
  std::string domain =
      lorvan::AsciiLower(lorvan::settings::Get("cookie_domain"));
  if (!domain.empty() && domain[0] == '.')
    domain.erase(0, 1);
  if (domain.empty())
    return false;
  if (host == domain)
    return true;
  // At least one character and a dot must precede the domain: with "tessavo.com",
  // "room.tessavo.com" passes, "xtessavo.com" and ".tessavo.com" don't.
  return host.size() > domain.size() + 1 &&
         host.compare(host.size() - domain.size(), domain.size(), domain) ==
             0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// The parsed web origins of "allowed_origins"; items that are none are
// left out.
std::vector<lorvan::Url> ConfiguredOrigins() {
  std::vector<lorvan::Url> origins;
  for (const std::string& item : lorvan::settings::GetList("allowed_origins")) {
    if (std::optional<lorvan::Url> url = lorvan::ParseHttpUrl(item))
      origins.push_back(std::move(*url));
  }
  return origins;
}

// The https URL of a host setting ("web_host", "login_host").
std::optional<lorvan::Url> HostSetting(const char* name) {
  const std::string host = lorvan::settings::Get(name);
  if (host.empty())
    return std::nullopt;
  return lorvan::ParseHttpUrl("https://" + host);
}

}  // namespace

std::string OriginOf(const std::string& url) {
  std::optional<lorvan::Url> parsed = lorvan::ParseHttpUrl(url);
  return parsed ? parsed->origin : std::string();
}

bool IsAllowedOrigin(const std::string& url) {
  std::optional<lorvan::Url> parsed = lorvan::ParseHttpUrl(url);
  if (!parsed)
    return false;
  if (parsed->origin == kInternalOrigin)
    return true;
  for (const char* name : {"web_host", "login_host"}) {
    std::optional<lorvan::Url> host = HostSetting(name);
    if (host && parsed->origin == host->origin)
      return true;
  }
  // The cookie domain admits https pages only; an http origin has to be listed in
  // "allowed_origins".
  if (parsed->scheme == "https" && InCookieDomain(parsed->host))
    return true;
  for (const lorvan::Url& origin : ConfiguredOrigins()) {
    if (parsed->origin == origin.origin)
      return true;
  }
  return false;
}

bool IsServiceCookieDomain(const std::string& domain) {
  std::string host = lorvan::AsciiLower(domain);
  if (!host.empty() && host[0] == '.')
    host.erase(0, 1);
  if (host.empty())
    return false;
  if (InCookieDomain(host))
    return true;
  for (const char* name : {"web_host", "login_host"}) {
    std::optional<lorvan::Url> setting = HostSetting(name);
    if (setting && host == setting->host)
      return true;
  }
  for (const lorvan::Url& origin : ConfiguredOrigins()) {
    if (host == origin.host)
      return true;
  }
  return false;
}

}  // namespace client
