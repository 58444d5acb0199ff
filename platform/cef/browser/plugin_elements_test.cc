// Plug-in elements in real headless Chromium: the example plug-in registered
// as the whiteboard's type, run by the real pepper_host, on 127.0.0.1 pages.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/testing/http_test_server.h"
#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/plugin_elements.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace lorvan::cef {
namespace {

// The plug-in's message in a page report, null when the report has none
// (operator[] on a const value must not be asked for a missing key).
const Json& Msg(const Json& report) {
  static const Json kNone;
  auto it = report.find("msg");
  return it == report.end() ? kNone : *it;
}

using testing::RecordingClient;
using testing::RunUntil;

class PluginClient : public RecordingClient {
 public:
  std::vector<std::string> crashes;
  void OnPluginCrashed(CefRefPtr<CefBrowser> b,
                       const CefString& path) override {
    crashes.push_back(path);
  }
  // The reports of the page (its cefQuery requests) as JSON, in order.
  std::vector<Json> Reports() const {
    std::vector<Json> out;
    for (const Query& q : queries) {
      Json j = Json::parse(q.request, nullptr, false);
      if (j.is_object())
        out.push_back(j);
    }
    return out;
  }
  // Waits for a report with `key`; returns the first such.
  Json WaitFor(const std::string& key, size_t nth = 0) {
    Json found;
    RunUntil([&] {
      size_t seen = 0;
      for (const Json& j : Reports())
        if (j.contains(key) && seen++ == nth) {
          found = j;
          return true;
        }
      return false;
    });
    return found;
  }
  void Run(const std::string& script) {
    browser->GetMainFrame()->ExecuteJavaScript(script, "test", 0);
  }
  void Dispatch(const std::string& method, Json params) {
    static_cast<BrowserImpl*>(browser.get())->Send(method, std::move(params));
  }

 private:
  IMPLEMENT_REFCOUNTING(PluginClient);
};

// The page: one element placed at (10, 20), 200 x 100; everything the
// plug-in says is reported but its view and flush notes.
constexpr char kPage[] = R"(<!doctype html><html><body style="margin:0">
<embed id="p" type="Application/X-PPAPI-Board" src="a.bin" data-k="v"
  style="position:absolute;left:10px;top:20px;width:200px;height:100px">
<script>
function report(o){cefQuery({request:JSON.stringify(o)});}
function watch(el,tag){el.addEventListener('message',function(e){var d=e.data;
  if(d&&(d.view||d.flushCall!==undefined))return;
  if(d&&d.ab instanceof ArrayBuffer)d={ab:Array.from(new Uint8Array(d.ab))};
  report({tag:tag,msg:d,bubbles:e.bubbles});});}
var el=document.getElementById('p');
watch(el,'p');
el.postMessage({first:1});
el.postMessage({second:[2,'x']});
function canvas(){var c=document.querySelectorAll('canvas');return c[c.length-1];}
function px(x,y){return Array.from(canvas().getContext('2d').getImageData(x,y,1,1).data);}
function whenRed(x,y,o){(function f(){var p=px(x,y);
  if(p[0]===255&&p[3]===255)report(o());else requestAnimationFrame(f);})();}
</script></body></html>)";

// A page whose policy refuses the plug-in socket: `elements`, then `script`
// and a listener that reports each violation's directive.
std::string RefusingPage(const std::string& elements,
                         const std::string& script) {
  return "<meta http-equiv=\"Content-Security-Policy\" "
         "content=\"connect-src 'self'\">" +
         elements + "<script>" + script +
         "document.addEventListener('securitypolicyviolation',function(e){"
         "cefQuery({request:JSON.stringify({csp:e.violatedDirective})});});"
         "</script>";
}

class PluginElementsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Pages of this server count as public ones (the demo's class room is
    // not on this machine): they must reach the loopback socket too.
    public_server_ = new HttpTestServer();
    ASSERT_TRUE(public_server_->Start());
    public_server_->SetResponse(
        "/p.html", HttpTestResponse::Make(200, kPage, "text/html"));
    CefSettings settings;
    settings.browser_subprocess_path = LORVAN_PEPPER_HOST;
    std::string registration = std::string(LORVAN_EXAMPLE_PLUGIN) +
                               "#Board#x#1;application/x-ppapi-board";
    ASSERT_TRUE(testing::StartFramework(
        {"--ppapi-out-of-process", "--register-pepper-plugins=" + registration,
         "--ip-address-space-overrides=" + public_server_->host_port() +
             "=public"},
        settings));
  }
  static void TearDownTestSuite() {
    testing::StopFramework();
    delete public_server_;
    EXPECT_TRUE(PluginProcessIdsForTesting().empty());
  }
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.SetResponse("/p.html",
                        HttpTestResponse::Make(200, kPage, "text/html"));
    client_ = new PluginClient();
    client_->on_query = [](const RecordingClient::Query& q) {
      q.callback->Success("");
      return true;
    };
    ASSERT_TRUE(testing::OpenBrowser(client_, server_.url("/p.html")));
  }
  void TearDown() override {
    if (HasFailure())
      for (const Json& j : client_->Reports())
        fprintf(stderr, "report %s\n", j.dump().c_str());
    testing::CloseBrowser(client_);
  }

  // Once the page's element answers: its one process and one instance,
  // which that process holds.
  void FirstInstance(std::vector<pid_t>* pids, std::vector<int>* instances) {
    client_->WaitFor("msg", 1);
    *pids = PluginProcessIdsForTesting();
    ASSERT_EQ(pids->size(), 1u);
    *instances = PluginInstancesForTesting(client_->browser);
    ASSERT_EQ(instances->size(), 1u);
    EXPECT_TRUE(PluginInstanceAliveForTesting((*pids)[0], (*instances)[0]));
  }

  // A left click at (x, y) of the view.
  void Click(int x, int y) {
    for (const char* type : {"mousePressed", "mouseReleased"})
      client_->Dispatch("Input.dispatchMouseEvent", {{"type", type},
                                                     {"x", x},
                                                     {"y", y},
                                                     {"button", "left"},
                                                     {"clickCount", 1}});
  }
  // The plug-in's first report of a press (input type 0).
  Json FirstPress() {
    Json down;
    EXPECT_TRUE(RunUntil([&] {
      for (const Json& j : client_->Reports())
        if (Msg(j).is_object() && Msg(j).value("input", -1) == 0) {
          down = Msg(j);
          return true;
        }
      return false;
    }));
    return down;
  }

  // The WebSocket objects in the page's own world, as the inspector finds
  // them in its heap. Frames of such a socket are copied over DevTools.
  int PageSockets() {
    CefRefPtr<BrowserImpl> b =
        static_cast<BrowserImpl*>(client_->browser.get());
    auto count = std::make_shared<int>(-2);
    auto done = [count](int n) { RunOnUI([count, n] { *count = n; }); };
    auto id = [](const DevToolsResult& r, const char* key) {
      return r.ok ? r.result.value(key, Json()).value("objectId", "") : "";
    };
    b->Send("Runtime.evaluate", {{"expression", "WebSocket.prototype"}},
            [b, done, id](const DevToolsResult& r) {
              if (id(r, "result").empty())
                return done(-1);
              b->Send("Runtime.queryObjects",
                      {{"prototypeObjectId", id(r, "result")}},
                      [b, done, id](const DevToolsResult& r) {
                        if (id(r, "objects").empty())
                          return done(-1);
                        b->Send("Runtime.callFunctionOn",
                                {{"objectId", id(r, "objects")},
                                 {"functionDeclaration",
                                  "function(){return this.length;}"},
                                 {"returnByValue", true}},
                                [done](const DevToolsResult& r) {
                                  done(r.ok ? r.result.value("result", Json())
                                                  .value("value", -1)
                                            : -1);
                                });
                      });
            });
    EXPECT_TRUE(RunUntil([&] { return *count != -2; }));
    return *count;
  }

  static HttpTestServer* public_server_;
  HttpTestServer server_;
  CefRefPtr<PluginClient> client_;
};
HttpTestServer* PluginElementsTest::public_server_ = nullptr;

TEST_F(PluginElementsTest, MessagesPixelsAndInputReachThePlugin) {
  // Posted before the instance existed: first, in order, on the element.
  Json first = client_->WaitFor("msg", 0);
  EXPECT_EQ(first["msg"], Json({{"first", 1}}));
  EXPECT_EQ(first["bubbles"], false);
  EXPECT_EQ(client_->WaitFor("msg", 1)["msg"], Json({{"second", {2, "x"}}}));

  client_->Run("el.postMessage({ab:new Uint8Array([1,2,250]).buffer});");
  EXPECT_EQ(client_->WaitFor("msg", 2)["msg"], Json({{"ab", {1, 2, 250}}}));
  client_->Run("el.postMessage({cmd:'attrs'});");
  EXPECT_EQ(client_->WaitFor("msg", 3)["msg"]["attrs"],
            Json({{"id", "p"},
                  {"type", "Application/X-PPAPI-Board"},
                  {"src", "a.bin"},
                  {"data-k", "v"},
                  {"style",
                   "position:absolute;left:10px;top:20px;width:200px;"
                   "height:100px"}}));

  // Red inside the drawn rectangle, untouched outside.
  client_->Run(
      "el.postMessage({cmd:'draw',rect:[40,30,120,80],color:-65536});"
      "whenRed(50,40,()=>({red:px(20,10).concat(px(170,40))}));");
  Json red = client_->WaitFor("red");
  EXPECT_EQ(red["red"], Json({0, 0, 0, 0, 0, 0, 0, 0}));

  // A click at the overlay arrives in element coordinates and focuses it;
  // keys then reach the plug-in, and stop once the focus went elsewhere.
  auto key = [&](int code) {
    client_->Dispatch("Input.dispatchKeyEvent",
                      {{"type", "rawKeyDown"},
                       {"windowsVirtualKeyCode", code},
                       {"key", "B"}});
  };
  Click(10 + 50, 20 + 40);
  size_t reports = client_->Reports().size();
  Json down = FirstPress();
  EXPECT_EQ(down["x"], 50);
  EXPECT_EQ(down["y"], 40);
  key(66);
  ASSERT_TRUE(RunUntil([&] {
    for (const Json& j : client_->Reports())
      if (Msg(j).is_object() && Msg(j).value("key", 0) == 66)
        return true;
    return false;
  }));
  Click(500, 400);  // outside: the overlay loses the focus
  key(67);
  client_->Run("el.postMessage({marker:1});");
  client_->WaitFor("msg", 0);
  ASSERT_TRUE(RunUntil([&] {
    for (const Json& j : client_->Reports())
      if (Msg(j) == Json({{"marker", 1}}))
        return true;
    return false;
  }));
  for (const Json& j : client_->Reports())
    EXPECT_NE(Msg(j).is_object() ? Msg(j).value("key", 0) : 0, 67);
  (void)reports;
}

// A press on an element partly out of view focuses its overlay without
// scrolling the page, as a click on a page element does: the stroke it
// starts stays under the pointer.
TEST_F(PluginElementsTest, APressDoesNotScrollThePage) {
  std::vector<pid_t> pids;
  std::vector<int> instances;
  FirstInstance(&pids, &instances);
  // Placed once the overlay has followed the element (two frames).
  client_->Run(
      "document.body.style.height='3000px';"
      "el.style.top=(innerHeight-30)+'px';"
      "requestAnimationFrame(()=>requestAnimationFrame(()=>"
      "report({placed:innerHeight})));");
  const int height = client_->WaitFor("placed")["placed"].get<int>();
  Click(10 + 50, height - 10);
  Json down = FirstPress();
  EXPECT_EQ(down["x"], 50);
  EXPECT_EQ(down["y"], 20);
  client_->Run("report({scrolled:scrollY});");
  EXPECT_EQ(client_->WaitFor("scrolled")["scrolled"], 0);
}

TEST_F(PluginElementsTest, RemovalKeepsTheProcessAndACrashIsReported) {
  std::vector<pid_t> pids;
  std::vector<int> before;
  ASSERT_NO_FATAL_FAILURE(FirstInstance(&pids, &before));
  // Removed, then a new element: the same process serves it, the removed
  // element's instance is gone from it.
  client_->Run(
      "el.remove();var q=document.createElement('embed');"
      "q.type='application/x-ppapi-board';q.style.cssText="
      "'display:block;width:50px;height:50px';watch(q,'q');"
      "document.body.appendChild(q);q.postMessage({cmd:'attrs'});");
  Json q = client_->WaitFor("tag");
  ASSERT_TRUE(RunUntil([&] {
    for (const Json& j : client_->Reports())
      if (j.value("tag", "") == "q")
        return true;
    return false;
  }));
  EXPECT_EQ(PluginProcessIdsForTesting(), pids);
  std::vector<int> after = PluginInstancesForTesting(client_->browser);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);
  EXPECT_FALSE(PluginInstanceAliveForTesting(pids[0], before[0]));
  EXPECT_TRUE(PluginInstanceAliveForTesting(pids[0], after[0]));

  // The plug-in crashes: the browser hears of it once; the next element
  // gets a new process.
  client_->Run("q.postMessage({cmd:'crash'});");
  ASSERT_TRUE(RunUntil([&] { return !client_->crashes.empty(); }));
  EXPECT_EQ(client_->crashes, std::vector<std::string>{
                                  std::filesystem::path(LORVAN_EXAMPLE_PLUGIN)
                                      .lexically_normal()
                                      .string()});
  client_->Run(
      "var r=document.createElement('embed');"
      "r.type='application/x-ppapi-board';watch(r,'r');"
      "document.body.appendChild(r);r.postMessage({again:1});");
  ASSERT_TRUE(RunUntil([&] {
    for (const Json& j : client_->Reports())
      if (j.value("tag", "") == "r")
        return true;
    return false;
  }));
  std::vector<pid_t> now = PluginProcessIdsForTesting();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, pids);

  // Killed from outside: reported the same way.
  ASSERT_EQ(0, kill(now[0], SIGKILL));
  ASSERT_TRUE(RunUntil([&] { return client_->crashes.size() == 2; }));
  EXPECT_TRUE(PluginProcessIdsForTesting().empty());
}

TEST_F(PluginElementsTest, NavigationDestroysTheInstanceNotTheProcess) {
  std::vector<pid_t> pids;
  std::vector<int> old;
  ASSERT_NO_FATAL_FAILURE(FirstInstance(&pids, &old));

  // The frame goes to a new document with its own element: the old
  // document's instance is destroyed in the process that stays.
  server_.SetResponse("/q.html",
                      HttpTestResponse::Make(200, kPage, "text/html"));
  client_->browser->GetMainFrame()->LoadURL(server_.url("/q.html"));
  ASSERT_TRUE(RunUntil([&] {
    std::vector<int> now = PluginInstancesForTesting(client_->browser);
    return now.size() == 1 && now != old;
  }));
  std::vector<int> now = PluginInstancesForTesting(client_->browser);
  EXPECT_EQ(PluginProcessIdsForTesting(), pids);
  EXPECT_FALSE(PluginInstanceAliveForTesting(pids[0], old[0]));
  EXPECT_TRUE(PluginInstanceAliveForTesting(pids[0], now[0]));
  // The new document's element answers: its early messages come back too.
  ASSERT_TRUE(RunUntil([&] {
    int seen = 0;
    for (const Json& j : client_->Reports())
      seen += Msg(j) == Json({{"second", {2, "x"}}});
    return seen == 2;
  }));
}

TEST_F(PluginElementsTest, DrawsInDevicePixelsAtScaleTwo) {
  client_->WaitFor("msg", 1);
  client_->Dispatch("Emulation.setDeviceMetricsOverride",
                    {{"width", 800},
                     {"height", 600},
                     {"deviceScaleFactor", 2},
                     {"mobile", false}});
  client_->queries.clear();
  client_->browser->Reload();
  client_->WaitFor("msg", 1);
  client_->Run(
      "el.postMessage({cmd:'draw',rect:[40,30,120,80],color:-65536});"
      "whenRed(50,40,()=>({red:[canvas().width,canvas().height]"
      ".concat(px(20,10),px(170,40))}));");
  EXPECT_EQ(client_->WaitFor("red")["red"],
            Json({400, 200, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PluginElementsTest, AForbiddingPolicyIsReportedNotBypassed) {
  server_.SetResponse(
      "/csp.html",
      HttpTestResponse::Make(
          200,
          RefusingPage("<embed id=p type=application/x-ppapi-board>",
                       "var el=document.getElementById('p');"
                       "el.addEventListener('message',function(e){"
                       "cefQuery({request:JSON.stringify({msg:e.data})});});"
                       "el.postMessage({a:1});"),
          "text/html"));
  client_->WaitFor("msg", 1);
  client_->queries.clear();
  client_->browser->GetMainFrame()->LoadURL(server_.url("/csp.html"));
  EXPECT_EQ(client_->WaitFor("csp")["csp"], "connect-src");
  for (const Json& j : client_->Reports())
    EXPECT_FALSE(j.contains("msg"));
}

// The element's socket is a worker's, so the page holds none; where the
// page's policy keeps that worker from running, the document's own socket
// carries the messages and frames.
TEST_F(PluginElementsTest, TheSocketIsAWorkersUnlessThePolicyForbidsIt) {
  struct Case {
    const char* policy;
    int page_sockets;
  };
  const Case kCases[] = {{"", 0},
                         {"worker-src 'none'", 1},
                         {"script-src 'self' 'unsafe-inline'", 1}};
  client_->WaitFor("msg", 1);
  for (size_t k = 0; k < std::size(kCases); k++) {
    SCOPED_TRACE(kCases[k].policy);
    HttpTestResponse page = HttpTestResponse::Make(200, kPage, "text/html");
    if (*kCases[k].policy)
      page.headers.push_back({"Content-Security-Policy", kCases[k].policy});
    std::string path = "/policy" + std::to_string(k) + ".html";
    server_.SetResponse(path, page);
    client_->queries.clear();
    client_->browser->GetMainFrame()->LoadURL(server_.url(path));
    EXPECT_EQ(client_->WaitFor("msg", 0)["msg"], Json({{"first", 1}}));
    EXPECT_EQ(client_->WaitFor("msg", 1)["msg"], Json({{"second", {2, "x"}}}));
    client_->Run(
        "el.postMessage({cmd:'draw',rect:[0,0,10,10],color:-65536});"
        "whenRed(5,5,()=>({red:1}));");
    EXPECT_EQ(client_->WaitFor("red")["red"], 1);
    EXPECT_EQ(PageSockets(), kCases[k].page_sockets);
  }
}

// The page's scripts replace what a socket or worker would go through
// before the element asks for its instance: none of it is used, so the
// address with the instance's secret never reaches them, on either path.
TEST_F(PluginElementsTest, ThePageNeverSeesTheSocketsAddress) {
  constexpr char kWatchingPage[] =
      "<script>var used=[],WS=WebSocket,WK=Worker,P=WS.prototype,"
      "Q=WK.prototype,A=EventTarget.prototype.addEventListener,"
      "D=Object.getOwnPropertyDescriptor(MessageEvent.prototype,'data');"
      "function use(n){used.push(n);}"
      "WebSocket=function(u){use('WebSocket '+u);return new WS(u);};"
      "Worker=function(u){use('Worker');return new WK(u);};"
      "['send','close'].forEach(function(k){var f=P[k];"
      "P[k]=function(){use(k);return f.apply(this,arguments);};});"
      "['postMessage','terminate'].forEach(function(k){var f=Q[k];"
      "Q[k]=function(){use(k);return f.apply(this,arguments);};});"
      "EventTarget.prototype.addEventListener=function(t){"
      "if(this instanceof WS||this instanceof WK)use('listener '+t);"
      "return A.apply(this,arguments);};"
      "var B=Object.getOwnPropertyDescriptor(P,'binaryType');"
      "Object.defineProperty(P,'binaryType',{get:B.get,set:function(v){"
      "use('binaryType');B.set.call(this,v);}});"
      "Object.defineProperty(MessageEvent.prototype,'data',{get:function(){"
      "if(this.target instanceof WS||this.target instanceof WK)use('data');"
      "return D.get.call(this);}});"
      "URL.createObjectURL=function(){use('createObjectURL');};</script>"
      "<embed id=p type=application/x-ppapi-board><script>"
      "var el=document.getElementById('p');"
      "el.addEventListener('message',function(e){if(e.data.first)"
      "cefQuery({request:JSON.stringify({used:used,msg:e.data})});});"
      "el.postMessage({first:1});</script>";
  client_->WaitFor("msg", 1);
  for (const char* policy : {"", "worker-src 'none'"}) {
    SCOPED_TRACE(policy);
    HttpTestResponse page =
        HttpTestResponse::Make(200, kWatchingPage, "text/html");
    if (*policy)
      page.headers.push_back({"Content-Security-Policy", policy});
    server_.SetResponse("/watching.html", page);
    client_->queries.clear();
    client_->browser->GetMainFrame()->LoadURL(server_.url("/watching.html"));
    Json answer = client_->WaitFor("msg");
    EXPECT_EQ(answer["msg"], Json({{"first", 1}}));
    EXPECT_EQ(answer["used"], Json::array());
  }
}

// A socket the page's connect-src refuses is refused in the document once
// per element, though the element's worker tried first.
TEST_F(PluginElementsTest, ARefusedSocketIsReportedOncePerElement) {
  server_.SetResponse("/refused.html",
                      HttpTestResponse::Make(
                          200,
                          RefusingPage("<embed type=application/x-ppapi-board>"
                                       "<embed type=application/x-ppapi-board>",
                                       ""),
                          "text/html"));
  client_->WaitFor("msg", 1);
  client_->queries.clear();
  client_->browser->GetMainFrame()->LoadURL(server_.url("/refused.html"));
  client_->WaitFor("csp", 1);
  // A later page query as the end mark.
  client_->Run("cefQuery({request:JSON.stringify({sync:1})});");
  client_->WaitFor("sync");
  int refused = 0;
  for (const Json& j : client_->Reports())
    if (j.contains("csp")) {
      EXPECT_EQ(j["csp"], "connect-src");
      refused++;
    }
  EXPECT_EQ(refused, 2);
}

TEST_F(PluginElementsTest, ACrossOriginFrameHasOnlyItsOwnInstance) {
  HttpTestServer other;
  ASSERT_TRUE(other.Start());
  other.SetResponse(
      "/child.html",
      HttpTestResponse::Make(
          200,
          "<embed id=c type=application/x-ppapi-board><script>"
          "var c=document.getElementById('c');"
          "c.addEventListener('message',function(e){if(e.data.from)"
          "cefQuery({request:JSON.stringify({child:e.data.from})});});"
          "c.postMessage({from:'child'});</script>",
          "text/html"));
  client_->WaitFor("msg", 1);
  client_->Run("var f=document.createElement('iframe');f.src='" +
               other.url("/child.html") +
               "';document.body.appendChild(f);"
               "el.postMessage({from:'parent'});");
  EXPECT_EQ(client_->WaitFor("child")["child"], "child");
  ASSERT_TRUE(RunUntil([&] {
    for (const Json& j : client_->Reports())
      if (Msg(j) == Json({{"from", "parent"}}))
        return true;
    return false;
  }));
  for (const Json& j : client_->Reports()) {
    EXPECT_NE(Msg(j), Json({{"from", "child"}}));
    EXPECT_NE(j.value("child", ""), "parent");
  }
}

// The plug-in gets the attributes in document order; an <object> adds its
// <param>s after its own.
TEST_F(PluginElementsTest, AttributesComeInDocumentOrder) {
  client_->WaitFor("msg", 1);
  client_->Run("el.postMessage({cmd:'attrs'});");
  EXPECT_EQ(client_->WaitFor("msg", 2)["msg"]["names"],
            Json({"id", "type", "src", "data-k", "style"}));
  // The page arrives in two pieces, the first ending after the first
  // <param>: the parser shows the <object> before the rest of its params.
  std::string first =
      "<object type=application/x-ppapi-board data=z.bin id=o>"
      "<param name=zeta value=1>";
  std::string rest =
      "<param name=alpha value=2><param value=3></object><script>"
      "var o=document.getElementById('o');"
      "o.addEventListener('message',function(e){if(e.data.attrs)"
      "cefQuery({request:JSON.stringify({attrs:e.data})});});"
      "o.postMessage({cmd:'attrs'});</script>";
  first = "<!--" + std::string(rest.size() + 64 - first.size(), '-') + "-->" +
          first;
  HttpTestResponse split =
      HttpTestResponse::Make(200, first + rest, "text/html");
  split.chunked = true;
  split.chunk_size = first.size();
  split.delay_between_chunks = std::chrono::milliseconds(300);
  server_.SetResponse("/object.html", split);
  client_->queries.clear();
  client_->browser->GetMainFrame()->LoadURL(server_.url("/object.html"));
  Json attrs = client_->WaitFor("attrs")["attrs"];
  EXPECT_EQ(attrs["names"], Json({"type", "data", "id", "zeta", "alpha", ""}));
  EXPECT_EQ(attrs["attrs"]["zeta"], "1");
  EXPECT_EQ(attrs["attrs"][""], "3");
}

TEST_F(PluginElementsTest, MessagesPostedWhileTheSocketConnectsArrive) {
  // A numbered message in every task from the page's start until the
  // plug-in's first answer: posted before the instance existed, while its
  // socket connected (the page cannot see that socket) and once it was open.
  server_.SetResponse(
      "/connecting.html",
      HttpTestResponse::Make(
          200,
          "<embed id=p type=application/x-ppapi-board><script>"
          "var el=document.getElementById('p'),n=0,back=[],stop=false;"
          "el.addEventListener('message',function(e){var d=e.data;"
          "if('n' in d){stop=true;back.push(d.n);}"
          "else if('end' in d)cefQuery({request:JSON.stringify({end:d.end,"
          "back:back.length,wrong:back.findIndex(function(v,i){"
          "return v!==i;})})});});"
          "var c=new MessageChannel();c.port1.onmessage=function(){"
          "if(stop||n===20000){el.postMessage({end:n});return;}"
          "el.postMessage({n:n++});c.port2.postMessage(0);};"
          "c.port2.postMessage(0);</script>",
          "text/html"));
  client_->WaitFor("msg", 1);
  client_->queries.clear();
  client_->browser->GetMainFrame()->LoadURL(server_.url("/connecting.html"));
  Json end = client_->WaitFor("end");
  EXPECT_GT(end["end"], 1);
  EXPECT_EQ(end["back"], end["end"]);
  EXPECT_EQ(end["wrong"], -1);
}

TEST_F(PluginElementsTest, APublicPageReachesItsInstance) {
  client_->WaitFor("msg", 1);
  client_->queries.clear();
  client_->browser->GetMainFrame()->LoadURL(public_server_->url("/p.html"));
  EXPECT_EQ(client_->WaitFor("msg", 0)["msg"], Json({{"first", 1}}));
  client_->Run(
      "el.postMessage({cmd:'draw',rect:[0,0,10,10],color:-65536});"
      "whenRed(5,5,()=>({red:1}));");
  EXPECT_EQ(client_->WaitFor("red")["red"], 1);
}

TEST(PluginRegistrationTest, EntriesResolveOnceAndMustBeFiles) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("plugin_reg_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "plugins");
  { std::ofstream(dir / "plugins" / "a.so") << "x"; }
  std::filesystem::create_directories(dir / "plugins" / "dir.so");
  std::vector<PluginRegistration> r = ParsePluginRegistrations(
      "plugins/a.so#A#desc#1;Application/X-A;application/x-b,"
      "plugins/missing.so;application/x-c,plugins/dir.so;application/x-d,"
      " " +
          (dir / "plugins" / "a.so").string() + ";application/x-e",
      dir.string());
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].path, (dir / "plugins" / "a.so").string());
  EXPECT_EQ(r[0].types,
            (std::vector<std::string>{"application/x-a", "application/x-b"}));
  EXPECT_EQ(r[1].types, std::vector<std::string>{"application/x-e"});
  EXPECT_TRUE(IsPluginSwitch("register-pepper-plugins"));
  EXPECT_TRUE(IsPluginSwitch("--ppapi-out-of-process"));
  EXPECT_FALSE(IsPluginSwitch("ppapi-flash-path"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lorvan::cef
