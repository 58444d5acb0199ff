/*
 * Starts and stops the framework for tests, runs its UI loop until a condition holds, and records
 * handler calls for tests to check. A test starts the framework, opens a browser, waits with
 * RunUntil, closes the browser and stops the framework. OpenBrowser and CloseBrowser wait on
 * fields that the client's life span handlers set while the loop runs. The library loader and the
 * argument strings live in globals, so they outlast the call that starts the framework.
 */
#include "platform/cef/browser/testing/browser_test_util.h"

#include <cstdlib>
#include <memory>

#include "base/settings.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/cef_scoped_library_loader.h"
#include "platform/cef/runtime/cef_app.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef::testing {

namespace {

std::unique_ptr<CefScopedLibraryLoader> g_loader;
std::vector<std::string> g_argv_storage;
// Points into the strings of g_argv_storage, so it is valid only while that vector stays
// unchanged.
std::vector<char*> g_argv;

}  // namespace

bool StartFramework(std::vector<std::string> extra_switches,
                    const CefSettings& settings,
                    CefRefPtr<CefApp> app) {
  SetChildrenEndWithUsForTesting(true);
  g_loader = std::make_unique<CefScopedLibraryLoader>();
  if (!g_loader->LoadInMainProcess())
    return false;
  g_argv_storage = {"browser_test", "--disable-gpu", "--disable-quic"};
  if (!lorvan::settings::IsSet("test_windowed"))
    g_argv_storage.push_back("--headless");
  for (auto& s : extra_switches)
    g_argv_storage.push_back(s);
  g_argv.clear();
  // Pointers are taken only after the last push_back, because growing the vector moves its strings
  // and would leave earlier pointers dangling.
  for (auto& s : g_argv_storage)
    g_argv.push_back(s.data());
  // argv ends with a null that argc does not count: the three fixed arguments and --headless give
  // argc 4 and five entries here.
  g_argv.push_back(nullptr);
  CefMainArgs args(static_cast<int>(g_argv_storage.size()), g_argv.data());
  return CefInitialize(args, settings, app, nullptr);
}

bool StartFrameworkOver(DevToolsTransport* transport) {
  // Set before CefInitialize so that it is in place when the framework starts. It is passed as a
  // raw pointer; the caller keeps it alive until StopFramework has returned.
  SetTransportForTesting(transport);
  SetChildrenEndWithUsForTesting(true);
  g_loader = std::make_unique<CefScopedLibraryLoader>();
  if (!g_loader->LoadInMainProcess())
    return false;
  // CefMainArgs takes non-const char pointers, hence a writable array; static storage lets it
  // outlive this call.
  static char arg0[] = "host";
  static char* argv[] = {arg0, nullptr};
  return CefInitialize(CefMainArgs(1, argv), CefSettings(), nullptr, nullptr);
}

void StopFramework() {
  // The shutdown comes first, while the library is still loaded and the test transport still set.
  CefShutdown();
  g_loader.reset();
  SetTransportForTesting(nullptr);
}

bool RunUntil(const std::function<bool()>& done,
              std::chrono::milliseconds bound) {
  // A condition that already holds returns without running the loop, so tasks waiting in it stay
  // waiting.
  if (done())
    return true;
  auto deadline = std::chrono::steady_clock::now() + bound;
  // A short repeating check inside the loop: events arrive as UI tasks, so
  // the condition can only change while the loop runs tasks.
  auto held = std::make_shared<bool>(false);
  // Held by shared_ptr so that the function can post itself again. It captures its own pointer, a
  // cycle that would leak if it were not emptied after the loop.
  auto check = std::make_shared<std::function<void()>>();
  *check = [done, deadline, held, check] {
    if (done()) {
      *held = true;
      CefQuitMessageLoop();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      CefQuitMessageLoop();
    } else {
      // The delay leaves the loop to other tasks between checks. |bound| is tested only here, so
      // one long task can overrun it.
      CefPostDelayedTask(
          TID_UI, [check] { (*check)(); }, 2);
    }
  };
  // Posted and not called directly, since CefQuitMessageLoop has to run inside the loop it ends.
  // The branches that quit post no further check.
  CefPostTask(TID_UI, [check] { (*check)(); });
  CefRunMessageLoop();
  *check = nullptr;
  // |held| keeps a success that the condition may since have lost; the last call catches one that
  // came true after the final check.
  return *held || done();
}

// Compares the whole string, so a load end needs its URL and status too.
bool RecordingClient::Has(const std::string& event) const {
  for (const auto& e : events) {
    if (e == event)
      return true;
  }
  return false;
}

// Returns the earliest match. The pointer goes stale when OnQuery next adds to |queries|.
const RecordingClient::Query* RecordingClient::Find(
    const std::string& request) const {
  for (const auto& q : queries) {
    if (q.request == request)
      return &q;
  }
  return nullptr;
}

bool RecordingClient::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> b,
    CefRefPtr<CefFrame> frame,
    CefProcessId source,
    CefRefPtr<CefProcessMessage> message) {
  // Without a router, as before OnAfterCreated, the message is reported as not handled.
  return router && router->OnProcessMessageReceived(b, frame, source, message);
}

void RecordingClient::OnAfterCreated(CefRefPtr<CefBrowser> b) {
  browser = b;
  events.push_back("AfterCreated");
  // A second browser on the same client replaces |browser| but shares the router, so the handler
  // is added once.
  if (!router) {
    router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    router->AddHandler(this, false);
  }
}

bool RecordingClient::DoClose(CefRefPtr<CefBrowser> b) {
  events.push_back("DoClose");
  // False lets the close go on to OnBeforeClose.
  return false;
}

void RecordingClient::OnBeforeClose(CefRefPtr<CefBrowser> b) {
  events.push_back("BeforeClose");
  if (router) {
    // The router hears of the close while this client is still its handler, so cancellations of
    // pending queries reach OnQueryCanceled. |closed| is set last, as it ends the wait in
    // CloseBrowser.
    router->OnBeforeClose(b);
    router->RemoveHandler(this);
  }
  closed = true;
}

void RecordingClient::OnLoadingStateChange(CefRefPtr<CefBrowser> b,
                                           bool loading,
                                           bool back,
                                           bool forward) {
  ++loading_changes;
  // The digits are loading, back and forward: loading with only back possible gives "Loading:110".
  events.push_back(std::string("Loading:") + (loading ? "1" : "0") +
                   (back ? "1" : "0") + (forward ? "1" : "0"));
}

void RecordingClient::OnLoadStart(CefRefPtr<CefBrowser> b,
                                  CefRefPtr<CefFrame> frame,
                                  TransitionType type) {
  events.push_back("LoadStart:" + frame->GetURL().ToString());
}

void RecordingClient::OnLoadEnd(CefRefPtr<CefBrowser> b,
                                CefRefPtr<CefFrame> frame,
                                int status) {
  events.push_back("LoadEnd:" + frame->GetURL().ToString() + ":" +
                   std::to_string(status));
}

void RecordingClient::OnLoadError(CefRefPtr<CefBrowser> b,
                                  CefRefPtr<CefFrame> frame,
                                  ErrorCode code,
                                  const CefString& text,
                                  const CefString& url) {
  // Goes to |errors| only; Has finds no event for a failed load.
  errors.push_back({frame->GetIdentifier(), code, text, url});
}

void RecordingClient::OnAddressChange(CefRefPtr<CefBrowser> b,
                                      CefRefPtr<CefFrame> frame,
                                      const CefString& url) {
  // Addresses of subframes are left out.
  if (frame->IsMain())
    addresses.push_back(url);
}

void RecordingClient::OnTitleChange(CefRefPtr<CefBrowser> b,
                                    const CefString& title) {
  titles.push_back(title);
}

bool RecordingClient::OnConsoleMessage(CefRefPtr<CefBrowser> b,
                                       cef_log_severity_t level,
                                       const CefString& message,
                                       const CefString& source,
                                       int line) {
  console.push_back(message);
  return console_handled;
}

bool RecordingClient::OnBeforeBrowse(CefRefPtr<CefBrowser> b,
                                     CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request,
                                     bool user_gesture,
                                     bool is_redirect) {
  // The router cancels the queries of a frame that navigates away; returning false lets the
  // navigation proceed.
  if (router)
    router->OnBeforeBrowse(b, frame);
  return false;
}

void RecordingClient::OnRenderProcessTerminated(
    CefRefPtr<CefBrowser> b,
    cef_termination_status_t status) {
  events.push_back("RendererGone:" + std::to_string(status));
  if (router)
    router->OnRenderProcessTerminated(b);
}

bool RecordingClient::OnQuery(CefRefPtr<CefBrowser> b,
                              CefRefPtr<CefFrame> frame,
                              int64_t query_id,
                              const CefString& request,
                              bool persistent,
                              CefRefPtr<Callback> callback) {
  // Recorded before |on_query| answers, so refused queries are listed too. Without |on_query| the
  // query is taken and its callback stays in |queries| for the test to answer.
  Query q{query_id, frame->GetIdentifier(), request, persistent, callback};
  queries.push_back(q);
  return on_query ? on_query(q) : true;
}

void RecordingClient::OnQueryCanceled(CefRefPtr<CefBrowser> b,
                                      CefRefPtr<CefFrame> frame,
                                      int64_t query_id) {
  canceled.push_back(query_id);
}

bool OpenBrowser(CefRefPtr<RecordingClient> client, const std::string& url) {
  CefWindowInfo info;
  CefBrowserSettings settings;
  if (!CefBrowserHost::CreateBrowser(info, client.get(), url, settings, nullptr,
                                     nullptr))
    return false;
  // Creation finishes in a later UI task. |client| should have no browser yet, as the wait ends as
  // soon as |browser| is set.
  return RunUntil([client] { return client->browser != nullptr; });
}

bool CloseBrowser(CefRefPtr<RecordingClient> client) {
  if (!client->browser)
    return false;
  // True forces the close, so a page's beforeunload prompt cannot hold it up.
  client->browser->GetHost()->CloseBrowser(true);
  return RunUntil([client] { return client->closed; });
}

}  // namespace lorvan::cef::testing
