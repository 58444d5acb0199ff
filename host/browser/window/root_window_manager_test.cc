// The root window manager with class-room windows on fake native windows.
#include "host/browser/window/root_window_manager.h"

#include <gtest/gtest.h>

#include "host/browser/testing/fake_browser.h"
#include "host/browser/testing/fake_native_window.h"
#include "host/browser/window/browser_window_std.h"
#include "host/browser/window/root_window_linux.h"
#include "host/shared/main_context.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

using testing::FakeBrowser;
using testing::FakeExtension;

// A main-thread loop that counts its quits.
class CountingLoop : public MainMessageLoop {
 public:
  int Run() override { return 0; }
  void Quit() override { ++quits; }
  // Tasks go to the CEF UI queue, so they wait until a test calls CefDoMessageLoopWork. That is
  // what lets a test look at the state before and after a posted clean-up.
  void PostTask(CefRefPtr<CefTask> task) override { CefPostTask(TID_UI, task); }
  // The UI thread plays the main thread, so manager calls made by the tests run in place and are
  // not reposted.
  bool RunsTasksOnCurrentThread() const override {
    return CefCurrentlyOn(TID_UI);
  }
  int quits = 0;
};

class TestMainContext : public MainContext {
 public:
  std::string GetConsoleLogPath() override { return ""; }
  std::string GetDownloadPath(const std::string&) override { return ""; }
  std::string GetAppWorkingDirectory() override { return ""; }
  std::string GetMainURL() override { return "https://class.example/"; }
  cef_color_t GetBackgroundColor() override { return 0; }
  // False here is what the casts in Handler rely on: they expect the native Linux window, not a
  // Views one.
  bool UseViews() override { return false; }
  bool UseWindowlessRendering() override { return false; }
  bool TouchEventsEnabled() override { return false; }
  void PopulateSettings(CefSettings*) override {}
  void PopulateBrowserSettings(CefBrowserSettings*) override {}
  void PopulateOsrSettings(OsrRendererSettings*) override {}
  RootWindowManager* GetRootWindowManager() override { return manager; }
  // Not owned. Make points it at the current manager and TearDown clears it.
  RootWindowManager* manager = nullptr;
};

class RootWindowManagerTest : public ::testing::Test {
 protected:
  // Threads and the fake window factory are set up once for the suite; each test makes its own
  // manager.
  static void SetUpTestSuite() {
    cef_runtime::StartThreads();
    SetNativeWindowFactoryForTesting(
        [] { return std::make_unique<FakeNativeWindow>(); });
  }
  static void TearDownTestSuite() {
    SetNativeWindowFactoryForTesting(nullptr);
    cef_runtime::StopThreads();
  }
  void Make(bool terminate) {
    manager_ = std::make_unique<RootWindowManager>(terminate);
    context_.manager = manager_.get();
  }
  void TearDown() override {
    // Pending tasks hold a bare pointer to the manager, so they have to run while it still exists.
    // The context's pointer is cleared next, before the manager is destroyed.
    CefDoMessageLoopWork();
    context_.manager = nullptr;
    manager_.reset();
  }

  // A window whose browser has been created.
  CefRefPtr<RootWindow> Open(CefRefPtr<FakeBrowser> browser,
                             bool extension = false) {
    RootWindowConfig config;
    config.with_extension = extension;
    CefRefPtr<RootWindow> window = manager_->CreateRootWindow(config);
    // No real browser starts here, so its creation is reported by hand. This gives the window its
    // browser and, for the active window, sets the manager's active browser.
    Handler(window)->OnAfterCreated(browser.get());
    return window;
  }
  // The casts are unchecked. They hold because the context turns off Views and windowless
  // rendering and Open asks for neither.
  static CefRefPtr<ClientHandler> Handler(CefRefPtr<RootWindow> window) {
    auto* root = static_cast<RootWindowLinux*>(window.get());
    return static_cast<BrowserWindowStd*>(root->browser_window())
        ->client_handler();
  }
  // Plays the two callbacks in CEF's order: DoClose, then OnBeforeClose. The handler is held in a
  // local because the window may let go of it on the way.
  static void BrowserCloses(CefRefPtr<RootWindow> window,
                            CefRefPtr<FakeBrowser> browser) {
    CefRefPtr<ClientHandler> handler = Handler(window);
    handler->DoClose(browser.get());
    handler->OnBeforeClose(browser.get());
  }

  // Declared before manager_, so the loop and the context outlive the manager when the fixture is
  // destroyed.
  CountingLoop loop_;
  TestMainContext context_;
  std::unique_ptr<RootWindowManager> manager_;
};

TEST_F(RootWindowManagerTest, ClosingEveryWindowQuitsTheLoopOnce) {
  for (bool terminate : {true, false}) {
    SCOPED_TRACE(terminate);
    Make(terminate);
    // Both passes use the same loop, so the count starts again for each.
    loop_.quits = 0;
    manager_->CloseAllWindows(false);  // none: nothing happens
    std::vector<CefRefPtr<FakeBrowser>> browsers = {
        new FakeBrowser(1), new FakeBrowser(2), new FakeBrowser(3)};
    std::vector<CefRefPtr<RootWindow>> windows;
    for (auto& b : browsers)
      windows.push_back(Open(b));
    EXPECT_EQ(manager_->root_window_count(), 3u);
    // The first window became active because it was alone in the set. The later two sent no
    // activation, so it stays active.
    EXPECT_EQ(manager_->active_root_window().get(), windows[0].get());
    EXPECT_EQ(manager_->GetActiveBrowser().get(),
              static_cast<CefBrowser*>(browsers[0].get()));
    EXPECT_EQ(manager_->GetWindowForBrowser(2).get(), windows[1].get());
    EXPECT_FALSE(manager_->GetWindowForBrowser(99));

    // Without force each browser is asked once and nothing has closed yet; the windows leave the
    // set only as BrowserCloses runs for each.
    manager_->CloseAllWindows(false);
    for (auto& b : browsers)
      EXPECT_EQ(b->close_requests, std::vector<bool>{false});
    for (size_t i = 0; i < windows.size(); ++i)
      BrowserCloses(windows[i], browsers[i]);
    EXPECT_EQ(manager_->root_window_count(), 0u);
    EXPECT_FALSE(manager_->GetActiveBrowser());
    // The clean-up is posted, not run inside the last window's end.
    EXPECT_EQ(loop_.quits, 0);
    CefDoMessageLoopWork();
    // The same three windows close in both passes; the posted quit comes only with terminate,
    // giving 1 and then 0.
    EXPECT_EQ(loop_.quits, terminate ? 1 : 0);
  }
}

TEST_F(RootWindowManagerTest, ForcedCloseAllClosesEveryWindow) {
  Make(false);
  CefRefPtr<FakeBrowser> a = new FakeBrowser(1), b = new FakeBrowser(2);
  CefRefPtr<RootWindow> wa = Open(a), wb = Open(b);
  manager_->CloseAllWindows(true);
  // Force destroys the native windows at once, without waiting for the browsers.
  EXPECT_EQ(static_cast<RootWindowLinux*>(wa.get())->native_window(), nullptr);
  EXPECT_EQ(static_cast<RootWindowLinux*>(wb.get())->native_window(), nullptr);
  // Each window counts as gone once its browser has closed too.
  EXPECT_EQ(manager_->root_window_count(), 2u);
  BrowserCloses(wa, a);
  BrowserCloses(wb, b);
  EXPECT_EQ(manager_->root_window_count(), 0u);
}

TEST_F(RootWindowManagerTest, PluginLoadPolicy) {
  Make(false);
  // The window argument is not used for the shared context, so null is enough. Asking twice has to
  // give the same context.
  CefRefPtr<CefRequestContext> context = manager_->GetRequestContext(nullptr);
  ASSERT_TRUE(context);
  EXPECT_EQ(manager_->GetRequestContext(nullptr).get(), context.get());
  CefRefPtr<CefRequestContextHandler> handler = context->GetHandler();
  ASSERT_TRUE(handler);
  // The answer is true only where the policy really changes: the known type goes from BLOCK or
  // DISABLE to ALLOW. If it was already ALLOW the answer is false with the result unchanged. The
  // shorter "application/x-zorplayer" shows that a prefix does not match.
  struct Case {
    std::string mime;
    cef_plugin_policy_t proposed;
    bool answer;
    cef_plugin_policy_t result;
  } cases[] = {
      {"application/x-zorplayerplugin", PLUGIN_POLICY_BLOCK, true,
       PLUGIN_POLICY_ALLOW},
      {"application/x-zorplayerplugin", PLUGIN_POLICY_DISABLE, true,
       PLUGIN_POLICY_ALLOW},
      {"application/x-zorplayerplugin", PLUGIN_POLICY_ALLOW, false,
       PLUGIN_POLICY_ALLOW},
      {"application/x-zorplayer", PLUGIN_POLICY_BLOCK, false,
       PLUGIN_POLICY_BLOCK},
      {"application/x-ppapi-board", PLUGIN_POLICY_BLOCK, false,
       PLUGIN_POLICY_BLOCK},
  };
  for (const Case& c : cases) {
    cef_plugin_policy_t policy = c.proposed;
    EXPECT_EQ(
        handler->OnBeforePluginLoad(c.mime, "", true, "", nullptr, &policy),
        c.answer)
        << c.mime << " " << c.proposed;
    EXPECT_EQ(policy, c.result);
  }
}

TEST_F(RootWindowManagerTest, ExtensionWindowsOncePerExtensionWithAPage) {
  Make(false);
  CefRefPtr<FakeBrowser> page = new FakeBrowser(1);
  CefRefPtr<RootWindow> main_window = Open(page);
  ASSERT_EQ(manager_->root_window_count(), 1u);

  // An empty page gives an empty URL, so AddExtension returns before storing or announcing it.
  manager_->AddExtension(new FakeExtension("nopage", ""));
  EXPECT_EQ(manager_->root_window_count(), 1u);

  // The main window hears of the new extension and asks for a window, taking the count from 1 to
  // 2. The repeat below is a different object with the same identifier, which shows that identity
  // goes by identifier.
  CefRefPtr<FakeExtension> extension = new FakeExtension("abc", "popup.html");
  manager_->AddExtension(extension);
  ASSERT_EQ(manager_->root_window_count(), 2u);
  // The same extension again is ignored.
  manager_->AddExtension(new FakeExtension("abc", "popup.html"));
  EXPECT_EQ(manager_->root_window_count(), 2u);

  // The extension window is created hidden and not activated.
  EXPECT_EQ(manager_->active_root_window().get(), main_window.get());
}

TEST_F(RootWindowManagerTest, LinksForNewTabsOpenNewWindows) {
  Make(false);
  CefRefPtr<FakeBrowser> page = new FakeBrowser(1);
  CefRefPtr<RootWindow> main_window = Open(page);
  CefRefPtr<ClientHandler> handler = Handler(main_window);
  // Only the two tab dispositions are taken over and opened as root windows. For the rest the
  // handler answers false and the number of windows stays as it was.
  struct Case {
    cef_window_open_disposition_t disposition;
    bool opens;
  } cases[] = {{WOD_NEW_FOREGROUND_TAB, true},
               {WOD_NEW_BACKGROUND_TAB, true},
               {WOD_CURRENT_TAB, false},
               {WOD_NEW_POPUP, false},
               {WOD_NEW_WINDOW, false}};
  // Running total: 1 at first, 2 and 3 after the two tab cases, then steady at 3.
  size_t windows = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(
        handler->OnOpenURLFromTab(page.get(), page->main(),
                                  "https://link.example/", c.disposition, true),
        c.opens)
        << c.disposition;
    if (c.opens)
      ++windows;
    EXPECT_EQ(manager_->root_window_count(), windows);
  }
  // The new window has the controls bar: its frame is 32 higher.
  FakeNativeWindow* opened = FakeNativeWindow::Instances().back();
  // 600 for the page plus 32 for the bar gives 632.
  EXPECT_EQ(opened->frame.height, 632);
  // The link went to the new windows; the page it was clicked in loaded nothing.
  EXPECT_TRUE(page->main()->loaded.empty());
}

TEST_F(RootWindowManagerTest, DeveloperToolsLeaveNoEmptyWindowBehind) {
  Make(false);
  CefRefPtr<FakeBrowser> page = new FakeBrowser(1);
  CefRefPtr<RootWindow> main_window = Open(page);
  CefRefPtr<ClientHandler> handler = Handler(main_window);
  // A popup window is made to hold the tools before the browser is asked for them.
  handler->ShowDevTools(page.get(), CefPoint(10, 20));
  EXPECT_EQ(page->devtools_requests, 1);
  // This browser cannot show them: the popup window made for them is gone.
  EXPECT_EQ(manager_->root_window_count(), 1u);
  // Making and dropping that popup must not disturb which window is active.
  EXPECT_EQ(manager_->active_root_window().get(), main_window.get());
}

}  // namespace
}  // namespace client
