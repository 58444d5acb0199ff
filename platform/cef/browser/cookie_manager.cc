/*
 * Serves the framework's cookie calls with DevTools Storage commands on the browser endpoint, and
 * converts CefTime to and from seconds since the epoch for expiry dates. A call returns true once
 * its command has been handed over, which says nothing about success; results follow in callbacks
 * posted to the IO thread. Visiting and deleting fetch the cookie list and filter it here.
 * Deleting then clears the store and writes back the cookies it kept. The one manager object holds
 * no cookies, so each call asks Chromium again.
 */
#include <cmath>
#include <optional>

#include "base/url.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/cef_cookie.h"
#include "platform/cef/runtime/cef_task.h"

// Year 0 marks an unset time and gives 0. The fields are read as UTC, so 2 January 1970, 00:00:00
// and 500 ms gives 86400.5; day_of_week is not used.
double CefTime::GetDoubleT() const {
  if (year == 0)
    return 0;
  std::tm tm{};
  // A tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day_of_month;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<double>(timegm(&tm)) + millisecond / 1000.0;
}

void CefTime::SetDoubleT(double seconds) {
  *this = CefTime();
  // Zero and negative times leave the default value assigned above.
  if (seconds <= 0)
    return;
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  // Gives UTC, matching timegm in GetDoubleT, and fills the caller's struct instead of one shared
  // between threads.
  gmtime_r(&t, &tm);
  year = tm.tm_year + 1900;
  month = tm.tm_mon + 1;
  day_of_week = tm.tm_wday;
  day_of_month = tm.tm_mday;
  hour = tm.tm_hour;
  minute = tm.tm_min;
  second = tm.tm_sec;
  // Keeps whole milliseconds and cuts off the rest: 12.75 seconds gives 12 and 750.
  millisecond = static_cast<int>((seconds - std::floor(seconds)) * 1000);
}

namespace lorvan::cef {

namespace {

CefCookie FromJson(const Json& c) {
  CefCookie cookie;
  cookie.name = c.value("name", "");
  cookie.value = c.value("value", "");
  cookie.domain = c.value("domain", "");
  cookie.path = c.value("path", "");
  cookie.secure = c.value("secure", false);
  cookie.httponly = c.value("httpOnly", false);
  double expires = c.value("expires", -1.0);
  // A session cookie, or one whose expiry is missing or not positive, gets no expiry date.
  if (!c.value("session", false) && expires > 0) {
    cookie.has_expires = 1;
    cookie.expires.SetDoubleT(expires);
  }
  return cookie;
}

// Whether a stored cookie would go with a request for |url|.
bool Matches(const Json& c, const Url& url) {
  const std::string& host = url.host;
  std::string domain = c.value("domain", "");
  bool domain_ok = domain == host;
  // A leading dot admits the domain and its subdomains, while a domain without one must equal the
  // host. For ".example.com", the host "example.com" matches the bare form and "a.example.com"
  // matches by its last 12 characters. The dot is part of that comparison, so "notexample.com"
  // fails.
  if (!domain_ok && !domain.empty() && domain[0] == '.') {
    std::string bare = domain.substr(1);
    domain_ok = host == bare || (host.size() > domain.size() &&
                                 host.compare(host.size() - domain.size(),
                                              domain.size(), domain) == 0);
  }
  if (!domain_ok)
    return false;
  std::string path = c.value("path", "/");
  if (url.path.rfind(path, 0) != 0)
    return false;
  if (c.value("secure", false) && url.scheme != "https")
    return false;
  return true;
}

class CookieManagerImpl : public CefCookieManager {
 public:
  bool SetCookie(const CefString& url,
                 const CefCookie& cookie,
                 CefRefPtr<CefSetCookieCallback> callback) override {
    BrowserProcess* process = BrowserProcess::Get();
    // On a false return nothing was sent and the callback will not run.
    if (!process || !ParseHttpUrl(url.ToString()))
      return false;
    Json c = {{"name", cookie.name.ToString()},
              {"value", cookie.value.ToString()},
              {"url", url.ToString()},
              {"secure", cookie.secure != 0},
              {"httpOnly", cookie.httponly != 0}};
    // Domain and path are passed only when given; otherwise Chromium derives them from the URL,
    // and the cookie stays with that one host.
    if (!cookie.domain.empty())
      c["domain"] = cookie.domain.ToString();
    if (!cookie.path.empty())
      c["path"] = cookie.path.ToString();
    if (cookie.has_expires) {
      double t = cookie.expires.GetDoubleT();
      // An unset date converts to 0 and is left out, which makes this a session cookie.
      if (t > 0)
        c["expires"] = t;
    }
    process->transport()->SendCommand(
        "", "Storage.setCookies", {{"cookies", Json::array({c})}},
        [callback](const DevToolsResult& r) {
          if (callback) {
            bool ok = r.ok;
            CefPostTask(TID_IO, [callback, ok] { callback->OnComplete(ok); });
          }
        });
    return true;
  }

  bool DeleteCookies(const CefString& url,
                     const CefString& name,
                     CefRefPtr<CefDeleteCookiesCallback> callback) override {
    BrowserProcess* process = BrowserProcess::Get();
    if (!process)
      return false;
    // An empty URL stands for every URL; one that does not parse for none.
    const bool any_url = url.empty();
    // An empty URL yields no parsed value either, which is why |any_url| is kept separately.
    std::optional<Url> u = ParseUrl(url.ToString());
    std::string n = name;
    DevToolsTransport* transport = process->transport();
    transport->SendCommand(
        "", "Storage.getCookies", Json::object(),
        [transport, any_url, u, n, callback](const DevToolsResult& r) {
          // Kept as the JSON received, not as CefCookie, so that fields CefCookie has no place for
          // survive the writing back.
          Json keep = Json::array();
          int deleted = 0;
          if (r.ok && r.result.contains("cookies")) {
            for (const Json& c : r.result["cookies"]) {
              // URL and name must both fit, and an empty name fits every cookie. An empty URL with
              // the name "id" therefore hits each cookie called "id" on all sites.
              bool hit = (any_url || (u && Matches(c, *u))) &&
                         (n.empty() || c.value("name", "") == n);
              if (hit)
                ++deleted;
              else
                keep.push_back(c);
            }
          }
          auto finish = [callback, deleted](const DevToolsResult&) {
            if (callback)
              CefPostTask(TID_IO, [callback, deleted] {
                callback->OnComplete(deleted);
              });
          };
          // Also the way out when the cookies could not be read. Going on from there with an empty
          // |keep| would clear the whole store.
          if (deleted == 0) {
            finish(DevToolsResult());
            return;
          }
          // Storage has no delete by URL: clear, then put back the rest.
          transport->SendCommand("", "Storage.clearCookies", Json::object());
          // With nothing to put back, this command changes nothing and only provides an answer
          // that comes after the clearing, so |finish| does not run early.
          if (keep.empty())
            transport->SendCommand("", "Browser.getVersion", Json::object(),
                                   finish);
          else
            transport->SendCommand("", "Storage.setCookies",
                                   {{"cookies", keep}}, finish);
        });
    return true;
  }

  bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) override {
    return Visit(std::nullopt, true, visitor);
  }

  bool VisitUrlCookies(const CefString& url,
                       bool include_http_only,
                       CefRefPtr<CefCookieVisitor> visitor) override {
    std::optional<Url> u = ParseHttpUrl(url.ToString());
    // Only a URL that parses as HTTP is accepted; without this check an empty value would reach
    // Visit and mean all cookies.
    if (!u)
      return false;
    return Visit(u, include_http_only, visitor);
  }

  bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override {
    BrowserProcess* process = BrowserProcess::Get();
    if (!process)
      return false;
    // Commands of one endpoint are handled in order: once this is answered,
    // every cookie set before it is in the store.
    process->transport()->SendCommand(
        "", "Storage.getCookies", Json::object(),
        [callback](const DevToolsResult&) {
          if (callback)
            CefPostTask(TID_IO, [callback] { callback->OnComplete(); });
        });
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(CookieManagerImpl);

  // The cookies for |url|, all without one.
  bool Visit(std::optional<Url> url,
             bool include_http_only,
             CefRefPtr<CefCookieVisitor> visitor) {
    BrowserProcess* process = BrowserProcess::Get();
    if (!process || !visitor)
      return false;
    process->transport()->SendCommand(
        "", "Storage.getCookies", Json::object(),
        [url, include_http_only, visitor](const DevToolsResult& r) {
          // Filtered before posting, so the index and total the visitor sees count only matching
          // cookies.
          std::vector<Json> cookies;
          if (r.ok && r.result.contains("cookies")) {
            for (const Json& c : r.result["cookies"]) {
              if (url && !Matches(c, *url))
                continue;
              if (!include_http_only && c.value("httpOnly", false))
                continue;
              cookies.push_back(c);
            }
          }
          // One task makes all the visits, so they come in order on IO until the visitor returns
          // false. With no matching cookie, or after a failed read, the visitor is not called at
          // all.
          CefPostTask(TID_IO, [visitor, cookies] {
            int total = static_cast<int>(cookies.size());
            for (int i = 0; i < total; ++i) {
              bool remove = false;
              if (!visitor->Visit(FromJson(cookies[i]), i, total, remove))
                break;
            }
          });
        });
    return true;
  }
};

}  // namespace

}  // namespace lorvan::cef

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(
    CefRefPtr<CefCompletionCallback> callback) {
  // Null as long as there is no browser process; a later call can still succeed, since the manager
  // is created only past this point and then shared by all callers.
  if (!lorvan::cef::BrowserProcess::Get())
    return nullptr;
  static CefRefPtr<CefCookieManager> manager =
      new lorvan::cef::CookieManagerImpl();
  // There is nothing to load, so completion is reported right away, but as a task and not from
  // inside this call.
  if (callback)
    CefPostTask(TID_IO, [callback] { callback->OnComplete(); });
  return manager;
}
