// The class-room window's tables on a fake native window: show modes, the
// close decision, compact sizes and focus reports.
#include "host/browser/window/root_window_linux.h"

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/testing/fake_browser.h"
#include "host/browser/testing/fake_engine.h"
#include "host/browser/testing/fake_native_window.h"
#include "host/browser/window/browser_window_std.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

using testing::FakeBrowser;
using testing::FakeFrame;
using Calls = std::vector<std::string>;

// Runs RootWindowLinux against fakes: a fake engine in place of the browser engine and a
// FakeNativeWindow that records calls and holds plain state fields. The threads, message loop and
// engine are shared by the whole suite, while each test gets its own RootWindowManager. Tests open
// windows through Open(), set the fake's state or play the engine's callbacks by hand, then
// compare the recorded calls. The bridge is reached through a static accessor rather than the
// fixture, so it has to be destroyed between tests or its class state would carry over.
class RootWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cef_runtime::StartThreads();
    loop_ = new MainMessageLoopStd();
    engine_ = new testing::FakeEngine();
    engine_factory_ = new testing::ScopedFakeEngine(engine_);
    // From here on, a window created through the factory is a fake, so this has to be set before
    // the first Open().
    SetNativeWindowFactoryForTesting(
        [] { return std::make_unique<FakeNativeWindow>(); });
  }
  static void TearDownTestSuite() {
    SetNativeWindowFactoryForTesting(nullptr);
    // Teardown undoes the set-up in reverse: the scoped factory was built on engine_ and goes
    // before it, and the threads stop last, once the loop is gone.
    delete engine_factory_;
    delete engine_;
    delete loop_;
    cef_runtime::StopThreads();
  }
  void SetUp() override {
    manager_ = std::make_unique<RootWindowManager>(false);
  }
  void TearDown() override {
    // The bridge goes first, then the loop runs whatever the test left queued while the manager
    // still exists. Freeing the manager earlier would let those tasks run without it.
    DestroyBridge();
    CefDoMessageLoopWork();
    manager_.reset();
  }

  // A window whose browser exists (as the framework would report it).
  CefRefPtr<RootWindowLinux> Open(bool with_controls,
                                  CefRefPtr<FakeBrowser> browser = nullptr) {
    RootWindowConfig config;
    config.with_controls = with_controls;
    config.url = "https://class.example/";
    CefRefPtr<RootWindow> window = manager_->CreateRootWindow(config);
    auto* root = static_cast<RootWindowLinux*>(window.get());
    // Without a browser the window stays in the state between its creation and the engine's
    // report, which the early-close and off-screen cases depend on.
    if (browser) {
      auto* std_window = static_cast<BrowserWindowStd*>(root->browser_window());
      // Plays the engine's report by hand. The cast above holds because config leaves with_osr at
      // its default, so the browser window is the standard kind.
      std_window->client_handler()->OnAfterCreated(browser.get());
    }
    // The newest instance belongs to the window just created. A second Open() moves fake_ on, so a
    // test that needs the earlier window has to keep its own pointer.
    fake_ = FakeNativeWindow::Instances().back();
    // Drops the calls made while the window was being created, so tests see only what they cause
    // themselves.
    fake_->calls.clear();
    return root;
  }

  static my_runner* Bridge() { return my_runner::GetInstance(true); }
  static void DestroyBridge() { testing::DestroyBridge(); }

  static MainMessageLoopStd* loop_;
  static testing::FakeEngine* engine_;
  static testing::ScopedFakeEngine* engine_factory_;
  std::unique_ptr<RootWindowManager> manager_;
  // Not owned: the root window holds the native window in a unique_ptr, so this pointer is stale
  // once that window has been destroyed.
  FakeNativeWindow* fake_ = nullptr;
};

MainMessageLoopStd* RootWindowTest::loop_ = nullptr;
testing::FakeEngine* RootWindowTest::engine_ = nullptr;
testing::ScopedFakeEngine* RootWindowTest::engine_factory_ = nullptr;

TEST_F(RootWindowTest, NewWindowHasTheFixedTitleAndDefaultSizeCentred) {
  for (bool controls : {false, true}) {
    CefRefPtr<RootWindowLinux> root = Open(controls);
    EXPECT_EQ(fake_->title, "Lorvan 8.8.9.1019.2");
    EXPECT_TRUE(fake_->visible);
    EXPECT_EQ(fake_->frame.width, 800);
    // The controls bar is added to the content height: 600 + 32 = 632.
    EXPECT_EQ(fake_->frame.height, controls ? 632 : 600);
    // The fake screen is 1920 wide, so a centred 800 wide window starts at x = 560.
    EXPECT_EQ(fake_->frame.x, (1920 - 800) / 2);
    root->OnSetTitle("ignored?");  // the handler never forwards titles
    root->Close(true);
  }
}

// Each row gives the window's state, the requested mode and the exact calls expected, in order.
// "zoom" is a toggle: it maximises an unzoomed window and restores a zoomed one. So a zoomed
// window asked to minimise gets "zoom" and then "miniaturize", while ShowNormal leaves a visible
// zoomed window as it is. The unknown mode 7 merely brings a hidden window to the front.
TEST_F(RootWindowTest, ShowModes) {
  struct Case {
    bool visible, minimized, zoomed;
    int mode;
    Calls calls;
  } cases[] = {
      {true, false, true, RootWindow::ShowNormal, {}},
      {true, false, true, RootWindow::ShowMaximized, {}},
      {false, true, false, RootWindow::ShowMinimized, {}},
      {true, false, false, RootWindow::ShowMaximized, {"zoom"}},
      {false, false, false, RootWindow::ShowNoActivate, {"front"}},
      {false, false, false, 7, {"front"}},
      {false, false, false, RootWindow::ShowMaximized, {"front", "zoom"}},
      {false, true, false, RootWindow::ShowNormal, {"deminiaturize", "front"}},
      {true, false, true, RootWindow::ShowMinimized, {"zoom", "miniaturize"}},
      {true, false, true, RootWindow::ShowNoActivate, {"zoom"}},
  };
  CefRefPtr<RootWindowLinux> root = Open(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.visible << c.minimized << c.zoomed << " mode " << c.mode);
    // All rows share one window, so the full state is overwritten and the calls cleared before
    // each; otherwise a row would start from what the last one left.
    fake_->visible = c.visible;
    fake_->minimized = c.minimized;
    fake_->zoomed = c.zoomed;
    fake_->calls.clear();
    root->Show(c.mode);
    EXPECT_EQ(fake_->calls, c.calls);
  }
  root->Close(true);
}

TEST_F(RootWindowTest, FullscreenMinimiseAndHide) {
  CefRefPtr<RootWindowLinux> root = Open(false);
  // The native call only flips the state, so it must be made just when the current and wanted
  // states differ; an extra call would undo the request.
  struct Case {
    bool fullscreen, wanted;
    Calls calls;
  } toggles[] = {{true, true, {}},
                 {false, false, {}},
                 {false, true, {"fullscreen"}},
                 {true, false, {"fullscreen"}}};
  for (const Case& c : toggles) {
    fake_->fullscreen = c.fullscreen;
    fake_->calls.clear();
    root->ToggleFullscreen(c.wanted);
    EXPECT_EQ(fake_->calls, c.calls) << c.fullscreen << c.wanted;
  }
  // An already minimised window is left alone, a zoomed one is restored first, and a hidden one is
  // brought to the front before it is minimised.
  struct Minimise {
    bool visible, minimized, zoomed;
    Calls calls;
  } minimises[] = {{true, true, false, {}},
                   {true, false, true, {"zoom", "miniaturize"}},
                   {false, false, false, {"front", "miniaturize"}}};
  for (const Minimise& c : minimises) {
    fake_->visible = c.visible;
    fake_->minimized = c.minimized;
    fake_->zoomed = c.zoomed;
    fake_->calls.clear();
    root->SetMinimize();
    EXPECT_EQ(fake_->calls, c.calls);
  }
  // Hiding a minimised window restores it first and only then orders it out.
  fake_->minimized = true;
  fake_->calls.clear();
  root->Hide();
  EXPECT_EQ(fake_->calls, (Calls{"deminiaturize", "out"}));
  root->Close(true);
}

TEST_F(RootWindowTest, CloseDecision) {
  const std::string page = "https://lorvan.internal/class";
  // The inputs are the bridge's state, the page's address and the force flag. The outcomes are a
  // Shutdown event to the page, a close request to the browser, or the native window going at
  // once; each row expects just one of them. Force does not override a class, but after the class
  // it skips asking the browser. With no page bound there is nobody to tell, so the browser is
  // asked even though the class flag is set.
  struct Case {
    const char* name;
    bool bridge;
    bool frame;
    bool in_class;
    bool quitting;
    std::string address;
    bool force;
    bool shutdown_event;
    bool asks_browser_to_close;
    bool closes_now;
  } cases[] = {
      {"in class", true, true, true, false, page, false, true, false, false},
      {"in class, forced", true, true, true, false, page, true, true, false,
       false},
      {"in class before any query", true, false, true, false, page, false,
       false, true, false},
      {"quitting", true, true, true, true, page, false, false, true, false},
      {"after the class", true, true, false, false, page, false, false, true,
       false},
      {"after the class, forced", true, true, false, false, page, true, false,
       false, true},
      {"developer tools", true, true, true, false,
       "devtools://devtools/devtools_app.html", false, false, true, false},
      {"room access", true, true, true, false,
       "http://www.tessavo.com/web/room_elevator/access?t=pqlvnrkbsoeywfa"
       "&log=info",
       false, false, true, false},
      {"no bridge", false, false, false, false, page, false, false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh bridge: a class flag, bound page or quit left by the previous row
    // would change the decision.
    DestroyBridge();
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(1, page);
    CefRefPtr<FakeFrame> frame = new FakeFrame(5, true, page);
    if (c.bridge)
      Bridge()->SetEnterClass(c.in_class);
    // The window's browser becomes the page browser.
    CefRefPtr<RootWindowLinux> root = Open(false, browser);
    if (c.bridge && c.frame) {
      ASSERT_TRUE(testing::BindPage(browser.get(), frame.get()));
    }
    if (c.quitting)
      Bridge()->QuitApp();
    // Close decides by the address last reported here, not by the browser's own URL, which stays
    // at page in every row. That is how the developer tools and room access rows differ.
    root->OnSetAddress(c.address);
    FakeNativeWindow* fake = fake_;
    root->Close(c.force);
    EXPECT_EQ(frame->scripts.size(), c.shutdown_event ? 1u : 0u);
    if (c.shutdown_event) {
      // The text is compared exactly, including the newline before the closing parenthesis.
      EXPECT_EQ(frame->scripts[0],
                "onCefCallback({\"funcName\":\"Shutdown\",\"params\":"
                "{\"code\":0}}\n)");
      EXPECT_EQ(frame->script_urls[0], page);
    }
    // Comparing whole vectors checks the number of requests as well as the flag: exactly one
    // unforced request, or none.
    EXPECT_EQ(browser->close_requests, c.asks_browser_to_close
                                           ? std::vector<bool>{false}
                                           : std::vector<bool>{});
    EXPECT_EQ(root->native_window() == nullptr, c.closes_now);
    // When the window closes at once the fake is destroyed with it, so its closed flag may be read
    // only in the other rows.
    if (!c.closes_now) {
      EXPECT_FALSE(fake->closed);
    }
    // Every attempt during a class tells the page again.
    if (c.shutdown_event) {
      root->Close(c.force);
      EXPECT_EQ(frame->scripts.size(), 2u);
    }
    // Asking with false can return null, as in the row without a bridge. The class flag has to be
    // cleared first, since even the forced close below is refused during a class.
    if (my_runner* runner = my_runner::GetInstance(false))
      runner->SetEnterClass(false);
    root->Close(true);
    EXPECT_EQ(root->native_window(), nullptr);
  }
}

TEST_F(RootWindowTest, ClosingTheBrowserEndsTheWindow) {
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(4);
  CefRefPtr<RootWindowLinux> root = Open(false, browser);
  ASSERT_EQ(manager_->root_window_count(), 1u);
  root->Close(false);
  EXPECT_EQ(browser->close_requests, std::vector<bool>{false});
  auto* std_window = static_cast<BrowserWindowStd*>(root->browser_window());
  // Taken before OnBeforeClose, because browser_window() is null afterwards.
  CefRefPtr<ClientHandler> handler = std_window->client_handler();
  // Returning false lets the engine go on with the close; OnBeforeClose then ends both the browser
  // and the native window. root keeps the object alive, so its flags can still be read after the
  // manager has dropped it.
  EXPECT_FALSE(handler->DoClose(browser.get()));
  handler->OnBeforeClose(browser.get());
  EXPECT_TRUE(root->browser_destroyed());
  EXPECT_TRUE(root->window_destroyed());
  EXPECT_EQ(root->browser_window(), nullptr);
  EXPECT_EQ(manager_->root_window_count(), 0u);
}

// A window closed before its browser arrived (a quit or a signal early in
// start-up) closes the browser once it comes, and then goes.
TEST_F(RootWindowTest, ClosedBeforeItsBrowserCameTheBrowserGoesToo) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    CefRefPtr<RootWindowLinux> root = Open(false);
    root->Close(force);
    EXPECT_TRUE(root->window_destroyed());
    // The native window is gone, but the manager keeps counting the root window until its browser
    // has also come and gone.
    ASSERT_EQ(manager_->root_window_count(), 1u);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(6);
    auto* std_window = static_cast<BrowserWindowStd*>(root->browser_window());
    CefRefPtr<ClientHandler> handler = std_window->client_handler();
    handler->OnAfterCreated(browser.get());
    // The late browser is closed with force whichever way the window itself was closed.
    EXPECT_EQ(browser->close_requests, std::vector<bool>{true});
    handler->OnBeforeClose(browser.get());
    EXPECT_EQ(manager_->root_window_count(), 0u);
  }
}

TEST_F(RootWindowTest, CompactMode) {
  for (bool controls : {false, true}) {
    SCOPED_TRACE(controls);
    CefRefPtr<RootWindowLinux> root = Open(controls);
    fake_->fullscreen = true;
    root->NotifyWindowChange(true);
    // Entering compact mode leaves full screen before the small frame applies.
    EXPECT_FALSE(fake_->fullscreen);
    EXPECT_EQ(fake_->frame.width, 300);
    // 400 for the content, plus 32 when the controls bar is shown.
    EXPECT_EQ(fake_->frame.height, controls ? 432 : 400);
    EXPECT_FALSE(fake_->title_visible);
    EXPECT_EQ(fake_->buttons_enabled, controls);
    Calls once = fake_->calls;
    root->NotifyWindowChange(true);
    // A repeated request for the current mode makes no native calls.
    EXPECT_EQ(fake_->calls, once);
    fake_->UserResize(CefSize(900, 700));
    // Without controls the compact size is fixed and a resize to 900x700 falls back to 300x400;
    // with controls the user's size is kept.
    EXPECT_EQ(fake_->frame.width, controls ? 900 : 300);
    EXPECT_EQ(fake_->frame.height, controls ? 700 : 400);

    fake_->calls.clear();
    root->NotifyWindowChange(false);
    EXPECT_TRUE(fake_->title_visible);
    EXPECT_TRUE(fake_->buttons_enabled);
    // Leaving compact mode zooms the window instead of restoring its earlier size, and lifts the
    // resize limit.
    EXPECT_TRUE(fake_->zoomed);
    fake_->UserResize(CefSize(900, 700));
    EXPECT_EQ(fake_->frame.width, 900);
    fake_->calls.clear();
    root->NotifyWindowChange(false);
    EXPECT_TRUE(fake_->calls.empty());
    root->Close(true);
  }
}

TEST_F(RootWindowTest, FocusChangesAreReportedOnlyDuringAClass) {
  CefRefPtr<FakeBrowser> page = new FakeBrowser(1);
  CefRefPtr<FakeFrame> frame =
      new FakeFrame(5, true, "https://lorvan.internal/class");
  ASSERT_TRUE(testing::BindPage(page.get(), frame.get()));
  CefRefPtr<RootWindowLinux> root = Open(false);
  fake_->BecomeKey();
  fake_->ResignKey();
  // Reports are queued rather than sent at once, so the loop has to run before the absence of
  // scripts proves anything.
  CefDoMessageLoopWork();
  EXPECT_TRUE(frame->scripts.empty());
  // The manager learns of the active window even outside a class; only the report to the page
  // depends on the class.
  EXPECT_EQ(manager_->active_root_window().get(), root.get());

  my_runner::GetInstance(false)->SetEnterClass(true);
  fake_->ResignKey();
  fake_->BecomeKey();
  CefDoMessageLoopWork();
  // The report looks the bridge up when it runs.
  fake_->ResignKey();
  // The third report is still queued when the bridge goes, so it is dropped and the count stays at
  // 2.
  DestroyBridge();
  CefDoMessageLoopWork();
  ASSERT_EQ(frame->scripts.size(), 2u);
  // Losing focus is reported as code 1 and gaining it as code 0, in the order they happened.
  EXPECT_EQ(frame->scripts[0],
            "onCefCallback({\"funcName\":\"ForeClientReport\",\"params\":"
            "{\"code\":1}}\n)");
  EXPECT_EQ(frame->scripts[1],
            "onCefCallback({\"funcName\":\"ForeClientReport\",\"params\":"
            "{\"code\":0}}\n)");
  root->Close(true);
}

TEST_F(RootWindowTest, LoadingStateDrivesTheControls) {
  CefRefPtr<RootWindowLinux> root = Open(true);
  // The arguments are loading, can go back and can go forward. Stop follows the loading flag and
  // reload is its opposite, so one of the two is enabled at a time.
  root->OnSetLoadingState(true, false, true);
  EXPECT_TRUE(root->controls().url_enabled);
  EXPECT_TRUE(root->controls().stop_enabled);
  EXPECT_FALSE(root->controls().reload_enabled);
  EXPECT_FALSE(root->controls().back_enabled);
  EXPECT_TRUE(root->controls().forward_enabled);
  root->OnSetLoadingState(false, true, false);
  EXPECT_FALSE(root->controls().stop_enabled);
  EXPECT_TRUE(root->controls().reload_enabled);
  root->OnSetAddress("https://x.example/");
  EXPECT_EQ(root->controls().url_text, "https://x.example/");
  root->Close(true);
}

TEST_F(RootWindowTest, OnlyTheFirstBrowserBecomesThePageBrowser) {
  // The bridge has to exist before the first window opens, so that it can take that window's
  // browser as the page browser.
  my_runner* runner = Bridge();
  CefRefPtr<FakeBrowser> first = new FakeBrowser(1);
  CefRefPtr<FakeBrowser> later = new FakeBrowser(2);
  CefRefPtr<RootWindowLinux> page = Open(false, first);
  CefRefPtr<RootWindowLinux> tools = Open(false, later);
  {
    // The lock is held just for reading the bridge's browser, and the scope releases it before the
    // windows are used and closed.
    base::AutoLock hold(my_runner::m_Runner_lock);
    ASSERT_TRUE(runner->browser());
    EXPECT_EQ(runner->browser()->GetIdentifier(), 1);
  }
  EXPECT_EQ(page->GetBrowser()->GetIdentifier(), 1);
  EXPECT_EQ(tools->GetBrowser()->GetIdentifier(), 2);
  page->Close(true);
  tools->Close(true);
}

TEST_F(RootWindowTest, OffScreenRenderingWithoutADisplayIsRefusedClearly) {
  // Both variables are unset for this test, so neither X11 nor Wayland offers a display.
  lorvan::ScopedEnv no_display("DISPLAY", nullptr);
  lorvan::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  RootWindowConfig config;
  config.with_osr = true;
  ::testing::internal::CaptureStderr();
  CefRefPtr<RootWindow> window = manager_->CreateRootWindow(config);
  std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("off-screen rendering"), std::string::npos) << error;
  EXPECT_FALSE(window->GetBrowser());
  // The refused window is still counted here, because its removal waits for the message loop.
  EXPECT_EQ(manager_->root_window_count(), 1u);
  // The window without a browser counts as gone.
  CefDoMessageLoopWork();
  EXPECT_EQ(manager_->root_window_count(), 0u);
}

}  // namespace
}  // namespace client
