// Test support for programs that drive real headless Chromium through the
// framework API: one Chromium per program, a client that records what its
// handlers see, and a bounded UI loop.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_TESTING_BROWSER_TEST_UTIL_H_
#define LORVAN_PLATFORM_CEF_BROWSER_TESTING_BROWSER_TEST_UTIL_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/cef_message_router.h"
#include "platform/cef/browser/cef_resource_manager.h"
#include "platform/cef/browser/devtools_transport.h"
#include "platform/cef/runtime/cef_app.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef::testing {

// Starts the framework with headless Chromium (true when it came up);
// `app` sees the command line first, as a host's does.
bool StartFramework(std::vector<std::string> extra_switches = {},
                    const CefSettings& settings = CefSettings(),
                    CefRefPtr<CefApp> app = nullptr);
// Starts it over a test transport (for example a FakeDevToolsTransport
// answered by a FakeChromium) instead of Chromium.
bool StartFrameworkOver(DevToolsTransport* transport);
// Shuts the framework down; a test transport is no longer used.
void StopFramework();

// Runs the UI loop until |done| holds or |bound| passes; true when it held.
bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds bound = std::chrono::seconds(30));

// A client wired as a host wires its router, recording events. Queries are
// answered by |on_query| when set: return true to take the query.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler,
                        public CefMessageRouterBrowserSide::Handler {
 public:
  struct Query {
    int64_t id;
    int64_t frame_id;
    std::string request;
    bool persistent;
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback;
  };
  struct LoadError {
    int64_t frame_id;
    int code;
    std::string text;
    std::string url;
  };

  std::function<bool(const Query&)> on_query;

  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefMessageRouterBrowserSide> router;
  std::vector<std::string> events;  // "AfterCreated", "LoadEnd:<url>:<code>"
  std::vector<Query> queries;
  std::vector<int64_t> canceled;
  std::vector<LoadError> errors;
  std::vector<std::string> titles;
  std::vector<std::string> addresses;
  std::vector<std::string> console;
  bool console_handled = false;  // OnConsoleMessage's answer
  int loading_changes = 0;
  bool closed = false;

  bool Has(const std::string& event) const;
  // The recorded query whose request is |request|, or null.
  const Query* Find(const std::string& request) const;

  // CefClient.
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  // Life span.
  void OnAfterCreated(CefRefPtr<CefBrowser> b) override;
  bool DoClose(CefRefPtr<CefBrowser> b) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> b) override;

  // Load.
  void OnLoadingStateChange(CefRefPtr<CefBrowser> b,
                            bool loading,
                            bool back,
                            bool forward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> b,
                   CefRefPtr<CefFrame> frame,
                   TransitionType type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> b,
                 CefRefPtr<CefFrame> frame,
                 int status) override;
  void OnLoadError(CefRefPtr<CefBrowser> b,
                   CefRefPtr<CefFrame> frame,
                   ErrorCode code,
                   const CefString& text,
                   const CefString& url) override;

  // Display.
  void OnAddressChange(CefRefPtr<CefBrowser> b,
                       CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> b, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> b,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;

  // Request.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> b,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request,
                      bool user_gesture,
                      bool is_redirect) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> b,
                                 cef_termination_status_t status) override;

  // Router handler.
  bool OnQuery(CefRefPtr<CefBrowser> b,
               CefRefPtr<CefFrame> frame,
               int64_t query_id,
               const CefString& request,
               bool persistent,
               CefRefPtr<Callback> callback) override;
  void OnQueryCanceled(CefRefPtr<CefBrowser> b,
                       CefRefPtr<CefFrame> frame,
                       int64_t query_id) override;

 private:
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// A recording client whose resource requests go through a resource manager,
// as the host's client handler's do; |on_io| stays true while every request
// was offered on IO.
class ManagedClient : public RecordingClient, public CefResourceRequestHandler {
 public:
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  std::atomic<bool> on_io{true};

  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> b,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& initiator,
      bool& disable_default_handling) override {
    on_io = on_io && CefCurrentlyOn(TID_IO);
    return this;
  }
  cef_return_value_t OnBeforeResourceLoad(
      CefRefPtr<CefBrowser> b,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefRequestCallback> callback) override {
    return manager->OnBeforeResourceLoad(b, frame, request, callback);
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> b,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) override {
    return manager->GetResourceHandler(b, frame, request);
  }

 private:
  IMPLEMENT_REFCOUNTING(ManagedClient);
};

// Opens a browser for |client| at |url| and waits for OnAfterCreated.
bool OpenBrowser(CefRefPtr<RecordingClient> client, const std::string& url);
// Closes it and waits for OnBeforeClose.
bool CloseBrowser(CefRefPtr<RecordingClient> client);

}  // namespace lorvan::cef::testing

#endif  // LORVAN_PLATFORM_CEF_BROWSER_TESTING_BROWSER_TEST_UTIL_H_
