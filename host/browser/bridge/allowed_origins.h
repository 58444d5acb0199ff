// Which pages may reach the engine and which hosts launch cookies may name.
//
// Allowed origins: the host's internal origin (local resources, internal
// pages and the demo page are served under it), "https://" with the
// settings "web_host" and "login_host", https origins whose host lies in the
// setting "cookie_domain", and the origins of the setting "allowed_origins"
// (LORVAN_ALLOWED_ORIGINS, comma-separated, e.g. "http://127.0.0.1:8080").
#ifndef LORVAN_HOST_BROWSER_ALLOWED_ORIGINS_H_
#define LORVAN_HOST_BROWSER_ALLOWED_ORIGINS_H_

#include <string>

namespace client {

// The origin under which the host serves its own pages. Whoever serves
// local resources uses this exact text.
inline constexpr char kInternalOrigin[] = "https://lorvan.internal";

// "scheme://host[:port]" of an http or https URL, lower case, without user
// information and without the scheme's default port; "" for anything else.
std::string OriginOf(const std::string& url);

// The URL's origin is one of the allowed origins.
bool IsAllowedOrigin(const std::string& url);

// `domain` (a leading '.' is ignored) is the service's cookie domain, a host
// inside it, the host of "web_host" or "login_host", or the host of an
// origin of "allowed_origins".
bool IsServiceCookieDomain(const std::string& domain);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_ALLOWED_ORIGINS_H_
