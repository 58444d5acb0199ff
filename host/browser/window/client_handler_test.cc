// The client handler's policies against stand-in browsers and frames.
#include "host/browser/window/client_handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/clock.h"
#include "base/testing/scoped_env.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/testing/fake_browser.h"
#include "host/browser/testing/fake_engine.h"
#include "host/browser/window/client_handler_std.h"
#include "host/browser/window/resource_util.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/runtime/cef_command_line.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

using testing::FakeBrowser;
using testing::FakeFrame;
using testing::FakeMenuModel;
using testing::FakeMenuParams;
using testing::FakeRequest;

// Logs calls as strings in the order they arrive, so a test can compare a whole sequence at once.
// Title, fullscreen, resize, loading-state and drag-region calls leave no entry, so the expected
// lists need not mention them.
class RecordingDelegate : public ClientHandler::Delegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser> b) override {
    events.push_back("created");
  }
  void OnBrowserClosing(CefRefPtr<CefBrowser> b) override {
    events.push_back("closing");
  }
  // The lookup with false does not create a bridge, so the entry tells whether the bridge still
  // existed when the delegate heard of the close.
  void OnBrowserClosed(CefRefPtr<CefBrowser> b) override {
    events.push_back(my_runner::GetInstance(false) ? "closed, bridge alive"
                                                   : "closed, bridge gone");
  }
  void OnSetAddress(const std::string& url) override {
    events.push_back("address " + url);
  }
  void OnSetTitle(const std::string& title) override {}
  void OnSetFullscreen(bool fullscreen) override {}
  void OnAutoResize(const CefSize& size) override {}
  void OnSetLoadingState(bool, bool, bool) override {}
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
  void OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) override {
    events.push_back("menu");
  }
  std::vector<std::string> events;
};

// Says no more than that a certificate is present: asking it for subject or issuer gives null.
class FakeCertificate : public CefX509Certificate {
 public:
  CefRefPtr<CefCertPrincipal> GetSubject() override { return nullptr; }
  CefRefPtr<CefCertPrincipal> GetIssuer() override { return nullptr; }

 private:
  IMPLEMENT_REFCOUNTING(FakeCertificate);
};

class FakeSSLInfo : public CefSSLInfo {
 public:
  // With false, GetX509Certificate returns null, which stands for an error that arrives without
  // its certificate.
  explicit FakeSSLInfo(bool with_certificate)
      : certificate_(with_certificate ? new FakeCertificate() : nullptr) {}
  cef_cert_status_t GetCertStatus() override { return 0; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override {
    return certificate_;
  }

 private:
  CefRefPtr<CefX509Certificate> certificate_;
  IMPLEMENT_REFCOUNTING(FakeSSLInfo);
};

// A Cancel is recorded as false, just like Continue(false), so a test sees the answer and not how
// it was given. An empty list means that the callback was never answered.
class RecordingCallback : public CefRequestCallback {
 public:
  void Continue(bool allow) override { answers.push_back(allow); }
  void Cancel() override { answers.push_back(false); }
  std::vector<bool> answers;

 private:
  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// Threads, loop, engine and allowed origin are shared by the suite; handler, delegate and bridge
// belong to one test. A test begins without a bridge, and TearDown destroys the one it made, so no
// page or command line set on it reaches the next test.
class ClientHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Started before the loop and the engine are made and stopped after both are deleted, so
    // neither outlives the threads.
    cef_runtime::StartThreads();
    loop_ = new MainMessageLoopStd();
    engine_ = new testing::FakeEngine();
    engine_factory_ = new testing::ScopedFakeEngine(engine_);
    // The pages whose queries reach the engine.
    origins_ =
        new lorvan::ScopedEnv("LORVAN_ALLOWED_ORIGINS", "https://a.example");
  }
  static void TearDownTestSuite() {
    // The reverse of the setup order: the factory was given the engine's pointer and so goes
    // before the engine.
    delete origins_;
    delete engine_factory_;
    delete engine_;
    delete loop_;
    cef_runtime::StopThreads();
  }
  void SetUp() override {
    // The crash time belongs to the class and not to a handler. Without the reset, a crash in an
    // earlier test could silence the first one of the next.
    ClientHandler::ResetPluginCrashTimeForTesting();
    handler_ = new ClientHandlerStd(&delegate_, "https://class.example/room");
  }
  void TearDown() override {
    DestroyBridge();
    // The fake clocks, and the list the opener's lambda refers to, are locals of the test bodies.
    // They are gone by now, so neither hook may stay set for the next test.
    lorvan::Clock::SetForTesting(nullptr);
    ClientHandler::SetSystemOpenerForTesting(nullptr);
  }

  // Creates the bridge when there is none; GetInstance(false) gives null in that case.
  static my_runner* Bridge() { return my_runner::GetInstance(true); }
  static void DestroyBridge() { testing::DestroyBridge(); }

  static MainMessageLoopStd* loop_;
  static testing::FakeEngine* engine_;
  static testing::ScopedFakeEngine* engine_factory_;
  static lorvan::ScopedEnv* origins_;
  // Declared before handler_ and therefore destroyed after it: the handler was given only a plain
  // pointer to the delegate.
  RecordingDelegate delegate_;
  CefRefPtr<ClientHandler> handler_;
};

MainMessageLoopStd* ClientHandlerTest::loop_ = nullptr;
testing::FakeEngine* ClientHandlerTest::engine_ = nullptr;
testing::ScopedFakeEngine* ClientHandlerTest::engine_factory_ = nullptr;
lorvan::ScopedEnv* ClientHandlerTest::origins_ = nullptr;

// The error page replaces a failed main-frame load, but not an aborted one and not a failure of
// the error page itself, with or without ".html", which would otherwise load itself again and
// again. An unknown scheme is passed over when the frame's own address is the spotify one; "foo:x"
// failing under an https page does show the error page.
TEST_F(ClientHandlerTest, LoadErrorsShowTheInternalErrorPageForTheMainFrame) {
  const std::string error_page = InternalResourceOrigin() + "LorvanError";
  struct Case {
    int code;
    bool main_frame;
    std::string frame_url;
    std::string failed_url;
    bool shows_error_page;
  } cases[] = {
      {ERR_ABORTED, true, "https://a.example/", "https://b.example/", false},
      {ERR_NAME_NOT_RESOLVED, true, "", "https://b.example/", true},
      {ERR_NAME_NOT_RESOLVED, false, "", "https://b.example/", false},
      {ERR_CONNECTION_REFUSED, true, "", "http://127.0.0.1:9/", true},
      {ERR_UNKNOWN_URL_SCHEME, true, "spotify:track:1", "spotify:track:1",
       false},
      {ERR_UNKNOWN_URL_SCHEME, true, "https://a.example/", "foo:x", true},
      // The error page itself is missing: no second attempt.
      {ERR_FILE_NOT_FOUND, true, "", error_page, false},
      {ERR_FILE_NOT_FOUND, true, "", error_page + ".html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.failed_url);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(1);
    browser->main()->set_url(c.frame_url);
    // Made for each row, also when the main frame fails, so that the last check can show that the
    // error page never lands in a subframe.
    CefRefPtr<FakeFrame> sub = new FakeFrame(7, false, c.frame_url);
    CefRefPtr<FakeFrame> frame = c.main_frame ? browser->main() : sub.get();
    handler_->OnLoadError(browser.get(), frame.get(),
                          static_cast<cef_errorcode_t>(c.code), "",
                          c.failed_url);
    // Holds one entry or none. Comparing the whole list also catches a page loaded twice, and for
    // the subframe row it shows that the main page was left in place.
    std::vector<std::string> expected;
    if (c.shows_error_page)
      expected.push_back(error_page);
    EXPECT_EQ(browser->main()->loaded, expected);
    EXPECT_TRUE(sub->loaded.empty());
  }
}

// Returning false makes CEF cancel the request by itself, so the callback must stay unanswered in
// every row, also where the time page is shown.
TEST_F(ClientHandlerTest, CertificateErrorsAreNeverOverridden) {
  // Only a date error that comes with a certificate loads the time page. The same code without a
  // certificate loads nothing, and neither does an authority or name error that has one.
  struct Case {
    int code;
    bool with_certificate;
    bool shows_time_page;
  } cases[] = {
      {ERR_CERT_DATE_INVALID, true, true},
      {ERR_CERT_DATE_INVALID, false, false},
      {ERR_CERT_AUTHORITY_INVALID, true, false},
      {ERR_CERT_COMMON_NAME_INVALID, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(1);
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    EXPECT_FALSE(handler_->OnCertificateError(
        browser.get(), static_cast<cef_errorcode_t>(c.code),
        "https://a.example/", new FakeSSLInfo(c.with_certificate),
        callback.get()));
    EXPECT_TRUE(callback->answers.empty());
    std::vector<std::string> expected;
    if (c.shows_time_page)
      expected.push_back(InternalResourceOrigin() + "SystemTimeError");
    EXPECT_EQ(browser->main()->loaded, expected);
  }
}

// The clock advances add up: the board crashes fall at 0, 5000, 13000, 24000, 54000 and 63999 ms,
// so the gaps between them are 5000, 8000, 11000, 30000 and 9999 ms. Reports follow the gaps of
// 11000 and 30000 but not 9999, which puts the quiet period above 9999 and at most at 11000 ms.
// The first crash has no predecessor and is reported at once.
TEST_F(ClientHandlerTest, WhiteboardCrashesAreReportedAfterAQuietPeriod) {
  lorvan::FakeClock clock;
  lorvan::Clock::SetForTesting(&clock);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(1);
  CefRefPtr<FakeFrame> page = new FakeFrame(5, true, "https://a.example/c");
  // Gives the bridge a frame to run scripts in; a crash without one is dropped, as the next test
  // shows.
  ASSERT_TRUE(testing::BindPage(browser.get(), page.get()));
  // The directory does not decide: the next test has the same library reported from /x/plugins,
  // while the render library from that directory is ignored here.
  const std::string board =
      "/opt/Lorvan.app/Contents/Frameworks/plugins/"
      "libppapi-board.so";
  struct Crash {
    int64_t after_ms;
    std::string path;
    bool reported;
  } crashes[] = {
      {0, board, true},  // the first one after start
      {5000, board, false},
      {8000, board, false},  // each crash restarts the quiet period
      {11000, board, true},
      {20000, "/x/plugins/libppapi-render.so", false},
      {10000, board, true},  // the other plug-in's crash did not count
      {9999, board, false},
  };
  // A running total of the scripts expected in the page. The check in the loop is an ASSERT
  // because one wrong row would put every later total out as well.
  size_t reports = 0;
  for (const Crash& c : crashes) {
    SCOPED_TRACE(c.after_ms);
    clock.Advance(c.after_ms);
    // The browser may be null here: the report reaches the page through the bridge's bound frame,
    // not through this argument.
    handler_->OnPluginCrashed(nullptr, c.path);
    if (c.reported)
      ++reports;
    ASSERT_EQ(page->scripts.size(), reports);
  }
  EXPECT_EQ(page->scripts[0],
            "onCefCallback({\"funcName\":\"WBPluginCrashed\", "
            "\"params\":{\"code\":0, \"data\":\"\"}})");
  EXPECT_EQ(page->script_urls[0], "https://a.example/c");
}

TEST_F(ClientHandlerTest, WhiteboardCrashWithoutPageFrameOrBridgeIsDropped) {
  lorvan::FakeClock clock;
  lorvan::Clock::SetForTesting(&clock);
  const std::string board = "/x/plugins/libppapi-board.so";
  handler_->OnPluginCrashed(nullptr, board);
  // Looking the bridge up never creates it.
  EXPECT_EQ(my_runner::GetInstance(false), nullptr);

  // A page browser, but no query answered yet: no frame to run in.
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(1, "https://a.example/c");
  {
    // Held only around setBrowser; the block ends before the crash is delivered, so the handler
    // does not run under the test's lock.
    base::AutoLock hold(my_runner::m_Runner_lock);
    Bridge()->setBrowser(browser.get());
  }
  // Well past the quiet period, so the absence of a script is due to the missing frame and not to
  // the crash before.
  clock.Advance(20000);
  handler_->OnPluginCrashed(nullptr, board);
  EXPECT_TRUE(browser->main()->scripts.empty());

  // Dropped, not held for a frame that comes later; the next crash after
  // the quiet period runs there.
  ASSERT_TRUE(testing::BindPage(browser.get(), browser->main()));
  EXPECT_TRUE(browser->main()->scripts.empty());
  clock.Advance(20000);
  handler_->OnPluginCrashed(nullptr, board);
  EXPECT_EQ(browser->main()->scripts.size(), 1u);
}

TEST_F(ClientHandlerTest, RendererCrashReloadsTheStartupUrlUnlessItCrashed) {
  struct Case {
    std::string startup_url;
    std::string frame_url;
    bool reloads;
  } cases[] = {
      {"https://class.example/room", "https://other.example/", true},
      {"https://class.example/room", "HTTPS://CLASS.example/Room?x=1", false},
      {"https://class.example/room", "", false},
      {"chrome://crash", "https://other.example/", false},
      {"", "https://other.example/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startup_url + " / " + c.frame_url);
    // A handler of its own for each row, as the startup URL is given at construction. The null
    // delegate shows that the crash path does not depend on one.
    CefRefPtr<ClientHandler> handler =
        new ClientHandlerStd(nullptr, c.startup_url);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(3, c.frame_url);
    handler->OnRenderProcessTerminated(browser.get(), TS_PROCESS_CRASHED);
    std::vector<std::string> expected;
    if (c.reloads)
      expected.push_back(c.startup_url);
    EXPECT_EQ(browser->main()->loaded, expected);
  }
}

TEST_F(ClientHandlerTest, OneRouterPerHandlerWithTheBridgesQueryHandler) {
  // Has to exist before the first OnAfterCreated, where the router takes on the bridge's query
  // handler; the next test shows the count staying 0 otherwise.
  Bridge();
  CefRefPtr<FakeBrowser> first = new FakeBrowser(1);
  CefRefPtr<FakeBrowser> second = new FakeBrowser(2);
  handler_->OnAfterCreated(first.get());
  CefRefPtr<CefMessageRouterBrowserSide> router = handler_->message_router();
  ASSERT_TRUE(router);
  EXPECT_EQ(handler_->message_handler_count(), 1u);
  handler_->OnAfterCreated(second.get());
  // Compares the pointers: the second browser must share the first one's router, and the query
  // handler must not be added again.
  EXPECT_EQ(handler_->message_router().get(), router.get());
  EXPECT_EQ(handler_->message_handler_count(), 1u);
  EXPECT_EQ(handler_->browser_count(), 2);
  // The count drops from 2 to 1 and the router stays; only the close of the last browser, from 1
  // to 0, lets go of the router and the query handler.
  handler_->OnBeforeClose(second.get());
  EXPECT_TRUE(handler_->message_router());
  handler_->OnBeforeClose(first.get());
  EXPECT_FALSE(handler_->message_router());
  EXPECT_EQ(handler_->message_handler_count(), 0u);
  // Neither browser was given to the bridge with setBrowser, so the bridge outlives both closes.
  EXPECT_EQ(delegate_.events, (std::vector<std::string>{
                                  "created", "created", "closed, bridge alive",
                                  "closed, bridge alive"}));
}

// Creating a browser sets up the router in any case, but must not bring a bridge into being as a
// side effect.
TEST_F(ClientHandlerTest, WithoutBridgeTheRouterHasNoQueryHandler) {
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(1);
  handler_->OnAfterCreated(browser.get());
  EXPECT_TRUE(handler_->message_router());
  EXPECT_EQ(handler_->message_handler_count(), 0u);
  EXPECT_EQ(my_runner::GetInstance(false), nullptr);
}

// Both windows use the bridge's query handler, yet the bridge belongs to the browser set with
// setBrowser. Closing the tools browser leaves it alone; closing the page browser destroys it.
TEST_F(ClientHandlerTest, OnlyThePageBrowsersCloseDestroysTheBridge) {
  CefRefPtr<FakeBrowser> page = new FakeBrowser(1);
  CefRefPtr<FakeBrowser> tools = new FakeBrowser(2);
  {
    base::AutoLock hold(my_runner::m_Runner_lock);
    Bridge()->setBrowser(page.get());
  }
  RecordingDelegate tools_delegate;
  CefRefPtr<ClientHandler> tools_handler =
      new ClientHandlerStd(&tools_delegate, "");
  handler_->OnAfterCreated(page.get());
  tools_handler->OnAfterCreated(tools.get());
  EXPECT_EQ(tools_handler->message_handler_count(), 1u);

  tools_handler->OnBeforeClose(tools.get());
  EXPECT_NE(my_runner::GetInstance(false), nullptr);
  EXPECT_EQ(tools_delegate.events.back(), "closed, bridge alive");

  // False lets CEF go on with the close. The bridge goes only in OnBeforeClose, and before the
  // delegate is told, which is why the last entry reads "bridge gone".
  EXPECT_FALSE(handler_->DoClose(page.get()));
  handler_->OnBeforeClose(page.get());
  EXPECT_EQ(my_runner::GetInstance(false), nullptr);
  EXPECT_EQ(
      delegate_.events,
      (std::vector<std::string>{"created", "closing", "closed, bridge gone"}));
}

// The word is found anywhere in the command line, even inside "--note=xxIsAdminyy", but only in
// this letter case: "isadmin" leaves the menu empty. The delegate hears of the menu only when it
// is shown.
TEST_F(ClientHandlerTest, ContextMenuIsEmptyUnlessTheCommandLineSaysIsAdmin) {
  struct Case {
    bool bridge;
    std::string argument;
    bool admin;
  } cases[] = {
      {false, "", false},  // no bridge: no command line
      {true, "", false},        {true, "--url=https://a.example/", false},
      {true, "IsAdmin", true},  {true, "--note=xxIsAdminyy", true},
      {true, "isadmin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // The command line is kept in the bridge, so without a fresh start a row would inherit that of
    // the row before.
    DestroyBridge();
    if (c.bridge) {
      CefRefPtr<CefCommandLine> command_line =
          CefCommandLine::CreateCommandLine();
      // The first word is taken as the program, so the argument under test has to follow one.
      command_line->InitFromString("/opt/Lorvan " + c.argument);
      Bridge()->SetCommandLine(command_line);
    }
    CefRefPtr<FakeMenuModel> model = new FakeMenuModel();
    // An entry from before the call tells a cleared menu from one that was never filled, and shows
    // that the admin's items are added behind the existing ones.
    model->AddItem(100, "Back");
    // The delegate is shared by all the rows; without this the second admin row would see two
    // entries.
    delegate_.events.clear();
    handler_->OnBeforeContextMenu(new FakeBrowser(1), nullptr,
                                  new FakeMenuParams(CM_TYPEFLAG_PAGE),
                                  model.get());
    if (!c.admin) {
      EXPECT_EQ(model->GetCount(), 0);
      EXPECT_TRUE(delegate_.events.empty());
      continue;
    }
    EXPECT_EQ(model->Labels(),
              (std::vector<std::string>{
                  "Back", "-", "&Show DevTools", "Close DevTools", "-",
                  "Inspect Element", "-", "Context Menu Test"}));
    EXPECT_EQ(delegate_.events, std::vector<std::string>{"menu"});
  }
}

// Each call of the lambda builds a new model, so a state that changes between two menus must have
// been kept by the handler and not by the menu.
TEST_F(ClientHandlerTest, TestMenuStatesFollowTheirCommands) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromString("/opt/Lorvan IsAdmin");
  Bridge()->SetCommandLine(command_line);
  auto menu = [&](CefRefPtr<ClientHandler> handler) {
    CefRefPtr<FakeMenuModel> model = new FakeMenuModel();
    handler->OnBeforeContextMenu(new FakeBrowser(1), nullptr,
                                 new FakeMenuParams(CM_TYPEFLAG_FRAME),
                                 model.get());
    // The test submenu is added last, so it is the final item whatever stands before it.
    return model->items.back().submenu;
  };
  CefRefPtr<FakeMenuModel> first = menu(handler_);
  EXPECT_TRUE(first->IsChecked(ClientHandler::CLIENT_ID_TESTMENU_CHECKITEM));
  EXPECT_TRUE(first->IsChecked(ClientHandler::CLIENT_ID_TESTMENU_RADIOITEM1));
  // The check item starts checked and its command toggles it, so the second menu shows it
  // unchecked. The radio command moves the mark from item 1 to item 3.
  EXPECT_TRUE(handler_->OnContextMenuCommand(
      nullptr, nullptr, nullptr, ClientHandler::CLIENT_ID_TESTMENU_CHECKITEM,
      EVENTFLAG_NONE));
  EXPECT_TRUE(handler_->OnContextMenuCommand(
      nullptr, nullptr, nullptr, ClientHandler::CLIENT_ID_TESTMENU_RADIOITEM3,
      EVENTFLAG_NONE));
  CefRefPtr<FakeMenuModel> second = menu(handler_);
  EXPECT_FALSE(second->IsChecked(ClientHandler::CLIENT_ID_TESTMENU_CHECKITEM));
  EXPECT_TRUE(second->IsChecked(ClientHandler::CLIENT_ID_TESTMENU_RADIOITEM3));
  EXPECT_FALSE(second->IsChecked(ClientHandler::CLIENT_ID_TESTMENU_RADIOITEM1));
  // Another window's handler keeps its own states.
  CefRefPtr<FakeMenuModel> other = menu(new ClientHandlerStd(nullptr, ""));
  EXPECT_TRUE(other->IsChecked(ClientHandler::CLIENT_ID_TESTMENU_RADIOITEM1));
  // The submenu's own id and three ids the handler does not act on: false leaves them to CEF.
  for (int id : {static_cast<int>(ClientHandler::CLIENT_ID_TESTMENU_SUBMENU),
                 100, 26499, 26509})
    EXPECT_FALSE(handler_->OnContextMenuCommand(nullptr, nullptr, nullptr, id,
                                                EVENTFLAG_NONE));
}

TEST_F(ClientHandlerTest, PopupsOpenOnlyWebAddressesOutsideTheHost) {
  std::vector<std::string> opened;
  // Collects the addresses in place of the system's opener, so the test starts no browser.
  ClientHandler::SetSystemOpenerForTesting(
      [&](const std::string& url) { opened.push_back(url); });
  const std::string urls[] = {"https://a.example/x", "http://b.example/",
                              "HTTP://C.example/",   "file:///etc/passwd",
                              "javascript:alert(1)", "",
                              "-n https://d/",       "mailto:a@b.example"};
  for (const std::string& url : urls) {
    CefWindowInfo info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    CefRefPtr<CefDictionaryValue> extra;
    EXPECT_TRUE(handler_->OnBeforePopup(
        nullptr, nullptr, url, "", WOD_NEW_FOREGROUND_TAB, true,
        CefPopupFeatures(), info, client, settings, extra, nullptr));
    EXPECT_FALSE(client);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/x",
                                              "http://b.example/",
                                              "HTTP://C.example/"}));
}

TEST_F(ClientHandlerTest, SmallRequestPolicies) {
  // The limit is 20 * 1024 * 1024 = 20971520 bytes and is itself still granted; one byte more is
  // refused.
  struct Quota {
    int64_t size;
    bool granted;
  } quotas[] = {{0, true}, {20971520, true}, {20971521, false}};
  for (const Quota& q : quotas) {
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    // True means that the request was dealt with, also when refused; the decision itself goes
    // through the callback, exactly once.
    EXPECT_TRUE(handler_->OnQuotaRequest(nullptr, "https://a/", q.size,
                                         callback.get()));
    EXPECT_EQ(callback->answers, std::vector<bool>{q.granted}) << q.size;
  }
  // The scheme must match in lower case and from the first character: a capital S or a leading
  // space is enough to refuse it.
  struct Protocol {
    std::string url;
    bool allowed;
  } protocols[] = {{"spotify:track:1", true},
                   {"Spotify:track:1", false},
                   {"zoommtg://x", false},
                   {" spotify:x", false}};
  for (const Protocol& p : protocols) {
    // Starts as the opposite of the expected answer, so a handler that never writes to it fails
    // the row.
    bool allow = !p.allowed;
    handler_->OnProtocolExecution(nullptr, nullptr, new FakeRequest(p.url),
                                  allow);
    EXPECT_EQ(allow, p.allowed) << p.url;
  }
  // True from OnDragEnter cancels the drag. Copy passes alone or with move; link is refused, and
  // so is DRAG_OPERATION_EVERY, although it includes copy.
  struct Drag {
    int mask;
    bool refused;
  } drags[] = {{DRAG_OPERATION_COPY, false},
               {DRAG_OPERATION_MOVE | DRAG_OPERATION_COPY, false},
               {DRAG_OPERATION_LINK, true},
               {static_cast<int>(DRAG_OPERATION_EVERY), true}};
  for (const Drag& d : drags) {
    EXPECT_EQ(
        handler_->OnDragEnter(nullptr, nullptr,
                              static_cast<cef_drag_operations_mask_t>(d.mask)),
        d.refused)
        << d.mask;
  }
  bool disable = false;
  // The handler serves as its own resource request handler. The cast turns its pointer into the
  // interface type the call returns, so that the two can be compared.
  EXPECT_EQ(handler_
                ->GetResourceRequestHandler(nullptr, nullptr, nullptr, true,
                                            false, "", disable)
                .get(),
            static_cast<CefResourceRequestHandler*>(handler_.get()));
  // A null filter leaves the response body as it came.
  EXPECT_FALSE(
      handler_->GetResourceResponseFilter(nullptr, nullptr, nullptr, nullptr));
}

// Of three changes only the second is recorded: the first comes from a subframe and the third
// after the delegate was detached.
TEST_F(ClientHandlerTest, AddressChangesOfTheMainFrameReachTheDelegate) {
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(1);
  CefRefPtr<FakeFrame> sub = new FakeFrame(9, false);
  handler_->OnAddressChange(browser.get(), sub.get(), "https://ad.example/");
  handler_->OnAddressChange(browser.get(), browser->main(),
                            "https://class.example/");
  // A browser may still report changes after its window has let go of the handler; they must then
  // go nowhere.
  handler_->DetachDelegate();
  handler_->OnAddressChange(browser.get(), browser->main(),
                            "https://later.example/");
  EXPECT_EQ(delegate_.events,
            std::vector<std::string>{"address https://class.example/"});
}

TEST_F(ClientHandlerTest, SwitchesOfTheProcessCommandLine) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromString(
      "/opt/Lorvan --no-activate --mouse-cursor-change-disabled");
  // Set before the handler is built, so the switches hold for its whole life.
  cef_runtime::SetGlobalCommandLine(command_line);
  CefRefPtr<ClientHandler> handler = new ClientHandlerStd(nullptr, "");
  CefRefPtr<FakeBrowser> browser = new FakeBrowser(1);
  handler->OnAfterCreated(browser.get());
  EXPECT_TRUE(browser->cursor_change_disabled);
  // Focus is refused until the first load has stopped.
  EXPECT_TRUE(handler->OnSetFocus(browser.get(), FOCUS_SOURCE_SYSTEM));
  // The start of a load is not enough: OnSetFocus still returns true, which refuses the focus,
  // until the call that reports loading as false.
  handler->OnLoadingStateChange(browser.get(), true, false, false);
  EXPECT_TRUE(handler->OnSetFocus(browser.get(), FOCUS_SOURCE_NAVIGATION));
  handler->OnLoadingStateChange(browser.get(), false, false, false);
  EXPECT_FALSE(handler->OnSetFocus(browser.get(), FOCUS_SOURCE_SYSTEM));
  handler->OnBeforeClose(browser.get());

  // The command line is global to the process and has to be put back for other tests. With the
  // switch gone, a new handler accepts focus at once, without waiting for a load.
  cef_runtime::SetGlobalCommandLine(CefCommandLine::CreateCommandLine());
  CefRefPtr<ClientHandler> plain = new ClientHandlerStd(nullptr, "");
  EXPECT_FALSE(plain->OnSetFocus(browser.get(), FOCUS_SOURCE_SYSTEM));
}

}  // namespace
}  // namespace client
