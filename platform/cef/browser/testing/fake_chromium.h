// Makes a FakeDevToolsTransport answer the browser layer the way Chromium
// does, so hosts can initialise the framework, create browsers, load pages
// and receive page queries in tests without Chromium:
//
//   FakeDevToolsTransport transport;
//   FakeChromium chromium(transport);
//   lorvan::cef::SetTransportForTesting(&transport);
//   CefScopedLibraryLoader loader;  loader.LoadInMainProcess();
//   CefInitialize(args, settings, app, nullptr);
//   CefBrowserHost::CreateBrowser(...);  // loads are simulated
//   chromium.PageQuery(chromium.SessionOf(0), 1, "{\"funcName\":...}");
#ifndef LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_CHROMIUM_H_
#define LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_CHROMIUM_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/browser/testing/fake_devtools_transport.h"

namespace lorvan::cef {

class FakeChromium {
 public:
  explicit FakeChromium(FakeDevToolsTransport& transport);
  // The transport's responders call into this object on the transport's
  // thread: what is queued runs before it goes.
  ~FakeChromium();

  // Chromium comes up with a window of its own (target "T0", index 0), as a
  // windowed Chromium does. Call before CefInitialize.
  void OpenStartWindow();

  // Targets and sessions of the browsers created so far, in order.
  std::string TargetOf(size_t index) const;
  std::string SessionOf(size_t index) const;
  size_t target_count() const;

  // A committed load of |url| in the main frame of |session|, with a fresh
  // page context. Page.navigate does this by itself.
  void Load(const std::string& session,
            const std::string& url,
            int status = 200);
  // A load that fails with |error_text| ("net::ERR_CONNECTION_REFUSED").
  void FailLoad(const std::string& session,
                const std::string& url,
                const std::string& error_text);
  // The page calls cefQuery({request, persistent}) as query |page_id|.
  void PageQuery(const std::string& session,
                 int page_id,
                 const std::string& request,
                 bool persistent = false);
  void PageCancel(const std::string& session, int page_id);
  // The renderer of the session's page dies.
  void CrashRenderer(const std::string& session);
  // The page context of the session's main frame.
  int ContextOf(const std::string& session) const;

 private:
  std::string TargetForSession(const std::string& session) const;
  // A document request begins in `frame`: loading starts and the request
  // goes out. Answers the request's id.
  std::string StartDocumentRequest(const std::string& session,
                                   const std::string& frame,
                                   const std::string& url);

  FakeDevToolsTransport& transport_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<int> contexts_;
  std::atomic<int> next_context_{1};
  std::atomic<int> next_request_{1};
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_CHROMIUM_H_
