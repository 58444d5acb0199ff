// The page bridge's test fixture: the bridge on a fake engine, a page
// browser whose host keeps its zoom level, a class-room window, cookie store
// and host resolver that record what they are asked.
#ifndef LORVAN_HOST_BROWSER_TESTING_BRIDGE_TEST_H_
#define LORVAN_HOST_BROWSER_TESTING_BRIDGE_TEST_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "host/browser/bridge/host_resolver.h"
#include "host/browser/bridge/launch_params.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/testing/fake_browser.h"
#include "host/browser/testing/fake_engine.h"

namespace client::testing {

// A main frame that records its scripts and loads; any thread.
class PageFrame : public FakeFrameBase {
 public:
  explicit PageFrame(std::string url) : url_(std::move(url)) {}

  struct Script {
    std::string code, url;
    int line;
  };
  std::vector<Script> scripts();
  std::vector<std::string> loads();
  // The frame now shows `url`.
  void Navigate(const std::string& url);

  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override;
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  int64_t GetIdentifier() override { return 1; }
  CefString GetURL() override;

 private:
  std::mutex mutex_;
  std::string url_;
  std::vector<Script> scripts_;
  std::vector<std::string> loads_;
  IMPLEMENT_REFCOUNTING(PageFrame);
};

// A windowed host that keeps its zoom level and counts forced closes.
class PageHost : public FakeBrowserHostBase {
 public:
  std::atomic<double> zoom{0};
  std::atomic<int> force_closes{0};
  CefWindowHandle window = 0x51;

  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void CloseBrowser(bool force_close) override {
    if (force_close)
      ++force_closes;
  }
  CefWindowHandle GetWindowHandle() override { return window; }
  bool HasView() override { return true; }
  double GetZoomLevel() override { return zoom; }
  void SetZoomLevel(double level) override { zoom = level; }

 private:
  IMPLEMENT_REFCOUNTING(PageHost);
};

class PageBrowser : public FakeBrowserBase {
 public:
  PageBrowser(int id, std::string url)
      : id_(id), host_(new PageHost()), main_(new PageFrame(std::move(url))) {}

  PageHost* host() { return host_.get(); }
  PageFrame* main() { return main_.get(); }
  std::atomic<int> backs{0};

  CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
  bool CanGoBack() override { return true; }
  void GoBack() override { ++backs; }
  int GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return main_; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return main_; }
  void GetFrameIdentifiers(std::vector<int64_t>& ids) override { ids = {1}; }
  void GetFrameNames(std::vector<CefString>& names) override { names = {""}; }

 private:
  int id_;
  CefRefPtr<PageHost> host_;
  CefRefPtr<PageFrame> main_;
  IMPLEMENT_REFCOUNTING(PageBrowser);
};

// Records the requests that reach the class-room window.
class FakeClassRoomWindow : public ClassRoomWindow {
 public:
  std::vector<std::string> calls;
  void Show(int mode) override;
  void ToggleFullscreen(bool fullscreen) override;
  void SetMinimize() override;

 private:
  IMPLEMENT_REFCOUNTING(FakeClassRoomWindow);
};

// Keeps each cookie's completion for the test to run.
class FakeLaunchCookieStore : public LaunchCookieStore {
 public:
  std::vector<LaunchCookie> cookies;
  std::vector<std::function<void(bool)>> pending;
  int flushes = 0;
  std::set<std::string> refuse;  // names refused at once

  bool SetCookie(const LaunchCookie& cookie,
                 std::function<void(bool)> done) override;
  void FlushStore() override { ++flushes; }
  // Completes the oldest pending cookie, on another thread as the browser
  // layer does.
  void CompleteNext(bool success);
};

// Only "known.test" resolves; every question is recorded.
class FakeHostResolver : public HostResolver {
 public:
  std::vector<std::pair<std::string, long>> asked;
  bool Resolves(const std::string& host,
                std::chrono::milliseconds bound) override;
};

// Serves an update configuration while it lives, as both update endpoints
// (http): "ver" 8.8.9 (not newer than the client), "newver" 9.1.0 with
// "newurl" http://p/n.zip and "newmd5" bb.
class UpdateConfigServer {
 public:
  // False when the server did not start.
  bool Start();
  lorvan::HttpTestServer& server() { return server_; }

 private:
  lorvan::HttpTestServer server_;
  std::optional<lorvan::ScopedEnv> scheme_;
  std::optional<lorvan::ScopedEnv> host_;
  std::optional<lorvan::ScopedEnv> test_host_;
};

// The page of the fixture's browser, on an allowed origin.
inline constexpr char kBridgePage[] = "http://page.test:8080/room.html";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the UI tasks posted so far and those they post.
  void Pump();
  my_runner* Bridge() { return my_runner::GetInstance(true); }
  // The bridge with the fixture's browser as its page browser.
  my_runner* BoundBridge();
  void Destroy();
  // A query from `browser`'s `frame` (the fixture's browser and its main
  // frame by default); answers what the handler returned.
  bool Query(const std::string& request,
             CefRefPtr<QueryCallback> callback,
             CefRefPtr<PageBrowser> browser = nullptr,
             CefRefPtr<PageFrame> frame = nullptr);

  lorvan::ScopedEnv origins_{"LORVAN_ALLOWED_ORIGINS", "http://page.test:8080"};
  lorvan::ScopedEnv login_host_{"LORVAN_LOGIN_HOST", "login.test"};
  lorvan::ScopedEnv cookie_domain_{"LORVAN_COOKIE_DOMAIN", ".tessavo.com"};
  FakeEngine engine_;
  ScopedFakeEngine factory_{&engine_};
  CefRefPtr<PageBrowser> browser_ = new PageBrowser(1, kBridgePage);
  CefRefPtr<FakeClassRoomWindow> window_ = new FakeClassRoomWindow();
  FakeLaunchCookieStore store_;
  FakeHostResolver resolver_;
};

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_BRIDGE_TEST_H_
