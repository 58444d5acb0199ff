// Prints median and p99 round-trip times and queries per second of page
// queries answered from C++: through the framework's message router, and
// through a hand-written DevTools binding answered straight from the pipe's
// reader thread (the floor the layer is measured against).
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "base/testing/http_test_server.h"
#include "platform/cef/browser/chromium_process.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace {

using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using lorvan::cef::DevToolsResult;
using lorvan::cef::Json;

// The page measures each round trip itself and reports the figures through
// the same channel once done. |call| sends one query and resolves on its
// answer.
std::string BenchPage(int n, const std::string& setup) {
  // The setup goes first because run() uses the call() and report() it defines. Each call is
  // awaited before the next starts, so only one query is in flight and qps follows the mean round
  // trip. With n = 10000 the sorted times give the median at index 5000 and p99 at index 9900. The
  // sort needs its comparison function, since a plain sort() would order the numbers as text.
  return "<script>" + setup +
         "async function run(n){var t=[];"
         "for(var i=0;i<200;i++)await call();"  // warm-up
         "var s=performance.now();"
         "for(var i=0;i<n;i++){var a=performance.now();await call();"
         "t.push(performance.now()-a);}"
         "var total=performance.now()-s;t.sort(function(x,y){return x-y;});"
         "return {median:t[n>>1],p99:t[Math.floor(n*0.99)],"
         "qps:n/(total/1000)};}"
         "run(" +
         std::to_string(n) +
         ").then(function(r){report(JSON.stringify(r));});"
         "</script>";
}

// A key absent from the report prints as 0. The value() lookups need a JSON object, which main has
// checked before it calls this.
void Print(const char* name, const Json& r) {
  std::printf("%-28s median %7.3f ms   p99 %7.3f ms   %8.0f queries/s\n", name,
              r.value("median", 0.0), r.value("p99", 0.0), r.value("qps", 0.0));
}

// Starts its own Chromium, binds rawPing in a new tab and waits for the page's figures. If the
// browser does not start, the result is a null Json, which main recognises because it is not an
// object.
Json RawRoundTrip(HttpTestServer& server, int n) {
  // The page keeps a single pending resolver, which is enough because run() never has two calls
  // open. __reply clears it before resolving, and the "result:" prefix tells the final report from
  // a ping.
  server.SetResponse(
      "/raw.html",
      HttpTestResponse::Make(
          200,
          BenchPage(n,
                    "var pend=null;window.__reply=function(){var p=pend;"
                    "pend=null;p();};"
                    "function call(){return new Promise(function(r){pend=r;"
                    "rawPing('ping');});}"
                    "function report(t){rawPing('result:'+t);}"),
          "text/html"));
  lorvan::cef::ChromiumProcess chromium;
  lorvan::cef::ChromiumLaunchOptions options;
  options.headless = true;
  options.switches = {{"disable-gpu", ""}, {"disable-quic", ""}};
  std::string error;
  if (!chromium.Start(options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return {};
  }
  auto pipe = chromium.TakeTransport();
  // Blocks until the reply arrives, turning the asynchronous command into a plain call for the
  // setup steps. The promise is shared with the callback because f.get() may return while
  // set_value is still finishing on another thread; a promise on this stack frame could be gone by
  // then.
  auto call = [&](const std::string& session, const std::string& method,
                  Json params) {
    auto p = std::make_shared<std::promise<DevToolsResult>>();
    auto f = p->get_future();
    pipe->SendCommand(session, method, std::move(params),
                      [p](const DevToolsResult& r) { p->set_value(r); });
    return f.get();
  };
  // An empty session addresses the browser itself, the returned one the new tab. The tab starts at
  // about:blank so that the binding can be added before the measured page loads.
  std::string target = call("", "Target.createTarget", {{"url", "about:blank"}})
                           .result.value("targetId", "");
  std::string session = call("", "Target.attachToTarget",
                             {{"targetId", target}, {"flatten", true}})
                            .result.value("sessionId", "");
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  lorvan::cef::DevToolsPipe* raw = pipe.get();
  // Runs for incoming events, so it must not use the blocking call() above: it would wait for a
  // reply on the thread that has to deliver it. It sends its answer without waiting.
  pipe->SetDefaultHandler([raw, done](const std::string& method,
                                      const Json& params,
                                      const std::string& s) {
    if (method != "Runtime.bindingCalled")
      return;
    std::string payload = params.value("payload", "");
    // rfind with position 0 matches only at the start of the text. The prefix is 7 characters
    // long, so substr(7) leaves the bare JSON.
    if (payload.rfind("result:", 0) == 0) {
      done->set_value(payload.substr(7));
      return;
    }
    // The answer is evaluated in the context that called the binding, as that is where
    // window.__reply and the pending promise live.
    raw->SendCommand(s, "Runtime.evaluate",
                     {{"expression", "window.__reply()"},
                      {"contextId", params.value("executionContextId", 0)}});
  });
  // The order matters: events must be enabled to receive bindingCalled, and rawPing must exist
  // before the navigation, because the page's script calls it as soon as it loads.
  call(session, "Runtime.enable", Json::object());
  call(session, "Runtime.addBinding", {{"name", "rawPing"}});
  call(session, "Page.navigate", {{"url", server.url("/raw.html")}});
  // With exceptions turned off, malformed text gives a discarded value rather than a throw, and
  // main rejects it as a non-object.
  Json figures = Json::parse(result.get(), nullptr, false);
  // The handler holds a plain pointer to the pipe, so it is removed before the pipe goes.
  // Browser.close still needs the pipe, hence the reset only after it.
  pipe->SetDefaultHandler({});
  call("", "Browser.close", Json::object());
  pipe.reset();
  chromium.WaitForExit(std::chrono::seconds(10));
  return figures;
}

Json RouterRoundTrip(HttpTestServer& server, int n) {
  server.SetResponse(
      "/router.html",
      HttpTestResponse::Make(
          200,
          BenchPage(n,
                    "function call(){return new Promise(function(r){"
                    "cefQuery({request:'ping',onSuccess:r});});}"
                    "function report(t){cefQuery({request:'result:'+t});}"),
          "text/html"));
  if (!lorvan::cef::testing::StartFramework())
    return {};
  CefRefPtr<lorvan::cef::testing::RecordingClient> client =
      new lorvan::cef::testing::RecordingClient();
  std::string figures;
  // The lambda fills the local figures by reference, so the browser must be closed before this
  // function returns. The final report gets no answer: storing it is what ends the wait below.
  client->on_query = [&](const auto& q) {
    if (q.request.rfind("result:", 0) == 0)
      figures = q.request.substr(7);
    else
      q.callback->Success("pong");
    return true;
  };
  Json out;
  // If the browser fails to open, the wait is skipped; if ten minutes pass without a report, out
  // stays null. Both cases still go through the shutdown below.
  if (lorvan::cef::testing::OpenBrowser(client, server.url("/router.html")) &&
      lorvan::cef::testing::RunUntil([&] { return !figures.empty(); },
                                     std::chrono::minutes(10))) {
    out = Json::parse(figures, nullptr, false);
  }
  client->queries.clear();
  lorvan::cef::testing::CloseBrowser(client);
  lorvan::cef::testing::StopFramework();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Text that is not a number becomes 0 in atoi and is raised to 100 here. At n = 100 the p99
  // index is 99, the slowest sample.
  if (n < 100)
    n = 100;
  HttpTestServer server;
  if (!server.Start())
    return 1;
  std::printf("%d page queries, each answered from C++ (headless Chromium)\n",
              n);
  Json raw = RawRoundTrip(server, n);
  Json router = RouterRoundTrip(server, n);
  if (!raw.is_object() || !router.is_object()) {
    std::fprintf(stderr, "a run did not finish\n");
    return 1;
  }
  Print("raw DevTools binding", raw);
  Print("message router", router);
  double overhead = router.value("median", 0.0) - raw.value("median", 0.0);
  std::printf("router overhead (median)     %7.3f ms\n", overhead);
  return 0;
}
