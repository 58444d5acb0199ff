/*
 * Turns a launch argument into login cookies. ParseLaunchArgument finds the URL in the text,
 * decodes it and takes the origin, the cookie domain and the base64 values from it. LaunchCookies
 * builds the cookies from that and refuses values and domains that do not fit a cookie.
 * WriteLaunchCookies hands them to the current store, the framework's unless a test set another,
 * and reports once the last one has been answered.
 */
#include "host/browser/bridge/launch_params.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/settings.h"
#include "base/url_escape.h"
#include "host/browser/bridge/allowed_origins.h"
#include "platform/cef/browser/cef_cookie.h"

namespace client {

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  // Padding and unknown characters count as zero bits, the same as 'A'.
  return 0;
}

// RFC 6265 cookie-octets: printable ASCII but blank, '"', ',', ';' and '\'.
bool IsCookieValue(const std::string& value) {
  // The type is unsigned, so bytes above 0x7F compare as large values and are refused. An empty
  // value passes.
  for (unsigned char c : value) {
    if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\')
      return false;
  }
  return true;
}

bool IsHostName(const std::string& host) {
  if (host.empty())
    return false;
  for (unsigned char c : host) {
    if (!(std::isalnum(c) || c == '.' || c == '-'))
      return false;
  }
  return true;
}

std::string Decoded(const std::map<std::string, std::string>& pairs,
                    const char* key) {
  auto it = pairs.find(key);
  if (it == pairs.end())
    return {};
  int count = 0;
  return base64Decode(it->second.data(), static_cast<int>(it->second.size()),
                      count);
}

// The framework's global cookie manager.
class GlobalCookieStore : public LaunchCookieStore {
 public:
  bool SetCookie(const LaunchCookie& cookie,
                 std::function<void(bool)> done) override {
    CefRefPtr<CefCookieManager> manager =
        CefCookieManager::GetGlobalManager(nullptr);
    // done is not called on this path; the false result tells WriteLaunchCookies to count the
    // cookie itself.
    if (!manager)
      return false;
    CefCookie record;
    record.name = cookie.name;
    record.value = cookie.value;
    record.domain = cookie.domain;
    record.path = "/";
    record.secure = cookie.secure;
    record.httponly = 0;
    // Without an expiry this would be a session cookie, which is not meant to outlast the browser
    // session.
    record.has_expires = 1;
    record.expires.year = 2300;
    record.expires.month = 4;
    record.expires.day_of_week = 5;
    record.expires.day_of_month = 11;
    return manager->SetCookie(cookie.url, record,
                              new Completion(std::move(done)));
  }
  void FlushStore() override {
    if (CefRefPtr<CefCookieManager> manager =
            CefCookieManager::GetGlobalManager(nullptr))
      manager->FlushStore(nullptr);
  }

 private:
  class Completion : public CefSetCookieCallback {
   public:
    explicit Completion(std::function<void(bool)> done)
        : done_(std::move(done)) {}
    void OnComplete(bool success) override {
      if (done_)
        done_(success);
    }

   private:
    std::function<void(bool)> done_;
    IMPLEMENT_REFCOUNTING(Completion);
  };
};

std::atomic<LaunchCookieStore*> g_test_store{nullptr};

}  // namespace

std::string UrlDecode(const std::string& text) {
  return lorvan::UnescapePercent(text);
}

std::string& trim(std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return text;
  }
  // The tail goes first, so that first is still the right index.
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
  return text;
}

// Decodes groups of four characters; ones missing at the end count as '='. For example "TQ" gives
// the values 19 and 16, and (19 << 2) | (16 >> 4) is 77, 'M'. count is added to, not reset, so
// callers start it at 0.
std::string base64Decode(const char* text, int length, int& count) {
  std::string out;
  if (!text || length <= 0)
    return out;
  int pos = 0;
  while (pos < length) {
    char c = text[pos];
    if (c == '\r' || c == '\n') {
      ++pos;
      continue;
    }
    int left = length - pos;
    // One character carries six bits, not a byte.
    if (left < 2)
      break;
    char c2 = text[pos + 1];
    char c3 = left > 2 ? text[pos + 2] : '=';
    char c4 = left > 3 ? text[pos + 3] : '=';
    uint32_t bits = (Base64Value(c) << 18) | (Base64Value(c2) << 12) |
                    ((c3 == '=' ? 0 : Base64Value(c3)) << 6) |
                    (c4 == '=' ? 0 : Base64Value(c4));
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    ++count;
    if (c3 != '=') {
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      ++count;
      if (c4 != '=') {
        out.push_back(static_cast<char>(bits & 0xFF));
        ++count;
      }
    }
    pos += 4;
  }
  return out;
}

std::vector<std::string> SplitString(const std::string& text,
                                     const std::string& separator) {
  std::vector<std::string> pieces;
  // find with an empty separator would match at the same place forever.
  if (separator.empty()) {
    if (!text.empty())
      pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // An empty piece at the end is dropped, while empty ones before it are kept: "a==" split at '='
  // gives "a" and "".
  if (start < text.size())
    pieces.push_back(text.substr(start));
  return pieces;
}

// Returns nothing unless there is an http or https URL with a query that has an '&' and at least
// one full pair. The four decoded values can still be empty.
std::optional<LaunchParams> ParseLaunchArgument(std::string text) {
  trim(text);
  if (text.size() < 8)
    return std::nullopt;
  static const std::string kKey = "urlpath=";
  size_t key = text.find(kKey);
  if (key == std::string::npos)
    return std::nullopt;
  LaunchParams params;
  // Decoded before it is taken apart, so an escaped '&' or '=' counts as a separator below.
  params.url = UrlDecode(text.substr(key + kKey.size()));
  const std::string& url = params.url;
  if (url.size() < 7)
    return std::nullopt;

  // The scheme must open the URL: one met later (inside the query) would
  // take the origin from text the launcher controls.
  size_t scheme_length;
  if (url.rfind("http://", 0) == 0)
    scheme_length = 7;
  else if (url.rfind("https://", 0) == 0)
    scheme_length = 8;
  else
    return std::nullopt;

  // The origin ends at the path, and also at a query or fragment that
  // follows the host directly.
  params.host = url.substr(0, url.find_first_of("/?#", scheme_length));
  std::string service_domain = lorvan::settings::Get("cookie_domain");
  if (!service_domain.empty() &&
      params.host.find(service_domain) != std::string::npos) {
    params.cookie_domain = service_domain;
  } else {
    std::string bare = params.host.substr(scheme_length);
    params.cookie_domain = bare.substr(0, bare.find(':'));
  }

  size_t question = url.find('?');
  if (question == std::string::npos)
    return std::nullopt;
  std::string query = url.substr(question + 1);
  if (query.find('&') == std::string::npos)
    return std::nullopt;

  std::map<std::string, std::string> pairs;
  auto take = [&pairs](const std::string& pair) {
    // Padding is lost here, but base64Decode makes up for it: "token=TQ==" gives "token", "TQ" and
    // "", and the missing characters count as '='. A repeated key keeps its last value.
    std::vector<std::string> kv = SplitString(pair, "=");
    if (kv.size() >= 2 && !kv[0].empty() && !kv[1].empty())
      pairs[kv[0]] = kv[1];
  };
  for (const std::string& piece : SplitString(query, "&")) {
    if (piece.empty())
      continue;
    if (piece.find(';') == std::string::npos) {
      take(piece);
    } else {
      for (const std::string& sub : SplitString(piece, ";"))
        take(sub);
    }
  }
  if (pairs.empty())
    return std::nullopt;

  params.token = Decoded(pairs, "token");
  params.auth_token = Decoded(pairs, "auth_token");
  params.sid = Decoded(pairs, "sid");
  params.domain = Decoded(pairs, "domain");
  return params;
}

std::vector<LaunchCookie> LaunchCookies(const LaunchParams& params,
                                        LaunchSource source) {
  std::vector<LaunchCookie> cookies;
  auto add = [&cookies](const std::string& url, const char* name,
                        const std::string& value, const std::string& domain) {
    // The values come from base64Decode and can hold any byte. The log names the cookie but not
    // its value.
    if (!IsCookieValue(value)) {
      LORVAN_LOG(kWarning,
                 "launch cookie %s refused: its value is not "
                 "cookie text",
                 name);
      return;
    }
    std::string host = domain[0] == '.' ? domain.substr(1) : domain;
    if (!IsHostName(host)) {
      LORVAN_LOG(kWarning, "launch cookie %s refused: bad domain", name);
      return;
    }
    LaunchCookie cookie;
    cookie.url = url;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = domain;
    cookie.secure = url.rfind("https://", 0) == 0;
    cookies.push_back(std::move(cookie));
  };
  if (params.cookie_domain.empty())
    return cookies;
  // The same token goes under three names, and is added even when empty, unlike the cookies below.
  for (const char* name : {"PHPSESSID", "JSESSIONID", "TELKAR_YUNYING_ID"})
    add(params.host, name, params.token, params.cookie_domain);
  if (!params.auth_token.empty())
    add(params.host, "auth_token", params.auth_token, params.cookie_domain);
  if (!params.sid.empty())
    add(params.host, "sid", params.sid, params.cookie_domain);
  // The domain comes from the launch text. From a custom URL it has to be a service domain; for
  // another source only the check in add applies.
  if (!params.auth_token.empty() && !params.domain.empty()) {
    if (source == LaunchSource::kCustomUrl &&
        !IsServiceCookieDomain(params.domain)) {
      LORVAN_LOG(
          kWarning,
          "launch cookie AUTH_TOKEN refused: %s is not a service domain",
          IsHostName(params.domain) ? params.domain.c_str() : "(bad name)");
    } else {
      add("https://" + params.domain, "AUTH_TOKEN", params.auth_token,
          params.domain);
    }
  }
  return cookies;
}

LaunchCookieStore* GetLaunchCookieStore() {
  if (LaunchCookieStore* store = g_test_store.load())
    return store;
  static GlobalCookieStore* store = new GlobalCookieStore();
  return store;
}

void SetLaunchCookieStoreForTesting(LaunchCookieStore* store) {
  g_test_store.store(store);
}

// Calls done once, after the last cookie has been answered, with the number of cookies handed in,
// whether or not they were stored.
void WriteLaunchCookies(const std::vector<LaunchCookie>& cookies,
                        std::function<void(int)> done) {
  int total = static_cast<int>(cookies.size());
  // With no cookies nothing would count down to 0, so done runs here.
  if (total == 0) {
    if (done)
      done(0);
    return;
  }
  struct Count {
    std::atomic<int> left;
    std::function<void(int)> done;
    int total;
  };
  // Shared by the callbacks, which may run after this function has returned.
  auto count = std::make_shared<Count>();
  // Set in full before the first SetCookie: a store that answers at once would otherwise reach 0
  // too early. Three cookies go 3, 2, 1, 0 and then done(3).
  count->left = total;
  count->done = std::move(done);
  count->total = total;
  auto one_done = [count] {
    if (--count->left == 0 && count->done)
      count->done(count->total);
  };
  LaunchCookieStore* store = GetLaunchCookieStore();
  for (const LaunchCookie& cookie : cookies) {
    // A refused cookie gets no callback, so it is counted here. A store must not do both, or done
    // would run early.
    if (!store->SetCookie(cookie, [one_done](bool) { one_done(); }))
      one_done();
    store->FlushStore();
  }
}

}  // namespace client
