// The page bridge against a fake engine and fake browsers: query gating,
// the window hand-over, events, destruction, the host requests and the
// counted cookie writing of a custom-URL launch.
#include "host/browser/bridge/my_runner.h"

#include <stdlib.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "host/browser/testing/bridge_test.h"

namespace client {
namespace {

using testing::PageBrowser;
using testing::PageFrame;
using testing::QueryCallback;
using MyRunnerTest = testing::BridgeTest;
// The page the fake main frame shows. Tests reuse it for a second browser and compare it with the
// URL a script was run under, so it has to be of an allowed origin.
constexpr const char* kPage = testing::kBridgePage;

// ---- Creation and destruction ---------------------------------------------

TEST_F(MyRunnerTest, CreationStartsTheEngineAndDestructionEndsItOnce) {
  EXPECT_EQ(nullptr, my_runner::GetInstance(false));
  my_runner* runner = Bridge();
  ASSERT_NE(nullptr, runner);
  EXPECT_EQ(runner, my_runner::GetInstance(true));
  EXPECT_EQ(runner, my_runner::GetInstance(false));
  EXPECT_EQ(1, factory_.created());
  // The engine must hold the bridge itself as its callback. The cast makes the comparison use the
  // base-class pointer the engine was given.
  EXPECT_EQ(static_cast<CEFAsyncCallback*>(runner), engine_.callback());
  // The order is part of the check: the log prefix, pipe and login URL are set before RunVQE2, and
  // the success report comes last. The login URL is passed with its %lld still unfilled.
  EXPECT_EQ((std::vector<std::string>{
                "SetLogPrefix:Lorvan", "InitPipe",
                "SetLoginURL:https://login.test/c/live/exit?v=%lld", "RunVQE2",
                "SetCefRunSucceed"}),
            engine_.calls());

  Destroy();
  EXPECT_EQ(1, factory_.destroyed());
  EXPECT_EQ(nullptr, my_runner::GetInstance(false));
  Destroy();  // no bridge: nothing
  EXPECT_EQ(1, factory_.destroyed());

  // A later request builds a fresh bridge and engine.
  ASSERT_NE(nullptr, Bridge());
  EXPECT_EQ(2, factory_.created());
}

TEST_F(MyRunnerTest, AfterDestructionQueriesAndEventsAreIgnored) {
  my_runner* runner = BoundBridge();
  CefRefPtr<QueryCallback> callback = new QueryCallback();
  // This answered query is the baseline: one request and one success. The counts below must still
  // be 1 after destruction, which shows the later query reached neither the engine nor the page.
  ASSERT_TRUE(Query("{}", callback));
  Destroy();
  EXPECT_EQ(1, factory_.destroyed());
  // With no bridge the query is still claimed (true), so it is not passed on as unhandled.
  EXPECT_TRUE(Query("{\"funcName\":\"GetVersion\"}", callback));
  EXPECT_EQ(1u, engine_.requests().size());
  EXPECT_EQ(1u, callback->successes.size());
  EXPECT_EQ(nullptr, my_runner::GetInstance(false));
  (void)runner;
}

// The engine joins its threads when destroyed; one of them may be waiting
// for the bridge's lock to send an event at that moment.
TEST_F(MyRunnerTest, DestructionDoesNotWaitOnAnEventThreadHoldingOut) {
  BoundBridge();
  // Stores a frame for events. Without it the late event would be dropped for want of a frame, and
  // the empty script list at the end would prove nothing about destruction.
  ASSERT_TRUE(Query("{}", new QueryCallback()));
  bool event_thread_ended = false;
  // Runs while the bridge destroys its engine, and stands in for an engine that joins its threads
  // at that point. If SetDestory kept m_Runner_lock here, the event thread could not finish.
  factory_.set_on_destroy([this, &event_thread_ended] {
    CEFAsyncCallback* callback = engine_.callback();
    // Shared with the detached thread, which may outlive this hook when the wait runs out. A
    // promise on the stack would then be gone when the thread sets it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([callback, done] {
      callback->DispatchStatusEventAsync(nullptr, "{\"late\":1}\n");
      done->set_value();
    }).detach();
    // The bounded wait turns a deadlock into a failed expectation instead of a test that hangs.
    event_thread_ended =
        ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  // Destroy comes back only after the hook has run, so the flag can be read afterwards without a
  // lock.
  Destroy();
  EXPECT_TRUE(event_thread_ended);
  // The late event got the lock but ran no script, because destruction had already begun.
  EXPECT_TRUE(browser_->main()->scripts().empty());
}

// ---- Queries -------------------------------------------------------------

TEST_F(MyRunnerTest, QueriesThatAreClaimedButNeverAnswered) {
  // One callback serves all three cases, so the empty lists at the end cover each of them.
  CefRefPtr<QueryCallback> callback = new QueryCallback();
  // No bridge.
  EXPECT_TRUE(Query("a", callback));
  // A bridge without a page browser.
  Bridge();
  EXPECT_TRUE(Query("b", callback));
  // Another browser than the page browser.
  BoundBridge();
  // The popup shows the same allowed page, so only its being another browser can keep the query
  // from the engine.
  CefRefPtr<PageBrowser> popup = new PageBrowser(2, kPage);
  EXPECT_TRUE(Query("c", callback, popup));
  EXPECT_TRUE(engine_.requests().empty());
  EXPECT_TRUE(callback->successes.empty());
  EXPECT_TRUE(callback->failures.empty());
}

TEST_F(MyRunnerTest, WithoutAnEngineQueriesStayUnanswered) {
  // Must come before BoundBridge, since the engine is requested while the bridge is created.
  factory_.set_no_engine(true);
  BoundBridge();
  CefRefPtr<QueryCallback> callback = new QueryCallback();
  EXPECT_TRUE(Query("{}", callback));
  EXPECT_TRUE(callback->successes.empty());
  EXPECT_TRUE(callback->failures.empty());
  Destroy();
  // With no engine created, the factory's destroy function must not be called.
  EXPECT_EQ(0, factory_.destroyed());
}

TEST_F(MyRunnerTest, RequestAndAnswerPassUnchanged) {
  BoundBridge();
  // Covers an empty request, plain JSON, and text that is not JSON with quotes, a backslash, a
  // line feed and UTF-8 bytes. The bridge neither parses nor trims any of them.
  const std::string texts[] = {"",
                               "{\"funcName\":\"GetVersion\",\"params\":{}}",
                               "not json \"quoted\" \\ \n \xE4\xB8\xAD"};
  // The first answer is an empty string, not null, and so counts as a success. Only a null answer
  // declines the query.
  const char* answers[] = {
      "", "{\"code\":-1,\"data\":\"cannot find function:X\"}\n",
      "\xE4\xB8\xAD\n"};
  for (size_t i = 0; i < 3; ++i) {
    engine_.SetAnswer([&, i](const std::string&) { return answers[i]; });
    CefRefPtr<QueryCallback> callback = new QueryCallback();
    EXPECT_TRUE(Query(texts[i], callback));
    // The fake engine keeps its requests across rounds, so round i leaves i + 1 of them and the
    // newest is at the back.
    ASSERT_EQ(i + 1, engine_.requests().size());
    EXPECT_EQ(texts[i], engine_.requests().back());
    EXPECT_EQ(std::vector<std::string>{answers[i]}, callback->successes);
    EXPECT_TRUE(callback->failures.empty());
  }
}

TEST_F(MyRunnerTest, ANullEngineAnswerDeclinesTheQuery) {
  BoundBridge();
  engine_.SetAnswer([](const std::string&) -> const char* { return nullptr; });
  CefRefPtr<QueryCallback> callback = new QueryCallback();
  // False means the bridge does not claim the query, which leaves the router free to offer it to
  // another handler.
  EXPECT_FALSE(Query("{}", callback));
  EXPECT_TRUE(callback->successes.empty());
  // Nothing was stored: no frame for events yet.
  engine_.callback()->DispatchStatusEventAsync(nullptr, "{}\n");
  EXPECT_TRUE(browser_->main()->scripts().empty());
}

TEST_F(MyRunnerTest, PagesOfOtherOriginsNeverReachTheEngine) {
  BoundBridge();
  const char* refused[] = {"http://page.test:8081/", "https://evil.test/",
                           "about:blank", "data:text/html,x", ""};
  for (const char* url : refused) {
    CefRefPtr<PageFrame> frame = new PageFrame(url);
    CefRefPtr<QueryCallback> callback = new QueryCallback();
    EXPECT_TRUE(
        Query("{\"funcName\":\"GetVersion\"}", callback, nullptr, frame))
        << url;
    // The query is claimed and answered with exactly one failure, so the page is told rather than
    // left waiting.
    ASSERT_EQ(1u, callback->failures.size()) << url;
    EXPECT_TRUE(callback->successes.empty());
  }
  EXPECT_TRUE(engine_.requests().empty());
  // A refused page does not trigger the window hand-over either; the origin is checked before
  // anything goes to the engine.
  EXPECT_TRUE(engine_.windows().empty());

  // The host's own pages may.
  CefRefPtr<QueryCallback> callback = new QueryCallback();
  CefRefPtr<PageFrame> internal =
      new PageFrame("https://lorvan.internal/demo/index.html");
  EXPECT_TRUE(Query("x", callback, nullptr, internal));
  EXPECT_EQ(1u, callback->successes.size());
}

TEST_F(MyRunnerTest, TheWindowIsHandedOverUntilTheEngineAcceptsIt) {
  BoundBridge();
  // The answers to successive hand-overs. Queries 1 and 2 are turned down, query 3 is accepted,
  // and queries 4 and 5 no longer offer the window, so five queries give three hand-overs.
  engine_.SetWindowAnswers({false, false, true});
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(Query("{}", new QueryCallback()));
  ASSERT_EQ(3u, engine_.windows().size());
  for (void* window : engine_.windows())
    EXPECT_EQ(reinterpret_cast<void*>(browser_->host()->window), window);
}

// ---- Events --------------------------------------------------------------

TEST_F(MyRunnerTest, EventsRunInTheFrameOfTheLastAnsweredQuery) {
  BoundBridge();
  CEFAsyncCallback* callback = engine_.callback();
  // No query has been answered, so there is no frame to run in. The event is dropped, not queued:
  // only the two later ones show up below.
  callback->DispatchStatusEventAsync(nullptr, "{\"early\":1}\n");
  EXPECT_TRUE(browser_->main()->scripts().empty());

  ASSERT_TRUE(Query("{}", new QueryCallback()));
  // Escaped quotes, a backslash, an apostrophe and the closing line feed must all reach the script
  // as they are, since the event text is placed directly between the parentheses as a JavaScript
  // value.
  const std::string event =
      "{\"funcName\":\"e\",\"params\":\"q\\\"uote\\\\ '\"}\n";
  callback->DispatchStatusEventAsync(nullptr, event.c_str());
  // From another thread too.
  std::thread([callback] {
    callback->DispatchStatusEventAsync("ignored", "{\"thread\":2}\n");
  }).join();
  // No Pump is needed first: the events ran during the calls themselves, and the join ensures the
  // second one is finished.
  std::vector<PageFrame::Script> scripts = browser_->main()->scripts();
  ASSERT_EQ(2u, scripts.size());
  EXPECT_EQ("onCefCallback(" + event + ")", scripts[0].code);
  EXPECT_EQ(kPage, scripts[0].url);
  EXPECT_EQ(0, scripts[0].line);
  EXPECT_EQ("onCefCallback({\"thread\":2}\n)", scripts[1].code);

  // A query from an iframe of the page moves the events there.
  CefRefPtr<PageFrame> inner = new PageFrame("http://page.test:8080/inner");
  // The iframe has the same origin as the page, so its query is answered and its frame replaces
  // the main frame as the target.
  ASSERT_TRUE(Query("{}", new QueryCallback(), nullptr, inner));
  callback->DispatchStatusEventAsync(nullptr, "{}\n");
  EXPECT_EQ(1u, inner->scripts().size());
  EXPECT_EQ(2u, browser_->main()->scripts().size());

  // Once that frame shows another site, events are dropped.
  inner->Navigate("https://evil.test/");
  // The origin is checked again for each event, so a frame that was allowed when it asked gets
  // nothing after it has navigated away.
  callback->DispatchStatusEventAsync(nullptr, "{}\n");
  EXPECT_EQ(1u, inner->scripts().size());
}

TEST_F(MyRunnerTest, ForeClientReportOnlyInClass) {
  my_runner* runner = BoundBridge();
  runner->SetEnterClass(true);
  // A report needs both a frame and being in class. Here the frame is missing, and in the next
  // report the class is, so neither runs a script.
  runner->ReportClientForeStatus(true);  // no frame yet
  ASSERT_TRUE(Query("{}", new QueryCallback()));
  runner->SetEnterClass(false);
  runner->ReportClientForeStatus(true);
  EXPECT_TRUE(browser_->main()->scripts().empty());
  runner->SetEnterClass(true);
  runner->ReportClientForeStatus(false);
  runner->ReportClientForeStatus(true);
  std::vector<PageFrame::Script> scripts = browser_->main()->scripts();
  // Of the four reports only the last two run, in the order they were made: false gives code 0,
  // true gives code 1.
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
  runner->QuitApp();  // no page browser yet
  runner->SetMinimize();
  // Runs whatever might have been posted, so the empty call list shows that nothing was queued,
  // not merely that it was still waiting.
  Pump();
  EXPECT_FALSE(runner->quitting());
  EXPECT_TRUE(window_->calls.empty());

  runner = BoundBridge();
  runner->ToggleFullscreen(true, false);
  runner->ToggleFullscreen(false, true);
  runner->SetMinimize();
  runner->Show(3);
  runner->showWindows(2);
  runner->GoBack();
  runner->QuitApp();
  // The quit flag is set as soon as the request is accepted, while the browser itself closes later
  // from a posted task.
  EXPECT_TRUE(runner->quitting());
  // Nothing acts before the UI thread runs the posted requests.
  EXPECT_TRUE(window_->calls.empty());
  EXPECT_EQ(0, browser_->host()->force_closes);
  Pump();
  // The posted requests keep their order, and showWindows(2) arrives as an ordinary Show. GoBack
  // and QuitApp act on the browser instead of the window, so they are counted separately below.
  EXPECT_EQ(
      (std::vector<std::string>{"ToggleFullscreen:1", "ToggleFullscreen:0",
                                "SetMinimize", "Show:3", "Show:2"}),
      window_->calls);
  EXPECT_EQ(1, browser_->backs);
  EXPECT_EQ(1, browser_->host()->force_closes);

  // A browser without a class-room window: nothing.
  window_->calls.clear();
  // The window is looked up when the request is carried out, and a null result must simply end it.
  SetRootWindowFinder([](int) { return nullptr; });
  runner->Show(0);
  runner->SetMinimize();
  Pump();
  EXPECT_TRUE(window_->calls.empty());
}

TEST_F(MyRunnerTest, ZoomStaysWithinItsLimits) {
  my_runner* runner = BoundBridge();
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
      // On this thread the change takes effect at once, without Pump.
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
  // Changed between the call and the task. The task adds 0.5 to the -1.0 it finds and gets -0.5; a
  // level remembered from the call would have given 1.5.
  browser_->host()->zoom = -1.0;  // the level read again when it runs
  Pump();
  EXPECT_DOUBLE_EQ(-0.5, browser_->host()->zoom);
}

TEST_F(MyRunnerTest, LockAndNameChecks) {
  my_runner* runner = Bridge();
  EXPECT_TRUE(runner->SetSecurityLock(true, "pw"));
  EXPECT_FALSE(runner->IsLocked());
  EXPECT_TRUE(runner->SetSecurityLock(false, nullptr));
  const char* website = nullptr;
  EXPECT_TRUE(runner->CheckWebsiteDNS(&website));
  EXPECT_EQ(nullptr, website);

  EXPECT_TRUE(runner->CheckDNS("known.test"));
  EXPECT_FALSE(runner->CheckDNS("unknown.test"));
  EXPECT_FALSE(runner->CheckDNS(nullptr));
  // Three names were checked but only two lookups made: a null name fails without asking the
  // resolver.
  ASSERT_EQ(2u, resolver_.asked.size());
  EXPECT_EQ(my_runner::kDnsBound.count(), resolver_.asked[0].second);
}

TEST_F(MyRunnerTest, RunCefSucceedNeedsThePageBrowser) {
  my_runner* runner = Bridge();
  // Creation already reported SetCefRunSucceed once, so the record is cleared to see only what
  // RunCefSucceed adds.
  engine_.ClearCalls();
  runner->RunCefSucceed();
  EXPECT_TRUE(engine_.calls().empty());
  // Binds a browser to the existing bridge, so runner stays valid and now has the page browser it
  // needs.
  BoundBridge()->RunCefSucceed();
  EXPECT_EQ(std::vector<std::string>{"SetCefRunSucceed"}, engine_.calls());
  runner->SetSmallClass(true);
  EXPECT_TRUE(runner->small_class());
  runner->DispatchMessageSync("OnRecvPipeMsg", "data");
}

TEST_F(MyRunnerTest, UpdateQueriesFetchAndStoreTheConfiguration) {
  testing::UpdateConfigServer config;
  ASSERT_TRUE(config.Start());
  lorvan::HttpTestServer& server = config.server();
  my_runner* runner = Bridge();
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromString("Lorvan --x IsTest");
  // Set before the version is asked for, because the update operations read the command line.
  runner->SetCommandLine(command_line);

  char buffer[64] = {};
  runner->GetNewCefVersionTea(buffer);
  // The buffer receives the new version, while ver holds a different one (8.8.9) from the same
  // configuration.
  EXPECT_STREQ("9.1.0", buffer);
  EXPECT_EQ("8.8.9", runner->update_config().ver);
  EXPECT_EQ("http://p/n.zip", runner->update_config().newurl);
  EXPECT_EQ("bb", runner->update_config().newmd5);
  ASSERT_EQ(1u, server.Requests().size());
  EXPECT_NE(std::string::npos,
            server.Requests()[0].query.find("partner_id=37087769"));

  // A failed fetch keeps what was stored and leaves the buffer alone.
  lorvan::ScopedEnv unreachable("LORVAN_UPDATE_TEST_HOST", "127.0.0.1:1");
  // Starts out empty, so any write by the failed call would show.
  char untouched[64] = {};
  runner->GetNewCefVersion(untouched);
  EXPECT_STREQ("", untouched);
  EXPECT_EQ("9.1.0", runner->update_config().newver);
}

// ---- Custom-URL launch ---------------------------------------------------

constexpr char kLaunch[] =
    "urlpath=https%3A%2F%2Froom.tessavo.com%2Fc%3Ftoken%3DdG9rZW4%26"
    "auth_token%3DYXV0aA%26sid%3Dc2lk%26domain%3Dd3d3LnRlc3Nhdm8uY29t";
// The launch URL after percent-decoding. Its parameter values stay encoded here and are decoded
// only in the stored fields: dG9rZW4 in the URL becomes the token "token".
constexpr char kLaunchUrl[] =
    "https://room.tessavo.com/c?token=dG9rZW4&auth_token=YXV0aA&sid=c2lk&"
    "domain=d3d3LnRlc3Nhdm8uY29t";

TEST_F(MyRunnerTest, LaunchURLLoadsOnlyAfterEveryCookieCompleted) {
  my_runner* runner = BoundBridge();
  runner->DealProtocolStr(kLaunch);
  {
    // The launch fields may only be read under this lock. The block releases it before Pump, whose
    // tasks may need it.
    base::AutoLock hold(my_runner::m_Runner_lock);
    EXPECT_TRUE(runner->HasLaunchParams());
    LaunchParams stored = runner->GetLaunchParams();
    EXPECT_EQ(kLaunchUrl, stored.url);
    EXPECT_EQ("https://room.tessavo.com", stored.host);
    // The cookie domain is the host without its first label, so room.tessavo.com gives
    // .tessavo.com.
    EXPECT_EQ(".tessavo.com", stored.cookie_domain);
    EXPECT_EQ("token", stored.token);
    EXPECT_EQ("auth", stored.auth_token);
    EXPECT_EQ("sid", stored.sid);
    EXPECT_EQ("www.tessavo.com", stored.domain);
  }
  EXPECT_TRUE(store_.cookies.empty());  // written by a posted task
  Pump();
  std::vector<std::string> names;
  for (const LaunchCookie& c : store_.cookies)
    names.push_back(c.name);
  EXPECT_EQ(
      (std::vector<std::string>{"PHPSESSID", "JSESSIONID", "TELKAR_YUNYING_ID",
                                "auth_token", "sid", "AUTH_TOKEN"}),
      names);
  EXPECT_EQ(6, store_.flushes);
  // The bridge waits for as many completions as there are cookies, six here, before it loads the
  // URL.
  EXPECT_EQ(6, runner->executor()->expected());

  // Completes five of the six, alternating success and failure. The Pump that follows would run a
  // load posted too early.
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
  // The store turns this cookie down at once, so no completion ever comes for it. It must be
  // counted as done on the spot, or the launch URL would never load.
  store_.refuse = {"JSESSIONID"};
  const std::string first = "urlpath=https://a.tessavo.com/?token=dG9rZW4&ts=1";
  const std::string second =
      "urlpath=https://b.tessavo.com/?token=dG9rZW4&sid=c2lk";
  runner->DealProtocolStr(first);
  Pump();
  ASSERT_EQ(2u, store_.pending.size());  // 3 cookies, one refused
  runner->DealProtocolStr(second);
  Pump();
  ASSERT_EQ(5u, store_.pending.size());  // 4 more, one refused
  // The first launch's late completions do not count for the second.
  store_.CompleteNext(true);
  // The first launch is now complete (2 completions and 1 refusal make 3), but the second has
  // replaced it, so its URL must not load.
  store_.CompleteNext(true);
  Pump();
  EXPECT_TRUE(browser_->main()->loads().empty());
  store_.CompleteNext(true);
  store_.CompleteNext(true);
  Pump();
  EXPECT_TRUE(browser_->main()->loads().empty());
  // The second launch has 4 cookies: 1 refused and 2 completed so far make 3. This failed
  // completion is the fourth, and the load follows.
  store_.CompleteNext(false);
  Pump();
  EXPECT_EQ(
      std::vector<std::string>{"https://b.tessavo.com/?token=dG9rZW4&sid=c2lk"},
      browser_->main()->loads());
}

TEST_F(MyRunnerTest, LaunchesOfOtherOriginsAreIgnored) {
  my_runner* runner = BoundBridge();
  // The first three carry two parameters, so only the origin can rule them out: another host, http
  // instead of https, and a host that merely begins with an allowed name.
  const char* ignored[] = {
      "urlpath=https://evil.test/?token=dG9rZW4&ts=1",
      "urlpath=http://room.tessavo.com/?token=dG9rZW4&ts=1",
      "urlpath=https://room.tessavo.com.evil.test/?token=dG9rZW4&ts=1",
      "urlpath=https://room.tessavo.com/?token=dG9rZW4",  // one parameter
      "no launch here",
  };
  for (const char* text : ignored)
    runner->DealProtocolStr(text);
  // Done before taking the lock, since a posted task that needs it could not run while this thread
  // holds it.
  Pump();
  base::AutoLock hold(my_runner::m_Runner_lock);
  EXPECT_FALSE(runner->HasLaunchParams());
  EXPECT_TRUE(runner->GetLaunchParams().url.empty());
  EXPECT_TRUE(store_.cookies.empty());
}

TEST_F(MyRunnerTest, SplitStringIsTheSharedSplitter) {
  // An empty piece between two separators is kept, but the one after a final separator is not.
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}),
            my_runner::SplitString("a&&b&", "&"));
}

}  // namespace
}  // namespace client
