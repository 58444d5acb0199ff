// Browsers, frames, handlers and the query router against real headless
// Chromium, with pages served from 127.0.0.1. One Chromium for the program.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/cef_resource_manager.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/runtime/cef_task.h"

#include <filesystem>
#include <fstream>

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

// Drives real browsers through the browser, frame and handler interfaces and checks what a
// recording client saw of them. One Chromium starts before the first test and stops after the
// last, while each test has its own page server and client. A test registers its pages, opens a
// browser on one of them and then waits with RunUntil, because results arrive asynchronously.
// Pages report back by calling cefQuery, so the request strings found on the client show what ran
// inside the page.
class FrameworkEnvironment : public ::testing::Environment {
 public:
  // A fatal failure here makes gtest skip the tests, so none runs without the framework.
  void SetUp() override { ASSERT_TRUE(testing::StartFramework()); }
  void TearDown() override {
    // Read before the stop, while the process this number names is still running.
    int pid = LastChromiumPid();
    testing::StopFramework();
    // Shutdown closes Chromium and reaps it.
    EXPECT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the pid exists. A child that had exited
    // without being reaped would still answer 0, so -1 covers both the exit and the reaping.
    EXPECT_EQ(-1, kill(pid, 0));
  }
};
// Registration has to happen before RUN_ALL_TESTS, hence a static initialiser. gtest takes
// ownership of the environment; the variable only gives the call a place to run.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FrameworkEnvironment);

HttpTestResponse Html(const std::string& body) {
  return HttpTestResponse::Make(200, body, "text/html");
}

// Shared fixture: the server must be up before a test can build a URL, since the port is part of
// it.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  // Runs before the members are destroyed, so the browser goes away while its server still exists.
  // A test that never got a browser, or already saw it close, is left alone. Only client_ is
  // covered; further browsers are the test's own to close.
  void TearDown() override {
    if (client_ && client_->browser && !client_->closed) {
      EXPECT_TRUE(testing::CloseBrowser(client_));
    }
  }
  // Replaces client_ with a plain one. A test that needs on_query or a derived client sets client_
  // itself before calling OpenBrowser, because a page may send queries as soon as its script runs.
  bool Open(const std::string& path) {
    client_ = new RecordingClient();
    return testing::OpenBrowser(client_, server_.url(path));
  }
  // Once this returns true, Find with the same string gives a non-null query, which the tests then
  // dereference directly.
  bool WaitForQuery(const std::string& request) {
    return RunUntil([&] { return client_->Find(request) != nullptr; });
  }

  HttpTestServer server_;
  CefRefPtr<RecordingClient> client_;
};

// Every answer makes a round trip: Success for 'hello' runs the page's onSuccess, which sends a
// new query 'ok:' plus the text, and that query is what the test waits for. The reports themselves
// are accepted and left unanswered.
TEST_F(BrowserTest, QueryAnswersReachThePageCallbacks) {
  server_.SetResponse(
      "/query.html",
      Html("<title>Q</title><script>"
           "console.log('hello', 'console', 3);"
           "function report(t){cefQuery({request:t});}"
           "cefQuery({request:'hello',"
           " onSuccess:function(r){report('ok:'+r);},"
           " onFailure:function(c,m){report('bad:'+c+':'+m);}});"
           "cefQuery({request:'fail',"
           " onSuccess:function(r){report('ok:'+r);},"
           " onFailure:function(c,m){report('failed:'+c+':'+m);}});"
           "cefQuery({request:'nobody',"
           " onFailure:function(c,m){report('unhandled:'+c);}});"
           "</script>"));
  client_ = new RecordingClient();
  client_->on_query = [](const RecordingClient::Query& q) {
    // The quotes, backslash and newline in the answer must survive being passed into the page's
    // script and back out again.
    if (q.request == "hello")
      q.callback->Success("world \"quoted\" \\ \n line");
    else if (q.request == "fail")
      q.callback->Failure(42, "nope 'x'");
    else if (q.request == "nobody")
      return false;
    // True claims the query, answered or not. False for 'nobody' means no one took it, and the
    // page's onFailure then gets code -1.
    return true;
  };
  ASSERT_TRUE(testing::OpenBrowser(client_, server_.url("/query.html")));
  EXPECT_TRUE(client_->Has("AfterCreated"));
  EXPECT_GT(client_->browser->GetIdentifier(), 0);
  ASSERT_TRUE(WaitForQuery("ok:world \"quoted\" \\ \n line"));
  ASSERT_TRUE(WaitForQuery("failed:42:nope 'x'"));
  ASSERT_TRUE(WaitForQuery("unhandled:-1"));
  // The two failure handlers use different prefixes, 'bad:' for 'hello' and 'failed:' for 'fail',
  // so this string would mean the failure had reached the wrong query's callback.
  EXPECT_EQ(nullptr, client_->Find("bad:42:nope 'x'"));

  // The load as the handlers saw it.
  EXPECT_TRUE(RunUntil([&] {
    return client_->Has("LoadEnd:" + server_.url("/query.html") + ":200") &&
           client_->Has("Loading:000");
  }));

  EXPECT_TRUE(client_->Has("LoadStart:" + server_.url("/query.html")));
  EXPECT_TRUE(client_->Has("Loading:100"));
  ASSERT_FALSE(client_->addresses.empty());
  EXPECT_EQ(server_.url("/query.html"), client_->addresses.back());
  // Titles are reported separately from the load, so this waits again; only the latest one has to
  // match.
  ASSERT_TRUE(RunUntil([&] {
    return !client_->titles.empty() && client_->titles.back() == "Q";
  }));
  ASSERT_TRUE(RunUntil([&] { return !client_->console.empty(); }));
  // The arguments are joined with single spaces, and the number 3 becomes text.
  EXPECT_EQ("hello console 3", client_->console[0]);
  CefRefPtr<CefFrame> main = client_->browser->GetMainFrame();
  EXPECT_TRUE(main->IsMain());
  EXPECT_EQ(server_.url("/query.html"), main->GetURL().ToString());
  EXPECT_EQ(main->GetIdentifier(), client_->Find("hello")->frame_id);
}

TEST_F(BrowserTest, ExecuteJavaScriptRunsInTheGivenFrame) {
  server_.SetResponse("/main.html",
                      Html("<iframe name='kid' src='/child.html'></iframe>"));
  server_.SetResponse("/child.html", Html("<p>child</p>"));
  ASSERT_TRUE(Open("/main.html"));
  // Waits for both documents in whichever order they finish, so the frame tree is complete before
  // it is counted.
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("LoadEnd:" + server_.url("/child.html") + ":200") &&
           client_->Has("LoadEnd:" + server_.url("/main.html") + ":200");
  }));
  CefRefPtr<CefBrowser> browser = client_->browser;
  EXPECT_EQ(2u, browser->GetFrameCount());
  CefRefPtr<CefFrame> child = browser->GetFrame(CefString("kid"));
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->IsMain());
  EXPECT_EQ(browser->GetMainFrame()->GetIdentifier(),
            child->GetParent()->GetIdentifier());
  EXPECT_NE(browser->GetMainFrame()->GetIdentifier(), child->GetIdentifier());
  // Compares pointers: lookup by name and by identifier must give the same object, not two objects
  // for one frame.
  EXPECT_EQ(child.get(), browser->GetFrame(child->GetIdentifier()).get());

  // Both frames get the same code, and location.pathname tells them apart: the child reports
  // 'in:/child.html', the main frame 'in:/main.html'.
  child->ExecuteJavaScript("cefQuery({request:'in:'+location.pathname})",
                           "http://x/child-script.js", 1);
  browser->GetMainFrame()->ExecuteJavaScript(
      "cefQuery({request:'in:'+location.pathname})", "", 0);
  ASSERT_TRUE(WaitForQuery("in:/child.html"));
  ASSERT_TRUE(WaitForQuery("in:/main.html"));
  EXPECT_EQ(child->GetIdentifier(), client_->Find("in:/child.html")->frame_id);
  EXPECT_EQ(browser->GetMainFrame()->GetIdentifier(),
            client_->Find("in:/main.html")->frame_id);
}

// Collects what is written to stderr while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    // The pid keeps test programs running at the same time apart. Two captures alive in one
    // process would share the file.
    path_ = std::filesystem::temp_directory_path() /
            ("lorvan-stderr-" + std::to_string(getpid()));
    // Text buffered earlier belongs to the old stderr, so it is flushed before the descriptor
    // changes.
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // Redirects descriptor 2 itself, so output that bypasses the stdio stream is caught too.
    // Descriptor 2 then keeps the file open, and fd is no longer needed.
    dup2(fd, 2);
    close(fd);
  }
  // The flush comes first, while descriptor 2 still points at the file; otherwise buffered text
  // would spill onto the restored stderr.
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::filesystem::remove(path_);
  }
  // Reads the whole file afresh through its own descriptor, so it can be polled while writing goes
  // on.
  std::string Text() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
  // Duplicate of the original stderr, needed to put it back.
  int saved_ = -1;
};

TEST_F(BrowserTest, ConsoleMessagesTheHandlerLeavesGoToStderr) {
  server_.SetResponse("/console.html",
                      Html("<script>console.log('page', 1);</script>"));
  // Starts before the page opens, because the page logs while it loads.
  StderrCapture captured;
  ASSERT_TRUE(Open("/console.html"));
  const std::string page_line =
      "[CONSOLE] page 1 (" + server_.url("/console.html") + ":1)\n";
  ASSERT_TRUE(RunUntil([&] {
    return captured.Text().find(page_line) != std::string::npos;
  })) << captured.Text();

  // Answered true: the handler has taken it, nothing is printed.
  CefRefPtr<CefFrame> main = client_->browser->GetMainFrame();
  client_->console_handled = true;
  main->ExecuteJavaScript("console.log('taken')", "http://t.test/a.js", 0);
  // The message must have reached the handler before the flag is switched back, or it could be
  // judged under the new setting.
  ASSERT_TRUE(RunUntil([&] { return client_->console.back() == "taken"; }));
  client_->console_handled = false;
  main->ExecuteJavaScript("console.warn('left', 2)", "http://t.test/b.js", 0);
  ASSERT_TRUE(RunUntil([&] {
    return captured.Text().find("[CONSOLE] left 2 (http://t.test/b.js:1)\n") !=
           std::string::npos;
  })) << captured.Text();
  EXPECT_EQ(std::string::npos, captured.Text().find("taken"));
}

TEST_F(BrowserTest, RefusedConnectionGivesLoadError) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname reads it back. Closing the
  // socket then leaves a port that refuses connections.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t len = sizeof(addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);  // nothing listens there now
  std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";

  // A good page is loaded to the end first, so the failing navigation starts from a settled
  // browser.
  server_.SetResponse("/start.html", Html("start"));
  ASSERT_TRUE(Open("/start.html"));
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("LoadEnd:" + server_.url("/start.html") + ":200");
  }));
  client_->browser->GetMainFrame()->LoadURL(url);
  ASSERT_TRUE(RunUntil([&] { return !client_->errors.empty(); }));
  EXPECT_EQ(ERR_CONNECTION_REFUSED, client_->errors[0].code);
  EXPECT_EQ("net::ERR_CONNECTION_REFUSED", client_->errors[0].text);
  EXPECT_EQ(url, client_->errors[0].url);
  EXPECT_EQ(client_->browser->GetMainFrame()->GetIdentifier(),
            client_->errors[0].frame_id);
}

TEST_F(BrowserTest, NavigationCancelsPendingQueries) {
  server_.SetResponse("/wait.html",
                      Html("<script>cefQuery({request:'hold'});"
                           "cefQuery({request:'keep',persistent:true});"
                           "</script>"));
  server_.SetResponse("/next.html", Html("next"));
  client_ = new RecordingClient();
  // Claims both queries without answering, which keeps them pending until the navigation.
  client_->on_query = [](const RecordingClient::Query&) { return true; };
  ASSERT_TRUE(testing::OpenBrowser(client_, server_.url("/wait.html")));
  ASSERT_TRUE(WaitForQuery("hold"));
  ASSERT_TRUE(WaitForQuery("keep"));
  EXPECT_EQ(2, client_->router->GetPendingCount(client_->browser, nullptr));
  EXPECT_TRUE(client_->canceled.empty());

  client_->browser->GetMainFrame()->LoadURL(server_.url("/next.html"));
  // Leaving the page cancels the ordinary and the persistent query alike, taking the pending count
  // from 2 to 0.
  ASSERT_TRUE(RunUntil([&] { return client_->canceled.size() == 2; }));
  EXPECT_EQ(0, client_->router->GetPendingCount(client_->browser, nullptr));
  // Answering a cancelled query does nothing.
  client_->Find("hold")->callback->Success("late");
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("LoadEnd:" + server_.url("/next.html") + ":200");
  }));
}

TEST_F(BrowserTest, PageCancelAndPersistentQueries) {
  server_.SetResponse(
      "/p.html",
      Html("<script>var n=0;"
           "cefQuery({request:'stream',persistent:true,"
           " onSuccess:function(r){n++;cefQuery({request:'got:'+r+':'+n});},"
           " onFailure:function(c,m){cefQuery({request:'end:'+c});}});"
           "var id=cefQuery({request:'drop'});"
           "cefQueryCancel(id);cefQuery({request:'after-cancel'});"
           "</script>"));
  client_ = new RecordingClient();
  // A persistent query may succeed repeatedly: 'a' makes n 1 and yields 'got:a:1', 'b' yields
  // 'got:b:2'. Failure ends it with 'end:7', so the last Success must not reach the page.
  client_->on_query = [](const RecordingClient::Query& q) {
    if (q.request == "stream") {
      q.callback->Success("a");
      q.callback->Success("b");
      q.callback->Failure(7, "done");
      q.callback->Success("ignored");
    }
    return true;
  };
  ASSERT_TRUE(testing::OpenBrowser(client_, server_.url("/p.html")));
  // The page sends this report after the two 'got:' ones, so they can be checked without waiting.
  ASSERT_TRUE(WaitForQuery("end:7"));
  EXPECT_TRUE(client_->Find("got:a:1"));
  EXPECT_TRUE(client_->Find("got:b:2"));
  EXPECT_FALSE(client_->Find("got:ignored:3"));
  ASSERT_TRUE(WaitForQuery("after-cancel"));
  ASSERT_TRUE(client_->Find("drop"));
  ASSERT_TRUE(RunUntil([&] { return !client_->canceled.empty(); }));
  // 'drop' was claimed but never answered, so it was still pending when the page cancelled it; the
  // client records the cancelled query's id.
  EXPECT_EQ(client_->Find("drop")->id, client_->canceled[0]);
}

TEST_F(BrowserTest, CloseBrowserEndsWithBeforeClose) {
  server_.SetResponse("/c.html", Html("<title>C</title>"));
  ASSERT_TRUE(Open("/c.html"));
  // This reference keeps the browser object usable after the close: its identifier still answers,
  // while its main frame is no longer valid.
  CefRefPtr<CefBrowser> browser = client_->browser;
  int id = browser->GetIdentifier();
  browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return client_->closed; }));
  EXPECT_TRUE(client_->Has("DoClose"));
  EXPECT_EQ(id, browser->GetIdentifier());
  EXPECT_FALSE(browser->GetMainFrame()->IsValid());
  // A second browser gets a new identifier.
  CefRefPtr<RecordingClient> second = new RecordingClient();
  ASSERT_TRUE(testing::OpenBrowser(second, server_.url("/c.html")));
  EXPECT_NE(id, second->browser->GetIdentifier());
  // TearDown knows only client_, so this browser is closed here.
  EXPECT_TRUE(testing::CloseBrowser(second));
}

}  // namespace
}  // namespace lorvan::cef

namespace lorvan::cef {
namespace {

using testing::ManagedClient;

// Supplies credentials for the realm 'open' and declines the others, recording each request as
// host:port:realm:scheme.
class AuthClient : public ManagedClient {
 public:
  std::vector<std::string> asked;
  bool GetAuthCredentials(CefRefPtr<CefBrowser> b,
                          const CefString& origin,
                          bool proxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    asked.push_back(host.ToString() + ":" + std::to_string(port) + ":" +
                    realm.ToString() + ":" + scheme.ToString());
    if (realm == "open")
      callback->Continue("user", "pass");
    // True promises that the callback gives the answer, here already done; false declines, and the
    // load goes on with the server's refusal.
    return realm == "open";
  }

 private:
  IMPLEMENT_REFCOUNTING(AuthClient);
};

TEST_F(BrowserTest, AuthenticationAsksTheRequestHandler) {
  // The query string picks the realm. The first request carries no Authorization header and gets a
  // 401 challenge, which is what makes the browser ask for credentials. The realm 'shut' is
  // refused whatever is sent.
  server_.SetHandler("/locked", [](const HttpTestRequest& r) {
    if (r.query == "realm=open" &&
        r.Header("Authorization") == "Basic dXNlcjpwYXNz")  // user:pass
      return Html("<script>cefQuery({request:'in'})</script>");
    HttpTestResponse denied = HttpTestResponse::Make(401, "no", "text/html");
    denied.headers.push_back(
        {"WWW-Authenticate", r.query == "realm=open" ? "Basic realm=\"open\""
                                                     : "Basic realm=\"shut\""});
    return denied;
  });
  CefRefPtr<AuthClient> client = new AuthClient();
  client->on_query = [](const RecordingClient::Query&) { return true; };
  // Both references share one client: client_ serves the fixture's helpers, while the typed one
  // gives access to the recorded requests.
  client_ = client;
  ASSERT_TRUE(testing::OpenBrowser(client_, server_.url("/locked?realm=open")));
  ASSERT_TRUE(WaitForQuery("in"));
  ASSERT_FALSE(client->asked.empty());
  // The scheme arrives in lower case although the header spells it 'Basic'.
  EXPECT_EQ("127.0.0.1:" + std::to_string(server_.port()) + ":open:basic",
            client->asked[0]);
  // Refused: the page gets the server's 401 answer.
  client_->browser->GetMainFrame()->LoadURL(server_.url("/locked?realm=shut"));
  // A declined login is a finished load with status 401, not a load error.
  ASSERT_TRUE(RunUntil([&] {
    return client_->Has("LoadEnd:" + server_.url("/locked?realm=shut") +
                        ":401");
  }));
}

TEST_F(BrowserTest, ResourceManagerServesLocalPagesOthersGoOn) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("lorvan-res-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Local.html")
      << "<script>cefQuery({request:'local:'+location.search});"
         "fetch('/data.json').then(r=>r.json()).then(j=>"
         "cefQuery({request:'json:'+j.v}));"
         "</script>";
  server_.SetResponse("/remote.html",
                      Html("<script>cefQuery({request:'remote'})</script>"));
  CefRefPtr<ManagedClient> client = new ManagedClient();
  client->manager->SetUrlFilter([](const std::string& url) {
    // Internal pages name no file type.
    std::string out = url;
    size_t at = out.find("/Local?");
    // '/Local?' is 7 characters long, so '/Local?x=1' becomes '/Local.html?x=1'. URLs without that
    // part pass through unchanged.
    if (at != std::string::npos)
      out.replace(at, 7, "/Local.html?");
    return out;
  });
  client->manager->AddDirectoryProvider("http://lorvan.internal/", dir.string(),
                                        100, "");
  // This URL also falls under the directory's prefix, but the folder holds no such file; the fixed
  // content gives the page v = 7, reported as 'json:7'.
  client->manager->AddContentProvider("http://lorvan.internal/data.json",
                                      "{\"v\":7}", "application/json", 50, "");
  client->on_query = [](const RecordingClient::Query&) { return true; };
  client_ = client;
  ASSERT_TRUE(
      testing::OpenBrowser(client_, "http://lorvan.internal/Local?x=1"));
  // The page still sees its own query string, so the filter affects the lookup and not the
  // address.
  ASSERT_TRUE(WaitForQuery("local:?x=1"));
  ASSERT_TRUE(WaitForQuery("json:7"));
  // What no provider takes goes to the network as usual.
  client_->browser->GetMainFrame()->LoadURL(server_.url("/remote.html"));
  ASSERT_TRUE(WaitForQuery("remote"));
  EXPECT_TRUE(client->on_io);
  // A path that leaves the folder is not served from it.
  client_->browser->GetMainFrame()->LoadURL(
      "http://lorvan.internal/%2e%2e/etc/passwd");
  // '%2e%2e' is an encoded '..', which would point above the folder. The load has to end in an
  // error instead of a page.
  ASSERT_TRUE(RunUntil([&] { return !client_->errors.empty(); }));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lorvan::cef
