// Launch parameters: a page URL whose query carries the user's login, given
// as a "urlpath=" command-line argument or through a custom-URL launch, and
// the login cookies written from it.
#ifndef LORVAN_HOST_BROWSER_LAUNCH_PARAMS_H_
#define LORVAN_HOST_BROWSER_LAUNCH_PARAMS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace client {

// %XX escapes become the byte XX; UTF-8 escapes thus stay UTF-8. A '%' not
// followed by two hexadecimal digits, '+' and every other character are
// kept as they are.
std::string UrlDecode(const std::string& text);

// Removes leading and trailing blanks (0x20 only) in place.
std::string& trim(std::string& text);

// Standard Base64 alphabet; other characters count as 0. A carriage return
// or line feed before a group is skipped; a final group of two or three
// characters decodes as if padded with '=', a final single character yields
// nothing. `count` grows by the number of bytes produced.
std::string base64Decode(const char* text, int length, int& count);

// Pieces of `text` between occurrences of `separator` (never empty); empty
// pieces are kept, except an empty rest after the last separator.
std::vector<std::string> SplitString(const std::string& text,
                                     const std::string& separator);

// What a launch argument yields.
struct LaunchParams {
  std::string url;            // the decoded launch URL
  std::string host;           // its scheme, host and port: the launch origin
  std::string cookie_domain;  // the service's cookie domain, or the bare host
  std::string token;
  std::string auth_token;
  std::string sid;
  std::string domain;  // host of the "AUTH_TOKEN" cookie
};

// Parses a text that holds "urlpath=" followed by an escaped URL with a
// query of at least two parameters. The URL must begin with "http://" or
// "https://". Nothing when any step fails.
std::optional<LaunchParams> ParseLaunchArgument(std::string text);

// One login cookie for the browser's cookie store: path "/", not HTTP-only,
// expiring on 11 April 2300 at midnight (a Friday).
struct LaunchCookie {
  std::string url;
  std::string name;
  std::string value;
  std::string domain;
  bool secure = false;  // the cookie's URL is https
};

// Where the parameters came from. A custom-URL launch may come from any web
// page, so its "AUTH_TOKEN" cookie is written only for a service domain.
enum class LaunchSource { kCommandLine, kCustomUrl };

// The cookies to write, in order: "PHPSESSID", "JSESSIONID" and
// "TELKAR_YUNYING_ID" with the token, "auth_token" and "sid" when given, all
// for the launch origin; "AUTH_TOKEN" with the authentication token for
// "https://" + domain when both are given. A cookie whose value holds a
// character a cookie cannot carry, or whose domain is not a host name, is
// left out with a log line.
std::vector<LaunchCookie> LaunchCookies(const LaunchParams& params,
                                        LaunchSource source);

// The browser's cookie store as the launch cookies need it. The default
// writes into the framework's global cookie manager.
class LaunchCookieStore {
 public:
  virtual ~LaunchCookieStore() = default;
  // Hands the cookie over; `done` follows once with the outcome. False when
  // the store refused at once, in which case `done` never runs.
  virtual bool SetCookie(const LaunchCookie& cookie,
                         std::function<void(bool)> done) = 0;
  virtual void FlushStore() = 0;
};

LaunchCookieStore* GetLaunchCookieStore();
// Replaces the store (null restores the default); tests only.
void SetLaunchCookieStoreForTesting(LaunchCookieStore* store);

// Writes `cookies` in order, each followed by a flush, and runs `done` once
// with the number written after every cookie has completed, failures and
// refusals included (at once when there are none). `done` may run on any
// thread, and on the calling one before this returns.
void WriteLaunchCookies(const std::vector<LaunchCookie>& cookies,
                        std::function<void(int)> done);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_LAUNCH_PARAMS_H_
