// The class-room window, its client handler and the root window manager
// with headless Chromium and pages from 127.0.0.1.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/testing/http_test_server.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/testing/fake_engine.h"
#include "host/browser/testing/window_test.h"
#include "host/browser/window/client_handler.h"
#include "host/browser/window/resource_util.h"
#include "host/browser/window/root_window_linux.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_context.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using lorvan::cef::testing::RunUntil;

// GoogleTest runs SetUp before the first test and TearDown after the last, so the tests share one
// started framework. A failed start is a fatal failure, which keeps the tests from running.
class FrameworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(lorvan::cef::testing::StartFramework()); }
  void TearDown() override { lorvan::cef::testing::StopFramework(); }
};
// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the environment, so nothing here may delete it.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero from the initialiser, so the kernel picks a free one, and getsockname
  // then reads it back into the same struct. Since listen is not called, the port accepts no
  // connection.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  // The port is stored in network byte order: the bytes 0x1F 0x90 come back as 8080.
  return ntohs(address.sin_port);
}

// Each test must install its own manager in the context before it opens a window, because Open
// goes through that manager.
class WindowsBrowserTest : public testing::WindowTest {
 protected:
  // Returns as soon as the root window exists. Its browser may arrive later, so callers poll
  // GetBrowser before they use it. The cast is unchecked and relies on the manager making
  // RootWindowLinux objects.
  CefRefPtr<RootWindowLinux> Open(const std::string& url) {
    RootWindowConfig config;
    config.with_controls = false;
    config.url = url;
    CefRefPtr<RootWindow> window = context_->manager->CreateRootWindow(config);
    return static_cast<RootWindowLinux*>(window.get());
  }

  // Runs the main loop until it is quit; false when |bound| passed first.
  bool RunLoopUntilQuit(std::chrono::seconds bound) {
    // Both flags are shared with the delayed task, which can still be queued after this function
    // has returned; locals captured by reference would be gone by then.
    auto timed_out = std::make_shared<bool>(false);
    auto ended = std::make_shared<bool>(false);
    CefPostDelayedTask(
        TID_UI,
        [timed_out, ended] {
          // A task that fires after its own run has ended must do nothing, or it would quit a
          // later run of the loop.
          if (*ended)
            return;
          *timed_out = true;
          CefQuitMessageLoop();
        },
        static_cast<int64_t>(bound.count() * 1000));
    loop_->Run();
    *ended = true;
    return !*timed_out;
  }

  // A user's click at the page's top left corner.
  static void Click(CefRefPtr<CefBrowser> browser) {
    auto* impl = dynamic_cast<lorvan::cef::BrowserImpl*>(browser.get());
    ASSERT_NE(impl, nullptr);
    // Shared ownership keeps the counter valid for a reply that comes in after the wait below has
    // given up, and the atomic allows replies on another thread.
    auto answered = std::make_shared<std::atomic<int>>(0);
    // A press and a release at the same point make one click. Going through the input protocol
    // makes it count as a user's gesture, which a script's own click() would not.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      impl->Send(
          "Input.dispatchMouseEvent",
          {{"type", type},
           {"x", 5},
           {"y", 5},
           {"button", "left"},
           {"clickCount", 1}},
          [answered](const lorvan::cef::DevToolsResult&) { ++*answered; });
    }
    // Waits for both replies, so the input has been handled before the caller goes on. A failed
    // assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(RunUntil([&] { return *answered == 2; }));
  }
};

// The closed port refuses the connection, so the main frame's load fails without any server or
// outside network being involved.
TEST_F(WindowsBrowserTest, MainFrameLoadErrorShowsTheInternalErrorPage) {
  context_->manager = std::make_unique<RootWindowManager>(false);
  const std::string failing =
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/class";
  CefRefPtr<RootWindowLinux> root = Open(failing);
  const std::string error_page = InternalResourceOrigin() + "LorvanError";
  // Compares only the start of the address, so anything appended after the page's name still
  // matches. The null checks cover the time before the browser and its main frame exist.
  ASSERT_TRUE(RunUntil([&] {
    CefRefPtr<CefBrowser> browser = root->GetBrowser();
    return browser && browser->GetMainFrame() &&
           browser->GetMainFrame()->GetURL().ToString().rfind(error_page, 0) ==
               0;
  })) << (root->GetBrowser()
              ? root->GetBrowser()->GetMainFrame()->GetURL().ToString()
              : "no browser");
  // Without a bridge the browser is only kept and reported.
  EXPECT_EQ(my_runner::GetInstance(false), nullptr);
}

// Puts a replacement error page in a temporary folder. Its script sends ErrorPageShown through the
// bridge, so that query reaching the engine shows that this very file was loaded and run.
TEST_F(WindowsBrowserTest, TheErrorPageComesFromTheResourceFolder) {
  context_->manager = std::make_unique<RootWindowManager>(false);
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folders.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("lorvan_windows_resources_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "LorvanError.html")
      << "<title>error</title><script>cefQuery({request:JSON.stringify("
         "{funcName:'ErrorPageShown',params:{}})});</script>";
  // The folder has to be set before the window opens, since the failing load asks for the error
  // page soon afterwards.
  SetResourceDirForTesting(dir.string());
  my_runner* runner = my_runner::GetInstance(true);
  ASSERT_NE(runner, nullptr);
  CefRefPtr<RootWindowLinux> root =
      Open("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/class");
  // EXPECT rather than ASSERT, so that a failure here still reaches the lines below that reset the
  // folder and delete the files.
  EXPECT_TRUE(RunUntil([&] { return engine_.Saw("ErrorPageShown"); }));
  EXPECT_EQ(root->address(), InternalResourceOrigin() + "LorvanError");
  SetResourceDirForTesting("");
  std::filesystem::remove_all(dir);
}

// A real click makes the page call window.open, and the address must reach the opener instead of
// becoming a window of the host. The page polls its popup every 10 ms and reports its end, which
// gives the test a definite moment to check the results.
TEST_F(WindowsBrowserTest, PopupsGoToTheSystemOpener) {
  context_->manager = std::make_unique<RootWindowManager>(false);
  std::mutex mutex;
  std::vector<std::string> opened;
  ClientHandler::SetSystemOpenerForTesting([&](const std::string& url) {
    // The opener may be called on another thread than the test's, so the list is guarded both here
    // and where it is read.
    std::lock_guard<std::mutex> hold(mutex);
    opened.push_back(url);
  });
  // The page tells the engine when its popup has ended: closed, or never
  // opened.
  server_.SetResponse(
      "/links.html",
      HttpTestResponse::Make(
          200,
          "<body style='margin:0'><div style='width:100%;height:500px'"
          " onclick=\"popup=window.open('http://127.0.0.1:9/elsewhere');"
          "watch()\"></div><script>"
          "function watch(){if(!popup||popup.closed)cefQuery({request:"
          "JSON.stringify({funcName:'PopupEnded',params:{}})});"
          "else setTimeout(watch,10);}"
          "</script></body>",
          "text/html"));
  // The page reports through cefQuery, so the bridge is created before the page is opened.
  ASSERT_NE(my_runner::GetInstance(true), nullptr);
  CefRefPtr<RootWindowLinux> root = Open(server_.url("/links.html"));
  // The click must not be sent before the page is there to take it. The address check keeps an
  // idle browser that has not yet reached the page from passing.
  ASSERT_TRUE(RunUntil([&] {
    return root->GetBrowser() && !root->GetBrowser()->IsLoading() &&
           root->address() == server_.url("/links.html");
  }));
  // Browsers block popups opened without a user's gesture, hence a click and not a script call.
  // The point (5, 5) lies inside the div, which starts at the corner and is 500 px high.
  Click(root->GetBrowser());
  ASSERT_TRUE(RunUntil([&] { return engine_.Saw("PopupEnded"); }));
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Comparing the whole list also catches an address that was handed over twice.
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:9/elsewhere"});
  }
  // No window and no browser of the host's own.
  EXPECT_EQ(context_->manager->root_window_count(), 1u);
  // The opener refers to the local mutex and list, so it has to be removed before they go out of
  // scope.
  ClientHandler::SetSystemOpenerForTesting(nullptr);
}

// The page answers every event it receives with a Seen query that carries the event's name. A
// Shutdown at the engine therefore means that the close attempt was turned into an event and the
// page received it.
TEST_F(WindowsBrowserTest, ClassRoomWindowRefusesToCloseDuringAClass) {
  context_->manager = std::make_unique<RootWindowManager>(true);
  server_.SetResponse(
      "/class.html",
      HttpTestResponse::Make(
          200,
          "<title>class</title><script>"
          "function onCefCallback(e){cefQuery({request:JSON.stringify("
          "{funcName:'Seen',params:{event:e.funcName}})});}"
          "cefQuery({request:JSON.stringify({funcName:'Hello',params:{}})});"
          "</script>",
          "text/html"));
  my_runner* runner = my_runner::GetInstance(true);
  ASSERT_NE(runner, nullptr);
  CefRefPtr<RootWindowLinux> root = Open(server_.url("/class.html"));

  // The first browser becomes the page browser and its window is asked to
  // maximise.
  ASSERT_TRUE(RunUntil([&] {
    // The runner's browser and frame are read under this lock throughout the test; it is taken
    // anew on each poll, so other threads can get it in between.
    base::AutoLock hold(my_runner::m_Runner_lock);
    return root->GetBrowser() && runner->browser();
  }));
  {
    base::AutoLock hold(my_runner::m_Runner_lock);
    EXPECT_EQ(runner->browser()->GetIdentifier(),
              root->GetBrowser()->GetIdentifier());
  }
  auto* window = dynamic_cast<ChromiumNativeWindow*>(root->native_window());
  ASSERT_NE(window, nullptr);
  // Looks through all requested states, because the maximise request need not be the first or the
  // last one.
  ASSERT_TRUE(RunUntil([&] {
    for (const std::string& s : window->requested_states()) {
      if (s == "maximized")
        return true;
    }
    return false;
  }));

  // Hello shows that the page's script, with its event callback, has run, and the frame gives the
  // runner somewhere to send events. Closing earlier could lose the Shutdown event.
  ASSERT_TRUE(RunUntil([&] {
    base::AutoLock hold(my_runner::m_Runner_lock);
    return engine_.Saw("Hello") && runner->frame();
  }));
  runner->SetEnterClass(true);
  context_->manager->CloseAllWindows(false);
  // Waiting for the event first makes the checks below meaningful: the window count would also be
  // 1 if the close had simply not been handled yet.
  ASSERT_TRUE(RunUntil([&] { return engine_.Saw("Shutdown"); }));
  EXPECT_EQ(context_->manager->root_window_count(), 1u);
  EXPECT_EQ(my_runner::GetInstance(false), runner);
  ASSERT_TRUE(root->GetBrowser());

  // The user's close of Chromium's window gets the same answer.
  auto* impl =
      dynamic_cast<lorvan::cef::BrowserImpl*>(root->GetBrowser().get());
  ASSERT_NE(impl, nullptr);
  Click(root->GetBrowser());
  impl->Send("Page.close", lorvan::cef::Json::object());
  // The count covers the whole test: one Shutdown from CloseAllWindows and one from this close.
  ASSERT_TRUE(RunUntil([&] { return engine_.Count("Shutdown") == 2; }));
  EXPECT_EQ(context_->manager->root_window_count(), 1u);
  ASSERT_TRUE(root->GetBrowser());

  // After the class the window closes, the bridge goes with the page
  // browser, and the last window's end quits the loop.
  runner->SetEnterClass(false);
  context_->manager->CloseAllWindows(false);
  EXPECT_TRUE(RunLoopUntilQuit(std::chrono::seconds(30)));
  EXPECT_EQ(context_->manager->root_window_count(), 0u);
  EXPECT_EQ(my_runner::GetInstance(false), nullptr);
}

// The page passes on the code of each event it receives, and the test compares the full sequence
// of codes, so a missing, repeated or misordered report fails.
TEST_F(WindowsBrowserTest, FocusChangesOfTheClassRoomWindowReachThePage) {
  if (lorvan::settings::IsSet("test_windowed"))
    GTEST_SKIP() << "without a window manager minimising keeps the focus";
  context_->manager = std::make_unique<RootWindowManager>(false);
  server_.SetResponse(
      "/focus.html",
      HttpTestResponse::Make(
          200,
          "<script>"
          "function ask(f,p){cefQuery({request:JSON.stringify("
          "{funcName:f,params:p})});}"
          "function onCefCallback(e){ask('Seen',{event:e.funcName,"
          "code:e.params.code});}"
          "function whenFocused(){if(document.hasFocus())ask('Focused',{});"
          "else setTimeout(whenFocused,10);}"
          "ask('Hello',{});"
          "</script>",
          "text/html"));
  my_runner* runner = my_runner::GetInstance(true);
  ASSERT_NE(runner, nullptr);
  CefRefPtr<RootWindowLinux> root = Open(server_.url("/focus.html"));
  ASSERT_TRUE(RunUntil([&] {
    base::AutoLock hold(my_runner::m_Runner_lock);
    return engine_.Saw("Hello") && runner->frame();
  }));
  runner->SetEnterClass(true);
  // The codes of the "ForeClientReport" events the page received, in order.
  auto reports = [&] {
    std::string codes;
    std::istringstream all(engine_.All());
    for (std::string line; std::getline(all, line);) {
      size_t at = line.find("\"event\":\"ForeClientReport\",\"code\":");
      // The searched text is 34 characters long, so this is the first character of the code. One
      // character is enough for the codes 0 and 1.
      if (at != std::string::npos)
        codes += line[at + 34];
    }
    return codes;
  };

  // Brought to the front (headless windows start without focus) and
  // settled: the page has the focus and any report of it has arrived.
  root->native_window()->MakeKeyAndOrderFront();
  // hasFocus is polled in the page every 10 ms, so Focused is sent only once the page itself sees
  // the focus.
  root->GetBrowser()->GetMainFrame()->ExecuteJavaScript("whenFocused()", "", 0);
  ASSERT_TRUE(RunUntil([&] { return engine_.Saw("Focused"); }));
  auto* impl =
      dynamic_cast<lorvan::cef::BrowserImpl*>(root->GetBrowser().get());
  ASSERT_NE(impl, nullptr);
  bool synced = false;
  // A round trip through the page followed by a task on the UI thread lets work queued there
  // earlier finish first.
  impl->Send("Runtime.evaluate", {{"expression", "0"}},
             [&](const lorvan::cef::DevToolsResult&) {
               CefPostTask(TID_UI, [&] { synced = true; });
             });
  ASSERT_TRUE(RunUntil([&] { return synced; }));
  // This query is sent by a script started after that round trip, so answers the page gave to
  // earlier events come before it.
  root->GetBrowser()->GetMainFrame()->ExecuteJavaScript("ask('Settled',{})", "",
                                                        0);
  ASSERT_TRUE(RunUntil([&] { return engine_.Saw("Settled"); }));
  // Whether gaining the focus was reported depends on the state the window started in, so both
  // outcomes are accepted and later checks build on this prefix.
  const std::string before = reports();
  EXPECT_TRUE(before.empty() || before == "0") << before;

  // Minimised, the window loses the focus: code 1; restored, it has it
  // again: code 0.
  root->SetMinimize();
  // With a prefix of "0" this waits for "01" and the next wait for "010"; with an empty prefix,
  // for "1" and "10".
  ASSERT_TRUE(RunUntil([&] { return reports() == before + "1"; })) << reports();
  root->native_window()->Deminiaturize();
  ASSERT_TRUE(RunUntil([&] { return reports() == before + "10"; }))
      << reports();
  // Ends the class again, since a class-room window refuses to close while one is running.
  runner->SetEnterClass(false);
}

TEST_F(WindowsBrowserTest,
       ControlsDecideWhetherTheWindowShowsChromiumsToolbar) {
  context_->manager = std::make_unique<RootWindowManager>(false);
  server_.SetResponse("/plain.html",
                      HttpTestResponse::Make(200, "plain", "text/html"));
  // Nothing closes the window between passes, so the second one opens beside the first and shows
  // that the setting belongs to each window.
  for (bool with_controls : {false, true}) {
    SCOPED_TRACE(with_controls);
    RootWindowConfig config;
    config.with_controls = with_controls;
    config.url = server_.url("/plain.html");
    CefRefPtr<RootWindow> root = context_->manager->CreateRootWindow(config);
    // The browser is created after the root window, so the setting can only be read once it has
    // arrived.
    ASSERT_TRUE(RunUntil([&] { return root->GetBrowser() != nullptr; }));
    auto* impl =
        dynamic_cast<lorvan::cef::BrowserImpl*>(root->GetBrowser().get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->with_controls(), with_controls);
  }
}

}  // namespace
}  // namespace client
