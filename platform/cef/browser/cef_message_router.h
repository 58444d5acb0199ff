// The browser side of the page's query bridge. Every document of every
// browser gets window.cefQuery({request, persistent, onSuccess, onFailure})
// (returning the query's id) and window.cefQueryCancel(id) before its own
// scripts run (names from the config). Queries reach the client's
// OnProcessMessageReceived, which hands them to the router's
// OnProcessMessageReceived; the router asks its handlers on UI.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_MESSAGE_ROUTER_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_MESSAGE_ROUTER_H_

#include <cstdint>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_string.h"

struct CefMessageRouterConfig {
  CefString js_query_function = "cefQuery";
  CefString js_cancel_function = "cefQueryCancel";
};

class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
 public:
  // One query's answer. Any thread; after a Failure, a non-persistent
  // query's Success, or a cancellation, further calls do nothing.
  class Callback : public virtual CefBaseRefCounted {
   public:
    virtual void Success(const CefString& response) = 0;
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  // Not reference counted: the adder keeps it alive until RemoveHandler.
  class Handler {
   public:
    typedef CefMessageRouterBrowserSide::Callback Callback;
    // True when this handler takes the query (and answers it through
    // |callback|, now or later).
    virtual bool OnQuery(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         int64_t query_id,
                         const CefString& request,
                         bool persistent,
                         CefRefPtr<Callback> callback) {
      return false;
    }
    // The page cancelled the query, or its frame navigated or closed.
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefFrame> frame,
                                 int64_t query_id) {}
    virtual ~Handler() {}
  };

  // Error code the page receives for a query no handler took.
  static constexpr int kUnhandledErrorCode = -1;

  static CefRefPtr<CefMessageRouterBrowserSide> Create(
      const CefMessageRouterConfig& config);

  // UI thread.
  virtual bool AddHandler(Handler* handler, bool first) = 0;
  // Cancels the handler's pending queries.
  virtual bool RemoveHandler(Handler* handler) = 0;
  // All pending queries of the browser (null: of every browser) and handler
  // (null: of every handler).
  virtual void CancelPending(CefRefPtr<CefBrowser> browser,
                             Handler* handler) = 0;
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser,
                              Handler* handler) = 0;

  // The client forwards these from its handlers.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame) = 0;
  virtual bool OnProcessMessageReceived(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefProcessId source_process,
      CefRefPtr<CefProcessMessage> message) = 0;
};

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_MESSAGE_ROUTER_H_
