// The whiteboard plug-in ending under the class-room page: the host's own
// registration from a bundle made here (the example plug-in installed as the
// whiteboard's library), the real pepper_host and headless Chromium.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/start/client_app.h"
#include "host/browser/start/client_app_browser.h"
#include "host/browser/testing/window_test.h"
#include "host/browser/window/client_handler.h"
#include "platform/cef/browser/plugin_elements.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace client {
namespace {

namespace fs = std::filesystem;
using lorvan::HttpTestResponse;
using lorvan::cef::testing::RunUntil;

// The bundle exists before the framework starts: the host registers its
// plug-ins from it when Chromium's command line is made.
class BundleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    temp_.emplace("lorvan-plugin-crash");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    fs::path plugins = dir_ / "Lorvan.app/Contents/Frameworks/plugins";
    fs::create_directories(plugins);
    fs::copy_file(LORVAN_EXAMPLE_PLUGIN, plugins / "libppapi-board.so");
    SetMainBundlePathForTesting((dir_ / "Lorvan.app").string());
    cwd_ = fs::current_path();
    // No core files from the crashes caused here.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    CefSettings settings;
    settings.browser_subprocess_path = LORVAN_PEPPER_HOST;
    ASSERT_TRUE(lorvan::cef::testing::StartFramework({}, settings,
                                                     new ClientAppBrowser()));
  }
  void TearDown() override {
    lorvan::cef::testing::StopFramework();
    fs::current_path(cwd_);
    SetMainBundlePathForTesting("");
    temp_.reset();
  }

 private:
  // Made and removed with the framework, not with the environment object.
  std::optional<lorvan::TempDir> temp_;
  fs::path dir_, cwd_;
};
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new BundleEnvironment);

// The class room: it tells the engine which events reached onCefCallback;
// add() places another whiteboard element.
constexpr char kPage[] = R"(<!doctype html><body><script>
function ask(f,p){cefQuery({request:JSON.stringify({funcName:f,params:p})});}
function onCefCallback(e){ask('Seen',{event:e.funcName,code:e.params.code});}
function add(){var e=document.createElement('embed');
  e.type='application/x-ppapi-board';e.style='width:100px;height:50px';
  document.body.appendChild(e);return e;}
var board=add();
ask('Hello',{});
</script></body>)";

class PluginCrashBrowserTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    server_.SetResponse("/class.html",
                        HttpTestResponse::Make(200, kPage, "text/html"));
    context_->manager = std::make_unique<RootWindowManager>(false);
    lorvan::Clock::SetForTesting(&clock_);
    ClientHandler::ResetPluginCrashTimeForTesting();
  }
  void TearDown() override {
    WindowTest::TearDown();
    lorvan::Clock::SetForTesting(nullptr);
  }

  // The one pepper_host once `browser` holds an instance in it.
  pid_t RunningPlugin(CefRefPtr<CefBrowser> browser) {
    pid_t pid = -1;
    EXPECT_TRUE(RunUntil([&] {
      std::vector<pid_t> pids = lorvan::cef::PluginProcessIdsForTesting();
      if (pids.size() != 1 ||
          lorvan::cef::PluginInstancesForTesting(browser).empty())
        return false;
      pid = pids[0];
      return true;
    }));
    return pid;
  }

  // Waits until the pepper_host has been forgotten, which happens in the
  // same task that reports its end; then until the page has run whatever
  // was sent to it before.
  void Settle(CefRefPtr<CefBrowser> browser) {
    ASSERT_TRUE(RunUntil(
        [] { return lorvan::cef::PluginProcessIdsForTesting().empty(); }));
    int settled = engine_.Count("Settled");
    browser->GetMainFrame()->ExecuteJavaScript("ask('Settled',{})", "", 0);
    ASSERT_TRUE(
        RunUntil([&] { return engine_.Count("Settled") == settled + 1; }));
  }

  int Reports() { return engine_.Count("\"event\":\"WBPluginCrashed\""); }

  lorvan::FakeClock clock_;
};

TEST_F(PluginCrashBrowserTest, TheClassRoomHearsOfTheWhiteboardsEnd) {
  my_runner* runner = my_runner::GetInstance(true);
  ASSERT_NE(runner, nullptr);
  RootWindowConfig config;
  config.with_controls = false;
  config.url = server_.url("/class.html");
  CefRefPtr<RootWindow> root = context_->manager->CreateRootWindow(config);
  ASSERT_TRUE(RunUntil([&] {
    base::AutoLock hold(my_runner::m_Runner_lock);
    return root->GetBrowser() && engine_.Saw("Hello") && runner->frame();
  }));
  CefRefPtr<CefBrowser> browser = root->GetBrowser();
  CefRefPtr<CefFrame> page = browser->GetMainFrame();

  // Killed: the page gets the event once.
  pid_t first = RunningPlugin(browser);
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return Reports() == 1; })) << engine_.All();
  EXPECT_TRUE(engine_.Saw("\"event\":\"WBPluginCrashed\",\"code\":0"))
      << engine_.All();

  // A new element starts a new process; its crash within ten seconds of the
  // last one is not reported, and it restarts the quiet period.
  page->ExecuteJavaScript("add()", "", 0);
  pid_t second = RunningPlugin(browser);
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  clock_.Advance(9999);
  page->ExecuteJavaScript(
      "document.querySelectorAll('embed')[1].postMessage({cmd:'crash'})", "",
      0);
  Settle(browser);
  EXPECT_EQ(Reports(), 1) << engine_.All();

  // Ten seconds after that one: reported again.
  page->ExecuteJavaScript("add()", "", 0);
  pid_t third = RunningPlugin(browser);
  ASSERT_GT(third, 0);
  clock_.Advance(10000);
  ASSERT_EQ(kill(third, SIGKILL), 0);
  Settle(browser);
  EXPECT_EQ(Reports(), 2) << engine_.All();
}

}  // namespace
}  // namespace client
