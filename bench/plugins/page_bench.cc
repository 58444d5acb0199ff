// One run: the frame micro-benchmarks (frame_bench.cc), then 1920x1080
// frames changing everywhere drawn into a page canvas in headless Chromium,
// by two senders: pepper_host with the example plug-in's flush loop, and a
// bare libwebsockets server pushing 8,294,400-byte messages (to a socket of
// the page, as the plug-in elements use, and to one of a worker of the
// page). All carry the wall clock of their making in the first three
// pixels; the page measures frames/s and making-to-putImageData latency the
// same way for each, and the bytes this process read show what crossed the
// DevTools pipe.
// Run: build/bench/plugins_frame_bench [frames]
#include <benchmark/benchmark.h>
#include <libwebsockets.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/http_test_server.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace {

using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using lorvan::cef::Json;
using lorvan::cef::testing::RecordingClient;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;  // 8,294,400
constexpr int kWarmUp = 30;

uint64_t NowUs() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 +
         static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// The page side both senders share: seen() takes each full frame's RGBA
// right after putImageData; the figures go out as a query.
std::string Measure(int frames) {
  return "var W=" + std::to_string(kWidth) + ",H=" + std::to_string(kHeight) +
         ",N=" + std::to_string(frames) + ",WARM=" + std::to_string(kWarmUp) +
         R"(,lat=[],count=0,t0=0,finished=false;
function seen(d){if(finished)return;
var st=0;for(var i=0;i<3;i++)st=st*16777216+(d[i*4]*65536+d[i*4+1]*256+d[i*4+2]);
var l=((performance.timeOrigin+performance.now())*1000-st)/1000;
if(++count===WARM){t0=performance.now();return;}
if(count<WARM)return;lat.push(l);if(lat.length<N)return;
finished=true;var total=performance.now()-t0;lat.sort(function(a,b){return a-b;});
cefQuery({request:JSON.stringify({fps:N/(total/1000),median:lat[N>>1],
p99:lat[Math.floor(N*0.99)]})});if(window.halt)window.halt();}
var P=CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData=function(img){
P.apply(this,arguments);if(img.width===W&&img.height===H)seen(img.data);};
)";
}

std::string PluginPage(int frames) {
  return R"(<!doctype html><body style="margin:0"><embed id="p"
type="application/x-ppapi-board" style="position:absolute;left:0;top:0;
width:1920px;height:1080px"><script>)" +
         Measure(frames) +
         R"(var el=document.getElementById('p'),started=false;
el.addEventListener('message',function(e){var d=e.data;
if(started||!d||!d.view||d.view[2]!==W||d.view[3]!==H)return;started=true;
el.postMessage({cmd:'flushLoop',count:1e9,alter:true});});
window.halt=function(){el.remove();};
</script></body>)";
}

std::string RawPage(int frames, int port) {
  return R"(<!doctype html><body style="margin:0"><canvas id="c" width="1920"
height="1080" style="position:absolute;left:0;top:0"></canvas><script>)" +
         Measure(frames) +
         "var ws=new WebSocket('ws://127.0.0.1:" + std::to_string(port) +
         R"(/');ws.binaryType='arraybuffer';
var x=document.getElementById('c').getContext('2d');
ws.onmessage=function(e){x.putImageData(new ImageData(
new Uint8ClampedArray(e.data),W,H),0,0);ws.send('ack');};
window.halt=function(){ws.close();};
</script></body>)";
}

// The same frames through a socket a dedicated worker holds, handed over
// to the page without a copy: DevTools, which watches the page's own
// sockets, does not see these.
std::string RawWorkerPage(int frames, int port) {
  return R"(<!doctype html><body style="margin:0"><canvas id="c" width="1920"
height="1080" style="position:absolute;left:0;top:0"></canvas><script>)" +
         Measure(frames) + "var src=\"var ws=new WebSocket('ws://127.0.0.1:" +
         std::to_string(port) +
         R"(/');ws.binaryType='arraybuffer';"+
"ws.onmessage=function(e){postMessage(e.data,[e.data]);};"+
"onmessage=function(){ws.send('ack');};";
var wk=new Worker(URL.createObjectURL(new Blob([src])));
var x=document.getElementById('c').getContext('2d');
wk.onmessage=function(e){x.putImageData(new ImageData(
new Uint8ClampedArray(e.data),W,H),0,0);wk.postMessage(0);};
window.halt=function(){wk.terminate();};
</script></body>)";
}

// What this process has read so far: the DevTools pipe is nearly all of it.
uint64_t BytesRead() {
  FILE* f = std::fopen("/proc/self/io", "r");
  unsigned long long n = 0;
  if (f) {
    if (std::fscanf(f, "rchar: %llu", &n) != 1)
      n = 0;
    std::fclose(f);
  }
  return n;
}

// A bare WebSocket server: on connection and after each "ack" it sends the
// next frame, every pixel changed, stamped when made.
class RawServer {
 public:
  bool Start() {
    static const lws_protocols kProtocols[] = {
        {"raw", &RawServer::Callback, 0, 1 << 16, 0, nullptr, 0},
        {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof(info));
    info.port = 0;
    info.iface = "127.0.0.1";
    info.protocols = kProtocols;
    info.user = this;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    context_ = lws_create_context(&info);
    if (!context_)
      return false;
    lws_vhost* vhost = lws_get_vhost_by_name(context_, "default");
    port_ = vhost ? lws_get_vhost_listen_port(vhost) : 0;
    frame_.resize(LWS_PRE + kFrameBytes);
    thread_ = std::thread([this] {
      while (!stop_)
        lws_service(context_, 0);
    });
    return port_ > 0;
  }
  ~RawServer() {
    if (!context_)
      return;
    stop_ = true;
    lws_cancel_service(context_);
    if (thread_.joinable())
      thread_.join();
    lws_context_destroy(context_);
  }
  int port() const { return port_; }

 private:
  static int Callback(lws* wsi,
                      lws_callback_reasons reason,
                      void*,
                      void* in,
                      size_t len) {
    auto* self =
        static_cast<RawServer*>(lws_context_user(lws_get_context(wsi)));
    switch (reason) {
      case LWS_CALLBACK_ESTABLISHED:
        lws_callback_on_writable(wsi);
        return 0;
      case LWS_CALLBACK_RECEIVE:
        if (len == 3 && std::memcmp(in, "ack", 3) == 0)
          lws_callback_on_writable(wsi);
        return 0;
      case LWS_CALLBACK_SERVER_WRITEABLE:
        return self->Send(wsi);
      default:
        return 0;
    }
  }
  int Send(lws* wsi) {
    uint8_t grey = static_cast<uint8_t>(++frames_);
    uint8_t* p = frame_.data() + LWS_PRE;
    for (size_t i = 0; i < kFrameBytes; i += 4) {
      p[i] = p[i + 1] = p[i + 2] = grey;
      p[i + 3] = 255;
    }
    uint64_t us = NowUs();
    for (int i = 0; i < 3; i++) {
      uint32_t v = (us >> (24 * (2 - i))) & 0xFFFFFF;
      p[i * 4] = static_cast<uint8_t>(v >> 16);
      p[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
      p[i * 4 + 2] = static_cast<uint8_t>(v);
    }
    return lws_write(wsi, p, kFrameBytes, LWS_WRITE_BINARY) < 0 ? -1 : 0;
  }

  lws_context* context_ = nullptr;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<uint8_t> frame_;
  uint32_t frames_ = 0;
};

// Opens a browser at `url` and waits for the page's figures.
Json RunPage(const std::string& url) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  std::string figures;
  client->on_query = [&](const RecordingClient::Query& q) {
    figures = q.request;
    q.callback->Success("");
    return true;
  };
  Json out;
  uint64_t read_before = BytesRead();
  if (lorvan::cef::testing::OpenBrowser(client, url)) {
    if (lorvan::cef::testing::RunUntil([&] { return !figures.empty(); },
                                       std::chrono::minutes(10)))
      out = Json::parse(figures, nullptr, false);
    else
      for (const std::string& line : client->console)
        std::fprintf(stderr, "page: %s\n", line.c_str());
    lorvan::cef::testing::CloseBrowser(client);
  }
  if (out.is_object())
    out["read"] = static_cast<double>(BytesRead() - read_before);
  return out;
}

// Keeps each micro-benchmark's time per iteration, by name.
class Times : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void Print(const char* name, const Json& r, int frames) {
  std::printf(
      "%-24s %6.1f frames/s   median %7.1f ms   p99 %7.1f ms   "
      "%6.1f MB read here per frame\n",
      name, r.value("fps", 0.0), r.value("median", 0.0), r.value("p99", 0.0),
      r.value("read", 0.0) / (frames + kWarmUp) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  if (frames < 20)
    frames = 20;

  Times times;
  benchmark::RunSpecifiedBenchmarks(&times);
  double memcpy_ns = times.ns["BM_Memcpy"];
  double convert_ns = times.ns["BM_StraightRgba"];

  HttpTestServer server;
  RawServer raw;
  if (!server.Start() || !raw.Start()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  server.SetResponse("/plugin.html", HttpTestResponse::Make(
                                         200, PluginPage(frames), "text/html"));
  server.SetResponse(
      "/raw.html",
      HttpTestResponse::Make(200, RawPage(frames, raw.port()), "text/html"));
  server.SetResponse("/worker.html",
                     HttpTestResponse::Make(
                         200, RawWorkerPage(frames, raw.port()), "text/html"));
  CefSettings settings;
  settings.browser_subprocess_path = LORVAN_PEPPER_HOST;
  if (!lorvan::cef::testing::StartFramework(
          {"--ppapi-out-of-process", std::string("--register-pepper-plugins=") +
                                         LORVAN_EXAMPLE_PLUGIN +
                                         ";application/x-ppapi-board"},
          settings)) {
    std::fprintf(stderr, "headless Chromium did not start\n");
    return 1;
  }
  Json plugin = RunPage(server.url("/plugin.html"));
  Json bare = RunPage(server.url("/raw.html"));
  Json worker = RunPage(server.url("/worker.html"));
  lorvan::cef::testing::StopFramework();
  if (!plugin.is_object() || !bare.is_object() || !worker.is_object()) {
    std::fprintf(stderr, "a run did not finish\n");
    return 1;
  }

  std::printf(
      "\n%dx%d frames changing everywhere into a page canvas (headless "
      "Chromium),\n%d frames after %d of warm-up; latency from the frame's "
      "making to putImageData\n",
      kWidth, kHeight, frames, kWarmUp);
  Print("pepper_host flush loop", plugin, frames);
  Print("raw libwebsockets", bare, frames);
  Print("raw, worker's socket", worker, frames);
  std::printf("pepper_host / raw          frames/s %5.2f   median %5.2f\n",
              plugin.value("fps", 0.0) / bare.value("fps", 1.0),
              plugin.value("median", 0.0) / bare.value("median", 1.0));
  std::printf("pepper_host / worker's      frames/s %5.2f   median %5.2f\n",
              plugin.value("fps", 0.0) / worker.value("fps", 1.0),
              plugin.value("median", 0.0) / worker.value("median", 1.0));
  if (memcpy_ns > 0)
    std::printf("conversion / memcpy        %5.2f (%.2f ms against %.2f ms)\n",
                convert_ns / memcpy_ns, convert_ns / 1e6, memcpy_ns / 1e6);
  return 0;
}
