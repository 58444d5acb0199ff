// The cookie store of Chromium's profile. Completions run on IO.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_COOKIE_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_COOKIE_H_

#include <ctime>

#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_string.h"

// A calendar time in UTC, as cookie records carry it.
struct CefTime {
  int year = 0;          // four digits
  int month = 0;         // 1 to 12
  int day_of_week = 0;   // 0 (Sunday) to 6
  int day_of_month = 0;  // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  // Seconds since 1970 (the week day is not looked at); 0 for a zero time.
  double GetDoubleT() const;
  void SetDoubleT(double seconds);
};
typedef CefTime cef_time_t;

struct CefCookie {
  CefString name;
  CefString value;
  // Empty: a host-only cookie for the URL's host.
  CefString domain;
  CefString path;
  int secure = 0;
  int httponly = 0;
  CefTime creation;
  CefTime last_access;
  int has_expires = 0;
  CefTime expires;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete() = 0;
};

class CefSetCookieCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete(bool success) = 0;
};

class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete(int num_deleted) = 0;
};

class CefCookieVisitor : public virtual CefBaseRefCounted {
 public:
  // IO thread, once per cookie; false stops the visit.
  virtual bool Visit(const CefCookie& cookie,
                     int count,
                     int total,
                     bool& deleteCookie) = 0;
};

class CefCookieManager : public virtual CefBaseRefCounted {
 public:
  // Null before CefInitialize. |callback| (may be null) runs on IO once the
  // store can be used.
  static CefRefPtr<CefCookieManager> GetGlobalManager(
      CefRefPtr<CefCompletionCallback> callback);

  // False when the URL is not http(s) or the framework is not running;
  // otherwise |callback| (may be null) gets the outcome on IO. A cookie set
  // before a navigation starts is sent with that navigation's request.
  virtual bool SetCookie(const CefString& url,
                         const CefCookie& cookie,
                         CefRefPtr<CefSetCookieCallback> callback) = 0;
  // Empty url: every cookie; empty name: every cookie of the URL.
  virtual bool DeleteCookies(const CefString& url,
                             const CefString& cookie_name,
                             CefRefPtr<CefDeleteCookiesCallback> callback) = 0;
  virtual bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) = 0;
  virtual bool VisitUrlCookies(const CefString& url,
                               bool includeHttpOnly,
                               CefRefPtr<CefCookieVisitor> visitor) = 0;
  // Chromium writes its store itself; this completes once everything set
  // before it has been applied.
  virtual bool FlushStore(CefRefPtr<CefCompletionCallback> callback) = 0;
};

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_COOKIE_H_
