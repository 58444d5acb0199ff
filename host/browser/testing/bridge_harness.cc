/*
 * Drives the page bridge through a fixture and fakes in place of a real browser. A query goes out
 * through SendQuery, and calls that reach the fakes are kept in their records for the test to
 * read. Set-up installs the fakes through global setters, so teardown must empty those again. The
 * page frame guards its records with a mutex; the other fakes do not.
 */
#include "host/browser/testing/bridge_test.h"

#include <stdlib.h>

#include <thread>

#include "platform/cef/runtime/cef_task.h"

namespace client::testing {

std::vector<PageFrame::Script> PageFrame::scripts() {
  std::lock_guard<std::mutex> hold(mutex_);
  return scripts_;
}

std::vector<std::string> PageFrame::loads() {
  std::lock_guard<std::mutex> hold(mutex_);
  return loads_;
}

// Changes only what GetURL answers. LoadURL just records, so a test has to move the page itself.
void PageFrame::Navigate(const std::string& url) {
  std::lock_guard<std::mutex> hold(mutex_);
  url_ = url;
}

void PageFrame::LoadURL(const CefString& url) {
  std::lock_guard<std::mutex> hold(mutex_);
  loads_.push_back(url.ToString());
}

void PageFrame::ExecuteJavaScript(const CefString& code,
                                  const CefString& script_url,
                                  int start_line) {
  std::lock_guard<std::mutex> hold(mutex_);
  scripts_.push_back({code.ToString(), script_url.ToString(), start_line});
}

CefString PageFrame::GetURL() {
  std::lock_guard<std::mutex> hold(mutex_);
  return url_;
}

void FakeClassRoomWindow::Show(int mode) {
  calls.push_back("Show:" + std::to_string(mode));
}

void FakeClassRoomWindow::ToggleFullscreen(bool fullscreen) {
  calls.push_back(std::string("ToggleFullscreen:") + (fullscreen ? "1" : "0"));
}

void FakeClassRoomWindow::SetMinimize() {
  calls.push_back("SetMinimize");
}

bool FakeLaunchCookieStore::SetCookie(const LaunchCookie& cookie,
                                      std::function<void(bool)> done) {
  // Recorded before the refusal check, so a refused cookie is listed too, but its completion is
  // never kept or run.
  cookies.push_back(cookie);
  if (refuse.count(cookie.name))
    return false;
  pending.push_back(std::move(done));
  return true;
}

// Needs a pending cookie, since front() on an empty vector is undefined. The entry leaves the list
// before it runs, so a completion may set another cookie; the join means it has ended on return.
void FakeLaunchCookieStore::CompleteNext(bool success) {
  auto done = pending.front();
  pending.erase(pending.begin());
  std::thread([done, success] { done(success); }).join();
}

bool FakeHostResolver::Resolves(const std::string& host,
                                std::chrono::milliseconds bound) {
  asked.emplace_back(host, static_cast<long>(bound.count()));
  return host == "known.test";
}

bool UpdateConfigServer::Start() {
  if (!server_.Start())
    return false;
  std::string host = server_.url("/").substr(7);  // after "http://"
  host.pop_back();
  scheme_.emplace("LORVAN_UPDATE_SCHEME", "http");
  host_.emplace("LORVAN_UPDATE_HOST", host.c_str());
  test_host_.emplace("LORVAN_UPDATE_TEST_HOST", host.c_str());
  server_.SetResponse("/default/home/liveclientUpdateConfig",
                      lorvan::HttpTestResponse::Make(
                          200,
                          "<ver>8.8.9</ver><zipurl>http://p/z.zip</zipurl>"
                          "<zipmd5>aa</zipmd5><newver>9.1.0</newver>"
                          "<newurl>http://p/n.zip</newurl><newmd5>bb</newmd5>",
                          "text/xml"));
  return true;
}

void BridgeTest::SetUp() {
  ASSERT_TRUE(cef_runtime::StartThreads());
  SetRootWindowFinder([this](int id) -> CefRefPtr<ClassRoomWindow> {
    return id == browser_->GetIdentifier() ? window_ : nullptr;
  });
  SetLaunchCookieStoreForTesting(&store_);
  SetHostResolverForTesting(&resolver_);
}

// The bridge goes first and leftover tasks run while the fakes are still installed. The threads
// stop before the setters are emptied.
void BridgeTest::TearDown() {
  Destroy();
  Pump();
  cef_runtime::StopThreads();
  SetRootWindowFinder(nullptr);
  SetLaunchCookieStoreForTesting(nullptr);
  SetHostResolverForTesting(nullptr);
}

void BridgeTest::Pump() {
  // Several rounds, because a task may post another.
  for (int i = 0; i < 20; ++i)
    CefDoMessageLoopWork();
}

my_runner* BridgeTest::BoundBridge() {
  my_runner* runner = Bridge();
  base::AutoLock hold(my_runner::m_Runner_lock);
  runner->setBrowser(browser_);
  return runner;
}

void BridgeTest::Destroy() {
  DestroyBridge();
}

bool BridgeTest::Query(const std::string& request,
                       CefRefPtr<QueryCallback> callback,
                       CefRefPtr<PageBrowser> browser,
                       CefRefPtr<PageFrame> frame) {
  // The browser is settled first, as the default frame is taken from it.
  if (!browser)
    browser = browser_;
  if (!frame)
    frame = browser->main();
  return SendQuery(browser, frame, request, callback);
}

}  // namespace client::testing
