// The page bridge against a fake engine and fake browsers: query gating,
// the window hand-over, events, destruction, the host requests and the
// counted cookie writing of a custom-URL launch.
#include "host/browser/my_runner.h"

#include <stdlib.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "host/browser/fake_browser.h"
#include "host/browser/host_resolver.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

// ---- Fakes ---------------------------------------------------------------

class FakeBrowser;

// Records scripts and loads instead of running them. Events may arrive from other threads while
// the test reads, so the mutable state is behind one mutex and the getters return copies.
class FakeFrame : public testing::FakeFrameBase {
 public:
  explicit FakeFrame(std::string url) : url_(std::move(url)) {}

  struct Script {
    std::string code, url;
    int line;
  };
  std::vector<Script> scripts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return scripts_;
  }
  std::vector<std::string> loads() {
    std::lock_guard<std::mutex> hold(mutex_);
    return loads_;
  }
  // Changes the address the bridge sees without recording a load, as if the page had moved on by
  // itself.
  void Navigate(const std::string& url) {
    std::lock_guard<std::mutex> hold(mutex_);
    url_ = url;
  }

  // The load is recorded but GetURL keeps its old answer, so origin checks after a load still see
  // the first page.
  void LoadURL(const CefString& url) override {
    std::lock_guard<std::mutex> hold(mutex_);
    loads_.push_back(url.ToString());
  }
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override {
    std::lock_guard<std::mutex> hold(mutex_);
    scripts_.push_back({code.ToString(), script_url.ToString(), start_line});
  }
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  int64_t GetIdentifier() override { return 1; }
  CefString GetURL() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return url_;
  }

 private:
  std::mutex mutex_;
  std::string url_;
  std::vector<Script> scripts_;
  std::vector<std::string> loads_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

// A windowed host that keeps its zoom level and counts forced closes.
class FakeHost : public testing::FakeBrowserHostBase {
 public:
  std::atomic<double> zoom{0};
  std::atomic<int> force_closes{0};
  // A recognisable non-null handle that the hand-over test looks for among the windows given to
  // the engine.
  CefWindowHandle window = 0x51;

  // No link back to the browser: the browser already holds a reference to its host, and one in
  // return would keep both alive for good.
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  // An unforced close leaves no trace, so a count of 1 also proves that the force flag was passed.
  void CloseBrowser(bool force_close) override {
    if (force_close)
      ++force_closes;
  }
  CefWindowHandle GetWindowHandle() override { return window; }
  bool HasView() override { return true; }
  double GetZoomLevel() override { return zoom; }
  void SetZoomLevel(double level) override { zoom = level; }

 private:
  IMPLEMENT_REFCOUNTING(FakeHost);
};

// A browser with a single frame, which answers each frame look-up whatever the id or name. The
// identifier is what separates the page browser from a popup in these tests.
class FakeBrowser : public testing::FakeBrowserBase {
 public:
  FakeBrowser(int id, std::string url)
      : id_(id), host_(new FakeHost()), main_(new FakeFrame(std::move(url))) {}

  // The raw pointers from host() and main() stay valid only as long as the browser holds its
  // references.
  FakeHost* host() { return host_.get(); }
  FakeFrame* main() { return main_.get(); }
  std::atomic<int> backs{0};

  CefRefPtr<CefBrowserHost> GetHost() override { return host_; }
  // Says that history exists, so code that asks before going back still reaches the counter in
  // GoBack.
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
  CefRefPtr<FakeHost> host_;
  CefRefPtr<FakeFrame> main_;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// Keeps both outcomes apart, so a test can tell an answered query from a refused one, and from one
// left open, where both lists stay empty.
class FakeCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  std::vector<std::string> successes;
  std::vector<std::pair<int, std::string>> failures;
  void Success(const CefString& response) override {
    successes.push_back(response.ToString());
  }
  void Failure(int code, const CefString& message) override {
    failures.emplace_back(code, message.ToString());
  }

 private:
  IMPLEMENT_REFCOUNTING(FakeCallback);
};

// Plays the engine side of the bridge: it logs what the bridge calls and answers from values the
// test sets. Through `callback`, which the fixture fills in when the engine is created, tests act
// as the engine and send events or requests back.
class FakeEngine : public VQEInterface {
 public:
  CEFAsyncCallback* callback = nullptr;
  std::vector<std::string> calls;     // start-up and window calls
  std::vector<std::string> requests;  // CallFunc texts
  std::vector<void*> windows;         // SetParentWindow arguments
  std::deque<bool> window_answers;    // default false once used up
  // Null: the answer is "{"code":0,"data":"<request>"}\n".
  std::function<const char*(const std::string&)> answer;
  // Owns the text whose pointer CallFunc returns; the next default answer overwrites it, so the
  // bridge has to copy the text before then.
  std::string result;

  void SetLogPrefix(const char* prefix) override {
    calls.push_back(std::string("SetLogPrefix:") + prefix);
  }
  const char* CallFunc(const char* request) override {
    requests.push_back(request);
    if (answer)
      return answer(request);
    result = "{\"code\":0,\"data\":\"" + std::string(request) + "\"}\n";
    return result.c_str();
  }
  bool SetCefRunSucceed() override {
    calls.push_back("SetCefRunSucceed");
    return true;
  }
  bool InitPipe() override {
    calls.push_back("InitPipe");
    return true;
  }
  void SetLoginURL(const char* url) override {
    calls.push_back(std::string("SetLoginURL:") + url);
  }
  // Uses up one prepared answer per call. With none left it declines, so in tests that prepare
  // nothing the bridge offers the window again at later queries.
  bool SetParentWindow(void* window) override {
    windows.push_back(window);
    if (window_answers.empty())
      return false;
    bool answer_now = window_answers.front();
    window_answers.pop_front();
    return answer_now;
  }
  // "!" marks calls that no test expects; one of them would show up wherever the whole call list
  // is compared.
  void SetFullscreenState(const char*) override { calls.push_back("!"); }
  void OperationNotAllowed() override { calls.push_back("!"); }
  bool StartHttpServer() override {
    calls.push_back("!");
    return false;
  }
  void RunVQE2() override { calls.push_back("RunVQE2"); }
};

// Logs each request as name and argument in one ordered list, so a single comparison checks what
// was called, with which values and in which order.
class FakeWindow : public ClassRoomWindow {
 public:
  std::vector<std::string> calls;
  void Show(int mode) override {
    calls.push_back("Show:" + std::to_string(mode));
  }
  void ToggleFullscreen(bool fullscreen) override {
    calls.push_back(std::string("ToggleFullscreen:") +
                    (fullscreen ? "1" : "0"));
  }
  void SetMinimize() override { calls.push_back("SetMinimize"); }

 private:
  IMPLEMENT_REFCOUNTING(FakeWindow);
};

// A store that keeps each cookie's completion for the test to run.
class FakeCookieStore : public LaunchCookieStore {
 public:
  std::vector<LaunchCookie> cookies;
  std::vector<std::function<void(bool)>> pending;
  int flushes = 0;
  std::set<std::string> refuse;  // names refused at once

  // A refused cookie is still listed in `cookies`, but its completion is dropped and never run.
  // The bridge has to count it from the false return alone.
  bool SetCookie(const LaunchCookie& cookie,
                 std::function<void(bool)> done) override {
    cookies.push_back(cookie);
    if (refuse.count(cookie.name))
      return false;
    pending.push_back(std::move(done));
    return true;
  }
  void FlushStore() override { ++flushes; }
  // Completes the oldest pending cookie, on another thread as the browser
  // layer does.
  void CompleteNext(bool success) {
    // The completion leaves the queue before it runs. The join means it has finished on return,
    // but tasks it posts to the UI thread still need a Pump.
    auto done = pending.front();
    pending.erase(pending.begin());
    std::thread([done, success] { done(success); }).join();
  }
};

// Knows a single name and logs each question with its bound in milliseconds, so tests can check
// both what was asked and how long the bridge would wait.
class FakeResolver : public HostResolver {
 public:
  std::vector<std::pair<std::string, long>> asked;
  bool Resolves(const std::string& host,
                std::chrono::milliseconds bound) override {
    asked.emplace_back(host, static_cast<long>(bound.count()));
    return host == "known.test";
  }
};

// ---- Fixture -------------------------------------------------------------

constexpr char kPage[] = "http://page.test:8080/room.html";

// Gives each test a bridge whose engine, window finder, cookie store and resolver are replaced by
// fixture members. Those hooks hold pointers into the fixture, so TearDown has to end the bridge
// and undo them before the members go away. The test body plays the UI thread and runs posted
// tasks only when it calls Pump.
class MyRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page origin, login host and cookie domain that the expectations below rely on; the
    // second test page port 8081 is refused because just 8080 is listed.
    setenv("LORVAN_ALLOWED_ORIGINS", "http://page.test:8080", 1);
    setenv("LORVAN_LOGIN_HOST", "login.test", 1);
    setenv("LORVAN_COOKIE_DOMAIN", ".tessavo.com", 1);
    ASSERT_TRUE(cef_runtime::StartThreads());
    my_runner::SetEngineFactoryForTesting(
        {[this](CEFAsyncCallback* callback) -> VQEInterface* {
           // Counted even when no engine is handed out, so created_ counts attempts.
           ++created_;
           if (no_engine_)
             return nullptr;
           engine_.callback = callback;
           return &engine_;
         },
         [this](VQEInterface** engine) {
           // The hook runs while the bridge is still inside its destruction, which lets a test act
           // at exactly that moment.
           ++destroyed_;
           if (on_destroy_)
             on_destroy_();
           *engine = nullptr;
         }});
    SetRootWindowFinder([this](int id) -> CefRefPtr<ClassRoomWindow> {
      // Only the page browser has a class-room window; a popup with another id gets null.
      return id == browser_->GetIdentifier() ? window_ : nullptr;
    });
    SetLaunchCookieStoreForTesting(&store_);
    SetHostResolverForTesting(&resolver_);
  }

  void TearDown() override {
    // The order matters: the bridge ends first, then the tasks it left are run, then the threads
    // stop. The hooks are reset last, since any of the earlier steps may still use them.
    Destroy();
    Pump();
    cef_runtime::StopThreads();
    my_runner::SetEngineFactoryForTesting({});
    SetRootWindowFinder(nullptr);
    SetLaunchCookieStoreForTesting(nullptr);
    SetHostResolverForTesting(nullptr);
  }

  // Runs the UI tasks posted so far and those they post.
  void Pump() {
    // Repeated so that a task posted by another task also gets its turn; the fixed count keeps a
    // task that reposts itself from looping without end.
    for (int i = 0; i < 20; ++i)
      CefDoMessageLoopWork();
  }

  my_runner* Bridge() { return my_runner::GetInstance(true); }

  my_runner* BoundBridge() {
    my_runner* runner = Bridge();
    // setBrowser is called with the bridge's lock held, the same lock that Destroy takes for
    // SetDestory.
    base::AutoLock hold(my_runner::m_Runner_lock);
    runner->setBrowser(browser_);
    return runner;
  }

  // Harmless without a bridge, so TearDown can call it after a test that has already destroyed its
  // own.
  void Destroy() {
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner::SetDestory();
  }

  // A query from `browser`'s `frame`; answers what the handler returned.
  bool Query(const std::string& request,
             CefRefPtr<FakeCallback> callback,
             CefRefPtr<FakeBrowser> browser = nullptr,
             CefRefPtr<FakeFrame> frame = nullptr) {
    if (!browser)
      browser = browser_;
    if (!frame)
      frame = browser->main();
    // A new handler for each query: whatever carries over from one query to the next must live in
    // the bridge, not in the handler.
    my_runner::Handler handler;
    // 7 is an arbitrary query id, and false marks the query as not persistent, so one answer is
    // expected.
    return handler.OnQuery(browser, frame, 7, request, false, callback);
  }

  FakeEngine engine_;
  int created_ = 0;
  int destroyed_ = 0;
  bool no_engine_ = false;
  std::function<void()> on_destroy_;
  CefRefPtr<FakeBrowser> browser_ = new FakeBrowser(1, kPage);
  CefRefPtr<FakeWindow> window_ = new FakeWindow();
  FakeCookieStore store_;
  FakeResolver resolver_;
};

// ---- Creation and destruction ---------------------------------------------

TEST_F(MyRunnerTest, CreationStartsTheEngineAndDestructionEndsItOnce) {
  // With false, GetInstance just looks and does not create, so there is nothing before the first
  // Bridge().
  EXPECT_EQ(nullptr, my_runner::GetInstance(false));
  my_runner* runner = Bridge();
  ASSERT_NE(nullptr, runner);
  EXPECT_EQ(runner, my_runner::GetInstance(true));
  EXPECT_EQ(runner, my_runner::GetInstance(false));
  EXPECT_EQ(1, created_);
  EXPECT_EQ(static_cast<CEFAsyncCallback*>(runner), engine_.callback);
  // The exact start-up order is checked. The login address is built from LORVAN_LOGIN_HOST, and
  // its "%lld" reaches the engine unexpanded.
  EXPECT_EQ((std::vector<std::string>{
                "SetLogPrefix:Lorvan", "InitPipe",
                "SetLoginURL:https://login.test/c/live/exit?v=%lld", "RunVQE2",
                "SetCefRunSucceed"}),
            engine_.calls);

  Destroy();
  EXPECT_EQ(1, destroyed_);
  EXPECT_EQ(nullptr, my_runner::GetInstance(false));
  Destroy();  // no bridge: nothing
  EXPECT_EQ(1, destroyed_);

  // A later request builds a fresh bridge and engine.
  ASSERT_NE(nullptr, Bridge());
  EXPECT_EQ(2, created_);
}

TEST_F(MyRunnerTest, AfterDestructionQueriesAndEventsAreIgnored) {
  my_runner* runner = BoundBridge();
  CefRefPtr<FakeCallback> callback = new FakeCallback();
  // This query is answered; the counts of 1 further down come from it and show that the second one
  // added nothing.
  ASSERT_TRUE(Query("{}", callback));
  Destroy();
  EXPECT_EQ(1, destroyed_);
  EXPECT_TRUE(Query("{\"funcName\":\"GetVersion\"}", callback));
  EXPECT_EQ(1u, engine_.requests.size());
  EXPECT_EQ(1u, callback->successes.size());
  EXPECT_EQ(nullptr, my_runner::GetInstance(false));
  (void)runner;
}

// The engine joins its threads when destroyed; one of them may be waiting
// for the bridge's lock to send an event at that moment.
TEST_F(MyRunnerTest, DestructionDoesNotWaitOnAnEventThreadHoldingOut) {
  BoundBridge();
  ASSERT_TRUE(Query("{}", new FakeCallback()));
  bool event_thread_ended = false;
  // The hook starts a thread that sends an event and waits for it. If the bridge held its lock
  // across the engine's destruction, that thread could block on the lock, the wait would run out
  // after 30 seconds and the flag would stay false.
  on_destroy_ = [this, &event_thread_ended] {
    CEFAsyncCallback* callback = engine_.callback;
    // Shared with the detached thread, which may still set the promise after a timed-out wait has
    // returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([callback, done] {
      callback->DispatchStatusEventAsync(nullptr, "{\"late\":1}\n");
      done->set_value();
    }).detach();
    event_thread_ended =
        ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  };
  Destroy();
  EXPECT_TRUE(event_thread_ended);
  // The late event was let through without blocking but reached no page.
  EXPECT_TRUE(browser_->main()->scripts().empty());
}

// ---- Queries -------------------------------------------------------------

TEST_F(MyRunnerTest, QueriesThatAreClaimedButNeverAnswered) {
  CefRefPtr<FakeCallback> callback = new FakeCallback();
  // No bridge.
  EXPECT_TRUE(Query("a", callback));
  // A bridge without a page browser.
  Bridge();
  EXPECT_TRUE(Query("b", callback));
  // Another browser than the page browser.
  BoundBridge();
  // Same address as the page browser but id 2, so the identifier alone decides that this query is
  // ignored.
  CefRefPtr<FakeBrowser> popup = new FakeBrowser(2, kPage);
  EXPECT_TRUE(Query("c", callback, popup));
  // In all three cases OnQuery returned true, which claims the query, yet neither the engine nor
  // the callback heard of it.
  EXPECT_TRUE(engine_.requests.empty());
  EXPECT_TRUE(callback->successes.empty());
  EXPECT_TRUE(callback->failures.empty());
}

TEST_F(MyRunnerTest, WithoutAnEngineQueriesStayUnanswered) {
  no_engine_ = true;
  BoundBridge();
  CefRefPtr<FakeCallback> callback = new FakeCallback();
  EXPECT_TRUE(Query("{}", callback));
  EXPECT_TRUE(callback->successes.empty());
  EXPECT_TRUE(callback->failures.empty());
  Destroy();
  // The engine's destroyer is not called when the factory returned null.
  EXPECT_EQ(0, destroyed_);
}

TEST_F(MyRunnerTest, RequestAndAnswerPassUnchanged) {
  BoundBridge();
  // An empty text, ordinary JSON, and text that is not JSON with quotes, a newline and UTF-8
  // bytes. Any parsing, trimming or escaping on the way would change at least one of them.
  const std::string texts[] = {"",
                               "{\"funcName\":\"GetVersion\",\"params\":{}}",
                               "not json \"quoted\" \\ \n \xE4\xB8\xAD"};
  const char* answers[] = {
      "", "{\"code\":-1,\"data\":\"cannot find function:X\"}\n",
      "\xE4\xB8\xAD\n"};
  for (size_t i = 0; i < 3; ++i) {
    // Answers are paired with requests by index and have nothing to do with their content, so the
    // bridge can't be building them itself.
    engine_.answer = [&, i](const std::string&) { return answers[i]; };
    CefRefPtr<FakeCallback> callback = new FakeCallback();
    EXPECT_TRUE(Query(texts[i], callback));
    ASSERT_EQ(i + 1, engine_.requests.size());
    EXPECT_EQ(texts[i], engine_.requests.back());
    EXPECT_EQ(std::vector<std::string>{answers[i]}, callback->successes);
    EXPECT_TRUE(callback->failures.empty());
  }
}

TEST_F(MyRunnerTest, ANullEngineAnswerDeclinesTheQuery) {
  BoundBridge();
  engine_.answer = [](const std::string&) { return nullptr; };
  CefRefPtr<FakeCallback> callback = new FakeCallback();
  // False leaves the query unclaimed, unlike the ignored queries above, which return true and stay
  // open.
  EXPECT_FALSE(Query("{}", callback));
  EXPECT_TRUE(callback->successes.empty());
  // Nothing was stored: no frame for events yet.
  engine_.callback->DispatchStatusEventAsync(nullptr, "{}\n");
  EXPECT_TRUE(browser_->main()->scripts().empty());
}

TEST_F(MyRunnerTest, PagesOfOtherOriginsNeverReachTheEngine) {
  BoundBridge();
  // The first differs from the allowed origin only in its port, the second is another site, and
  // the rest have no host to compare.
  const char* refused[] = {"http://page.test:8081/", "https://evil.test/",
                           "about:blank", "data:text/html,x", ""};
  for (const char* url : refused) {
    CefRefPtr<FakeFrame> frame = new FakeFrame(url);
    CefRefPtr<FakeCallback> callback = new FakeCallback();
    EXPECT_TRUE(
        Query("{\"funcName\":\"GetVersion\"}", callback, nullptr, frame))
        << url;
    // Refused pages do get an answer: exactly one Failure, while OnQuery still returns true.
    ASSERT_EQ(1u, callback->failures.size()) << url;
    EXPECT_TRUE(callback->successes.empty());
  }
  EXPECT_TRUE(engine_.requests.empty());
  // The origin is checked before the window hand-over, so a refused page does not trigger that
  // either.
  EXPECT_TRUE(engine_.windows.empty());

  // The host's own pages may.
  CefRefPtr<FakeCallback> callback = new FakeCallback();
  CefRefPtr<FakeFrame> internal =
      new FakeFrame("https://lorvan.internal/demo/index.html");
  // This host is not in LORVAN_ALLOWED_ORIGINS, so the bridge must accept it by a rule of its own.
  EXPECT_TRUE(Query("x", callback, nullptr, internal));
  EXPECT_EQ(1u, callback->successes.size());
}

TEST_F(MyRunnerTest, TheWindowIsHandedOverUntilTheEngineAcceptsIt) {
  BoundBridge();
  // Five queries make three offers: two are declined, the third is accepted, and the last two
  // queries no longer offer the window.
  engine_.window_answers = {false, false, true};
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(Query("{}", new FakeCallback()));
  ASSERT_EQ(3u, engine_.windows.size());
  for (void* window : engine_.windows)
    EXPECT_EQ(reinterpret_cast<void*>(browser_->host()->window), window);
}

// ---- Events --------------------------------------------------------------

TEST_F(MyRunnerTest, EventsRunInTheFrameOfTheLastAnsweredQuery) {
  BoundBridge();
  CEFAsyncCallback* callback = engine_.callback;
  // Dropped, not queued: no query has been answered yet, and the event does not turn up in the
  // script counts later on.
  callback->DispatchStatusEventAsync(nullptr, "{\"early\":1}\n");
  EXPECT_TRUE(browser_->main()->scripts().empty());

  ASSERT_TRUE(Query("{}", new FakeCallback()));
  // Holds escaped quotes, a backslash, an apostrophe and the trailing newline, because the text is
  // placed in the script exactly as sent.
  const std::string event =
      "{\"funcName\":\"e\",\"params\":\"q\\\"uote\\\\ '\"}\n";
  callback->DispatchStatusEventAsync(nullptr, event.c_str());
  // From another thread too.
  std::thread([callback] {
    // The first argument has no effect on the script; "ignored" appears nowhere in the expected
    // code.
    callback->DispatchStatusEventAsync("ignored", "{\"thread\":2}\n");
  }).join();
  std::vector<FakeFrame::Script> scripts = browser_->main()->scripts();
  ASSERT_EQ(2u, scripts.size());
  EXPECT_EQ("onCefCallback(" + event + ")", scripts[0].code);
  EXPECT_EQ(kPage, scripts[0].url);
  EXPECT_EQ(0, scripts[0].line);
  EXPECT_EQ("onCefCallback({\"thread\":2}\n)", scripts[1].code);

  // A query from an iframe of the page moves the events there.
  CefRefPtr<FakeFrame> inner = new FakeFrame("http://page.test:8080/inner");
  // The query's frame becomes the new target once it is answered, so the main frame stays at its
  // two scripts while the inner one starts to receive.
  ASSERT_TRUE(Query("{}", new FakeCallback(), nullptr, inner));
  callback->DispatchStatusEventAsync(nullptr, "{}\n");
  EXPECT_EQ(1u, inner->scripts().size());
  EXPECT_EQ(2u, browser_->main()->scripts().size());

  // Once that frame shows another site, events are dropped.
  inner->Navigate("https://evil.test/");
  // The frame passed the check when it sent its query, so dropping this event shows that the
  // address is checked again on each event.
  callback->DispatchStatusEventAsync(nullptr, "{}\n");
  EXPECT_EQ(1u, inner->scripts().size());
}

TEST_F(MyRunnerTest, ForeClientReportOnlyInClass) {
  my_runner* runner = BoundBridge();
  runner->SetEnterClass(true);
  // Two reports that must vanish: this one is in class but has no frame, and the next has a frame
  // but is out of class.
  runner->ReportClientForeStatus(true);  // no frame yet
  ASSERT_TRUE(Query("{}", new FakeCallback()));
  runner->SetEnterClass(false);
  runner->ReportClientForeStatus(true);
  EXPECT_TRUE(browser_->main()->scripts().empty());
  runner->SetEnterClass(true);
  // The flag becomes the code: false is sent as 0 and true as 1.
  runner->ReportClientForeStatus(false);
  runner->ReportClientForeStatus(true);
  std::vector<FakeFrame::Script> scripts = browser_->main()->scripts();
  ASSERT_EQ(2u, scripts.size());
  EXPECT_EQ(
      "onCefCallback({\"funcName\":\"ForeClientReport\",\"params\":{\"code\":"
      "0}}\n)",
      scripts[0].code);
  EXPECT_EQ(
      "onCefCallback({\"funcName\":\"ForeClientReport\",\"params\":{\"code\":"
      "1}}\n)",
      scripts[1].code);
  EXPECT_EQ(kPage, scripts[1].url);
}

// ---- Host requests -------------------------------------------------------

TEST_F(MyRunnerTest, WindowRequestsArePostedToTheClassRoomWindow) {
  my_runner* runner = Bridge();
  // Without a page browser the request has no effect at all; even m_quitting stays false.
  runner->QuitApp();  // no page browser yet
  runner->SetMinimize();
  Pump();
  EXPECT_FALSE(runner->m_quitting);
  EXPECT_TRUE(window_->calls.empty());

  runner = BoundBridge();
  runner->ToggleFullscreen(true, false);
  // The expected calls follow the first argument, 1 and then 0; the second argument does not reach
  // the window.
  runner->ToggleFullscreen(false, true);
  runner->SetMinimize();
  runner->Show(3);
  // Ends up as a plain Show with the same mode, hence "Show:2" in the list below.
  runner->showWindows(2);
  runner->GoBack();
  runner->QuitApp();
  // The flag is set at once, while the close itself waits for the UI thread like the other
  // requests.
  EXPECT_TRUE(runner->m_quitting);
  // Nothing acts before the UI thread runs the posted requests.
  EXPECT_TRUE(window_->calls.empty());
  EXPECT_EQ(0, browser_->host()->force_closes);
  Pump();
  EXPECT_EQ(
      (std::vector<std::string>{"ToggleFullscreen:1", "ToggleFullscreen:0",
                                "SetMinimize", "Show:3", "Show:2"}),
      window_->calls);
  EXPECT_EQ(1, browser_->backs);
  EXPECT_EQ(1, browser_->host()->force_closes);

  // A browser without a class-room window: nothing.
  window_->calls.clear();
  // The browser is still bound here, so it is the failed window look-up that makes both requests
  // do nothing.
  SetRootWindowFinder([](int) { return nullptr; });
  runner->Show(0);
  runner->SetMinimize();
  Pump();
  EXPECT_TRUE(window_->calls.empty());
}

TEST_F(MyRunnerTest, ZoomStaysWithinItsLimits) {
  my_runner* runner = BoundBridge();
  // Levels expected after each step. From 1.5 in steps of 0.5 they go 2.0, 2.5 and then stay at
  // 2.5, with -2.5 as the limit on the other side. A start of 3.0, beyond the limit, can still be
  // stepped down, and a zero step changes nothing.
  const struct {
    double start;
    float delta;
    std::vector<double> levels;
  } cases[] = {
      {1.5, 0.5f, {2.0, 2.5, 2.5}},
      {-1.5, -0.5f, {-2.0, -2.5, -2.5}},
      {3.0, -0.5f, {2.5, 2.0, 1.5}},
      {0.25, 0.0f, {0.25}},
  };
  for (const auto& c : cases) {
    browser_->host()->zoom = c.start;
    for (double level : c.levels) {
      // No Pump follows, because a call on the test's own thread takes effect before it returns.
      runner->ModifyZoom(c.delta);
      EXPECT_DOUBLE_EQ(level, browser_->host()->zoom) << c.start;
    }
  }
}

TEST_F(MyRunnerTest, ZoomFromAnotherThreadIsAppliedWhenTheTaskRuns) {
  my_runner* runner = BoundBridge();
  browser_->host()->zoom = 1.0;
  std::thread([runner] { runner->ModifyZoom(0.5f); }).join();
  EXPECT_DOUBLE_EQ(1.0, browser_->host()->zoom);
  // -1.0 + 0.5 gives the -0.5 expected below; a level remembered from the time of the call would
  // have given 1.5.
  browser_->host()->zoom = -1.0;  // the level read again when it runs
  Pump();
  EXPECT_DOUBLE_EQ(-0.5, browser_->host()->zoom);
}

TEST_F(MyRunnerTest, LockAndNameChecks) {
  my_runner* runner = Bridge();
  // Accepted with or without a password text, but no lock state is kept: IsLocked stays false
  // afterwards.
  EXPECT_TRUE(runner->SetSecurityLock(true, "pw"));
  EXPECT_FALSE(runner->IsLocked());
  EXPECT_TRUE(runner->SetSecurityLock(false, nullptr));
  const char* website = nullptr;
  // The answer is true although no website is written, so callers can't rely on the pointer being
  // filled.
  EXPECT_TRUE(runner->CheckWebsiteDNS(&website));
  EXPECT_EQ(nullptr, website);

  EXPECT_TRUE(runner->CheckDNS("known.test"));
  EXPECT_FALSE(runner->CheckDNS("unknown.test"));
  EXPECT_FALSE(runner->CheckDNS(nullptr));
  // Three checks but two look-ups: the null name is turned away before the resolver is asked.
  ASSERT_EQ(2u, resolver_.asked.size());
  EXPECT_EQ(my_runner::kDnsBound.count(), resolver_.asked[0].second);
}

TEST_F(MyRunnerTest, RunCefSucceedNeedsThePageBrowser) {
  my_runner* runner = Bridge();
  // Removes the start-up calls, which already include one SetCefRunSucceed, so that the list shows
  // just what follows.
  engine_.calls.clear();
  runner->RunCefSucceed();
  EXPECT_TRUE(engine_.calls.empty());
  BoundBridge()->RunCefSucceed();
  EXPECT_EQ(std::vector<std::string>{"SetCefRunSucceed"}, engine_.calls);
  runner->SetSmallClass(true);
  EXPECT_TRUE(runner->m_smallClass);
  // Has no expectation of its own; the call merely has to return.
  runner->DispatchMessageSync("OnRecvPipeMsg", "data");
}

TEST_F(MyRunnerTest, UpdateQueriesFetchAndStoreTheConfiguration) {
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  std::string host = server.url("/").substr(7);
  host.pop_back();
  setenv("LORVAN_UPDATE_SCHEME", "http", 1);
  setenv("LORVAN_UPDATE_HOST", host.c_str(), 1);
  setenv("LORVAN_UPDATE_TEST_HOST", host.c_str(), 1);
  const std::string path = "/default/home/liveclientUpdateConfig";
  server.SetResponse(path,
                     lorvan::HttpTestResponse::Make(
                         200,
                         "<ver>8.8.9</ver><zipurl>http://p/z.zip</zipurl>"
                         "<zipmd5>aa</zipmd5><newver>9.1.0</newver>"
                         "<newurl>http://p/n.zip</newurl><newmd5>bb</newmd5>",
                         "text/xml"));
  my_runner* runner = Bridge();
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  // The IsTest word goes along with LORVAN_UPDATE_TEST_HOST, the variable that the failing fetch
  // below changes.
  command_line->InitFromString("Lorvan --x IsTest");
  runner->SetCommandLine(command_line);

  char buffer[64] = {};
  runner->GetNewCefVersionTea(buffer);
  // The buffer receives the <newver> value, not <ver>; both are kept in the bridge, together with
  // the matching address and checksum.
  EXPECT_STREQ("9.1.0", buffer);
  EXPECT_EQ("8.8.9", runner->m_ver);
  EXPECT_EQ("http://p/n.zip", runner->m_newurl);
  EXPECT_EQ("bb", runner->m_newmd5);
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_NE(std::string::npos,
            server.Requests()[0].query.find("partner_id=37087769"));

  // A failed fetch keeps what was stored and leaves the buffer alone.
  setenv("LORVAN_UPDATE_TEST_HOST", "127.0.0.1:1", 1);
  // Starts empty, so any text written by the failed fetch would show up.
  char untouched[64] = {};
  runner->GetNewCefVersion(untouched);
  EXPECT_STREQ("", untouched);
  EXPECT_EQ("9.1.0", runner->m_newver);
  // SetUp does not set these variables, so they are removed here to keep them from reaching later
  // tests in the same process.
  unsetenv("LORVAN_UPDATE_SCHEME");
  unsetenv("LORVAN_UPDATE_HOST");
  unsetenv("LORVAN_UPDATE_TEST_HOST");
}

// ---- Custom-URL launch ---------------------------------------------------

constexpr char kLaunch[] =
    "urlpath=https%3A%2F%2Froom.tessavo.com%2Fc%3Ftoken%3DdG9rZW4%26"
    "auth_token%3DYXV0aA%26sid%3Dc2lk%26domain%3Dd3d3LnRlc3Nhdm8uY29t";
// The urlpath value of kLaunch after percent-decoding. Its parameter values stay encoded in the
// address, and the bridge stores them decoded: token=dG9rZW4 is kept as "token".
constexpr char kLaunchUrl[] =
    "https://room.tessavo.com/c?token=dG9rZW4&auth_token=YXV0aA&sid=c2lk&"
    "domain=d3d3LnRlc3Nhdm8uY29t";

TEST_F(MyRunnerTest, LaunchURLLoadsOnlyAfterEveryCookieCompleted) {
  my_runner* runner = BoundBridge();
  runner->DealProtocolStr(kLaunch);
  {
    // The fields are read under the bridge's lock. The block ends before Pump, because the tasks
    // run there may take the same lock.
    base::AutoLock hold(my_runner::m_Runner_lock);
    EXPECT_TRUE(runner->m_hasLaunchParams);
    EXPECT_EQ(kLaunchUrl, runner->m_launchUrl);
    EXPECT_EQ("https://room.tessavo.com", runner->m_launchHost);
    EXPECT_EQ(".tessavo.com", runner->m_cookieDomain);
    EXPECT_EQ("token", runner->m_token);
    EXPECT_EQ("auth", runner->m_authToken);
    EXPECT_EQ("sid", runner->m_sid);
    EXPECT_EQ("www.tessavo.com", runner->m_domain);
  }
  EXPECT_TRUE(store_.cookies.empty());  // written by a posted task
  Pump();
  std::vector<std::string> names;
  for (const LaunchCookie& c : store_.cookies)
    names.push_back(c.name);
  // The order is part of the check. token, auth_token and sid lead to six cookies, since some
  // values are stored under more than one name.
  EXPECT_EQ(
      (std::vector<std::string>{"PHPSESSID", "JSESSIONID", "TELKAR_YUNYING_ID",
                                "auth_token", "sid", "AUTH_TOKEN"}),
      names);
  // One flush per cookie, counted before any completion has run.
  EXPECT_EQ(6, store_.flushes);
  EXPECT_EQ(6, runner->m_executor->expected());

  // Three successes and two failures, five of the six; the page must not load while one is still
  // open.
  for (int i = 0; i < 5; ++i)
    store_.CompleteNext(i % 2 == 0);  // failures count too
  Pump();
  EXPECT_TRUE(browser_->main()->loads().empty());
  store_.CompleteNext(true);
  Pump();
  EXPECT_EQ(std::vector<std::string>{kLaunchUrl}, browser_->main()->loads());
}

TEST_F(MyRunnerTest, RefusedCookiesCountAndEachLaunchCountsItsOwn) {
  my_runner* runner = BoundBridge();
  // Refused in both launches. A refusal has to count as completed, or neither launch could ever
  // reach its total.
  store_.refuse = {"JSESSIONID"};
  const std::string first = "urlpath=https://a.tessavo.com/?token=dG9rZW4&ts=1";
  const std::string second =
      "urlpath=https://b.tessavo.com/?token=dG9rZW4&sid=c2lk";
  runner->DealProtocolStr(first);
  Pump();
  ASSERT_EQ(2u, store_.pending.size());  // 3 cookies, one refused
  runner->DealProtocolStr(second);
  Pump();
  // The first launch left 2 pending and the second adds 3, which makes 5 in the queue, oldest
  // first.
  ASSERT_EQ(5u, store_.pending.size());  // 4 more, one refused
  // The first launch's late completions do not count for the second.
  store_.CompleteNext(true);
  // Both completions belong to the first launch. Its count is now full, yet its page is not loaded
  // because a newer launch has replaced it.
  store_.CompleteNext(true);
  Pump();
  EXPECT_TRUE(browser_->main()->loads().empty());
  store_.CompleteNext(true);
  // Two of the second launch's three open cookies are done. Had the earlier two been added to its
  // count, the page would have loaded by now.
  store_.CompleteNext(true);
  Pump();
  EXPECT_TRUE(browser_->main()->loads().empty());
  // The last open cookie fails and still completes the count, so the second address is the single
  // load.
  store_.CompleteNext(false);
  Pump();
  EXPECT_EQ(
      std::vector<std::string>{"https://b.tessavo.com/?token=dG9rZW4&sid=c2lk"},
      browser_->main()->loads());
}

TEST_F(MyRunnerTest, LaunchesOfOtherOriginsAreIgnored) {
  my_runner* runner = BoundBridge();
  // In order: another host, http instead of https, a host that merely begins with the right name,
  // an address with too few parameters, and text without a urlpath.
  const char* ignored[] = {
      "urlpath=https://evil.test/?token=dG9rZW4&ts=1",
      "urlpath=http://room.tessavo.com/?token=dG9rZW4&ts=1",
      "urlpath=https://room.tessavo.com.evil.test/?token=dG9rZW4&ts=1",
      "urlpath=https://room.tessavo.com/?token=dG9rZW4",  // one parameter
      "no launch here",
  };
  for (const char* text : ignored)
    runner->DealProtocolStr(text);
  // Gives a wrongly posted cookie task the chance to run, so the empty store below means
  // something.
  Pump();
  base::AutoLock hold(my_runner::m_Runner_lock);
  EXPECT_FALSE(runner->m_hasLaunchParams);
  EXPECT_TRUE(runner->m_launchUrl.empty());
  EXPECT_TRUE(store_.cookies.empty());
}

TEST_F(MyRunnerTest, SplitStringIsTheSharedSplitter) {
  // The empty piece between two separators is kept, but a separator at the end does not add an
  // empty last piece.
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}),
            my_runner::SplitString("a&&b&", "&"));
}

}  // namespace
}  // namespace client
