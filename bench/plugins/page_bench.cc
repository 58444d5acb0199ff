// One run: the frame micro-benchmarks (frame_bench.cc), then 1920x1080
// frames changing everywhere drawn into a page canvas in headless Chromium,
// by two senders: pepper_host with the example plug-in's flush loop, and a
// bare libwebsockets server pushing 8,294,400-byte messages. The bare server
// feeds a dedicated worker's socket (as the plug-in elements use) with one
// frame per "ack" (the reference of the plug-in row), the same page drawing
// with a WebGL texture upload in place of putImageData, and, as rows of
// their own, the same worker with a frame on every writable callback (which
// keeps two or three frames in flight) and a socket of the page itself. All
// carry the wall clock of their making in the first three pixels; the page
// measures frames/s and making-to-drawing latency the same way for each, and
// the bytes this process read show what crossed the DevTools pipe.
// Run: build/bench/frame_bench [frames] [rows] [rounds]
//   rows: a comma list of plugin, worker, webgl, free, document (all)
//   rounds: the rows take turns this many times, frames/rounds each time
//   (3): the machine's load changes from second to second, and rows run
//   one after the other would each meet another load.
#include <benchmark/benchmark.h>
#include <libwebsockets.h>

#include <algorithm>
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

// The page's clock against this process's: the page asks for this
// process's wall clock 20 times and keeps the answer of the shortest round
// trip (its error is at most half of it). Chromium's wall clock in a page
// can be several milliseconds off this process's.
const char kClock[] =
    R"(function now(){return performance.timeOrigin+performance.now();}
function clockOffset(done){var best=1e9,off=0,k=0;(function ping(){var a=now();
cefQuery({request:'clock',onSuccess:function(r){var b=now();
if(b-a<best){best=b-a;off=Number(r)/1000-(a+b)/2;}
if(++k<20)ping();else done(off,best);}});})();}
)";

// Answers the page's clock queries; true when `q` was one.
bool AnswerClock(const RecordingClient::Query& q) {
  if (q.request != "clock")
    return false;
  q.callback->Success(std::to_string(NowUs()));
  return true;
}

// The page side both senders share: seen() takes each full frame's RGBA
// right after putImageData; the figures go out as a query.
std::string Measure(int frames) {
  return std::string(kClock) + "var W=" + std::to_string(kWidth) +
         ",H=" + std::to_string(kHeight) + ",N=" + std::to_string(frames) +
         ",WARM=" + std::to_string(kWarmUp) +
         R"(,lat=[],count=0,t0=0,finished=false;
function seen(d){if(finished)return;
var st=0;for(var i=0;i<3;i++)st=st*16777216+(d[i*4]*65536+d[i*4+1]*256+d[i*4+2]);
var l=now()-st/1000;
if(++count===WARM){t0=performance.now();return;}
if(count<WARM)return;lat.push(l);if(lat.length<N)return;
finished=true;var total=performance.now()-t0;if(window.halt)window.halt();
lat.sort(function(a,b){return a-b;});
clockOffset(function(off,rtt){var r={fps:N/(total/1000),median:lat[N>>1]+off,
p99:lat[Math.floor(N*0.99)]+off,offset:off,clockRtt:rtt,
lat:lat.map(function(x){return x+off;})};
if(window.extra){var e=window.extra();for(var k in e)r[k]=e[k];}
cefQuery({request:JSON.stringify(r)});});}
var P=CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData=function(img){
P.apply(this,arguments);if(img.width===W&&img.height===H)seen(img.data);};
)";
}

// The plug-in's frames carry their serial in the message's header: how
// many flushes the plug-in made per frame drawn shows its frames' age.
std::string PluginPage(int frames) {
  return R"(<!doctype html><body style="margin:0"><embed id="p"
type="application/x-ppapi-board" style="position:absolute;left:0;top:0;
width:1920px;height:1080px"><script>)" +
         Measure(frames) +
         R"(var serials=[],P2=CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData=function(img){
P2.apply(this,arguments);var b=img.data.buffer;
if(b.byteLength>=28&&count>=WARM&&!finished)
serials.push(new DataView(b).getUint32(24,true));};
window.extra=function(){var d=[];for(var i=1;i<serials.length;i++)d.push(serials[i]-serials[i-1]);
d.sort(function(a,b){return a-b;});return {flushesPerFrame:d[d.length>>1]};};
var el=document.getElementById('p'),started=false;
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

// A worker whose socket at `path` hands each frame over to the page without
// a copy (DevTools, which watches the page's own sockets, does not see
// these) and sends "ack" when the page posts; the page's `draw(buffer)`
// draws the frame.
std::string WorkerSocket(int port, const std::string& path) {
  return "var src=\"var ws=new WebSocket('ws://127.0.0.1:" +
         std::to_string(port) + path +
         R"(');ws.binaryType='arraybuffer';"+
"ws.onmessage=function(e){postMessage(e.data,[e.data]);};"+
"onmessage=function(){ws.send('ack');};";
var wk=new Worker(URL.createObjectURL(new Blob([src])));
wk.onmessage=function(e){draw(e.data);wk.postMessage(0);};
window.halt=function(){wk.terminate();};
)";
}

std::string RawWorkerPage(int frames, int port, const std::string& path) {
  return R"(<!doctype html><body style="margin:0"><canvas id="c" width="1920"
height="1080" style="position:absolute;left:0;top:0"></canvas><script>)" +
         Measure(frames) +
         R"(var x=document.getElementById('c').getContext('2d');
function draw(b){x.putImageData(new ImageData(new Uint8ClampedArray(b),W,H),0,0);}
)" + WorkerSocket(port, path) +
         "</script></body>";
}

// The worker's frames taken as premultiplied pixels: uploaded into a
// texture of a WebGL canvas and drawn as one quad (the frames are opaque,
// so their bytes are the same either way).
std::string WebGlWorkerPage(int frames, int port) {
  return R"(<!doctype html><body style="margin:0"><canvas id="c" width="1920"
height="1080" style="position:absolute;left:0;top:0"></canvas><script>)" +
         Measure(frames) +
         R"(var g=document.getElementById('c').getContext('webgl',
{alpha:true,premultipliedAlpha:true,antialias:false,depth:false,stencil:false});
if(!g)cefQuery({request:JSON.stringify({error:'no WebGL context'})});
function sh(t,s){var o=g.createShader(t);g.shaderSource(o,s);g.compileShader(o);return o;}
var pr=g.createProgram();
g.attachShader(pr,sh(g.VERTEX_SHADER,'attribute vec2 p;varying highp vec2 t;'+
'void main(){t=vec2(p.x*.5+.5,.5-p.y*.5);gl_Position=vec4(p,0.,1.);}'));
g.attachShader(pr,sh(g.FRAGMENT_SHADER,'varying highp vec2 t;uniform sampler2D s;'+
'void main(){gl_FragColor=texture2D(s,t);}'));
g.linkProgram(pr);g.useProgram(pr);
g.bindBuffer(g.ARRAY_BUFFER,g.createBuffer());
g.bufferData(g.ARRAY_BUFFER,new Float32Array([-1,-1,1,-1,-1,1,1,1]),g.STATIC_DRAW);
g.enableVertexAttribArray(0);g.vertexAttribPointer(0,2,g.FLOAT,false,0,0);
g.bindTexture(g.TEXTURE_2D,g.createTexture());
[g.TEXTURE_MIN_FILTER,g.TEXTURE_MAG_FILTER].forEach(function(k){g.texParameteri(g.TEXTURE_2D,k,g.NEAREST);});
[g.TEXTURE_WRAP_S,g.TEXTURE_WRAP_T].forEach(function(k){g.texParameteri(g.TEXTURE_2D,k,g.CLAMP_TO_EDGE);});
g.pixelStorei(g.UNPACK_PREMULTIPLY_ALPHA_WEBGL,false);
g.texImage2D(g.TEXTURE_2D,0,g.RGBA,W,H,0,g.RGBA,g.UNSIGNED_BYTE,null);
function draw(b){var u=new Uint8Array(b);
g.texSubImage2D(g.TEXTURE_2D,0,0,0,W,H,g.RGBA,g.UNSIGNED_BYTE,u);
g.drawArrays(g.TRIANGLE_STRIP,0,4);seen(u);}
)" + WorkerSocket(port, "/") +
         "</script></body>";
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
// next frame, every pixel changed, stamped when made. On "/free" it also
// sends on every other writable callback, which libwebsockets gives too
// once the rest of a partly written message is out.
class RawServer {
 public:
  bool Start() {
    static const lws_protocols kProtocols[] = {
        {"raw", &RawServer::Callback, sizeof(Peer), 1 << 16, 0, nullptr, 0},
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
  // Frames sent and acks received since the last call.
  std::pair<int, int> TakeCounts() {
    return {sends_.exchange(0), acks_.exchange(0)};
  }

 private:
  struct Peer {
    bool free;
    bool wanted;
  };
  static int Callback(lws* wsi,
                      lws_callback_reasons reason,
                      void* user,
                      void* in,
                      size_t len) {
    auto* self =
        static_cast<RawServer*>(lws_context_user(lws_get_context(wsi)));
    auto* peer = static_cast<Peer*>(user);
    switch (reason) {
      case LWS_CALLBACK_ESTABLISHED: {
        char uri[64] = "";
        lws_hdr_copy(wsi, uri, sizeof(uri), WSI_TOKEN_GET_URI);
        peer->free = std::strcmp(uri, "/free") == 0;
        peer->wanted = true;
        lws_callback_on_writable(wsi);
        return 0;
      }
      case LWS_CALLBACK_RECEIVE:
        if (len == 3 && std::memcmp(in, "ack", 3) == 0) {
          self->acks_++;
          peer->wanted = true;
          lws_callback_on_writable(wsi);
        }
        return 0;
      case LWS_CALLBACK_SERVER_WRITEABLE:
        if (!peer->wanted && !peer->free)
          return 0;
        peer->wanted = false;
        return self->Send(wsi);
      default:
        return 0;
    }
  }
  int Send(lws* wsi) {
    sends_++;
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
  std::atomic<int> sends_{0}, acks_{0};
};

// Opens a browser at `url` and waits for the page's figures.
Json RunPage(const std::string& url) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  std::string figures;
  client->on_query = [&](const RecordingClient::Query& q) {
    if (AnswerClock(q))
      return true;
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
  std::string rows = argc > 2 ? argv[2] : "plugin,worker,webgl,free,document";
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (rounds < 1)
    rounds = 1;
  const int per_round = std::max(20, frames / rounds);
  frames = per_round * rounds;
  auto wanted = [&rows](const char* row) {
    return ("," + rows + ",").find(std::string(",") + row + ",") !=
           std::string::npos;
  };

  Times times;
  benchmark::RunSpecifiedBenchmarks(&times);
  double memcpy_ns = times.ns["BM_Memcpy"];

  HttpTestServer server;
  RawServer raw;
  if (!server.Start() || !raw.Start()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  struct Row {
    const char* key;
    const char* name;
    std::string page;
    Json figures;
    std::pair<int, int> counts;
    std::vector<Json> rounds = {};
    bool failed = false;
  };
  std::vector<Row> table = {
      {"plugin", "pepper_host flush loop", PluginPage(per_round), {}, {}},
      {"worker",
       "bare, worker's socket",
       RawWorkerPage(per_round, raw.port(), "/"),
       {},
       {}},
      {"webgl",
       "bare, worker, WebGL",
       WebGlWorkerPage(per_round, raw.port()),
       {},
       {}},
      {"free",
       "bare, worker, unpaced",
       RawWorkerPage(per_round, raw.port(), "/free"),
       {},
       {}},
      {"document",
       "bare, page's socket",
       RawPage(per_round, raw.port()),
       {},
       {}},
  };
  for (const Row& row : table)
    server.SetResponse(std::string("/") + row.key + ".html",
                       HttpTestResponse::Make(200, row.page, "text/html"));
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
  for (int round = 0; round < rounds; round++) {
    for (Row& row : table) {
      if (!wanted(row.key) || row.failed)
        continue;
      raw.TakeCounts();
      Json r = RunPage(server.url(std::string("/") + row.key + ".html"));
      std::pair<int, int> counts = raw.TakeCounts();
      row.counts.first += counts.first;
      row.counts.second += counts.second;
      if (!r.is_object() || r.contains("error") || !r.contains("lat")) {
        row.figures = r;
        row.failed = true;
        continue;
      }
      row.rounds.push_back(std::move(r));
    }
  }
  lorvan::cef::testing::StopFramework();
  // The rounds of a row as one: frames/s over the time of all, latencies
  // pooled.
  for (Row& row : table) {
    if (row.failed || row.rounds.empty())
      continue;
    std::vector<double> lat, flushes;
    double seconds = 0, read = 0;
    for (const Json& r : row.rounds) {
      for (const Json& l : r["lat"])
        lat.push_back(l.get<double>());
      seconds += per_round / r.value("fps", 1.0);
      read += r.value("read", 0.0);
      if (r.contains("flushesPerFrame"))
        flushes.push_back(r.value("flushesPerFrame", 0.0));
    }
    std::sort(lat.begin(), lat.end());
    std::sort(flushes.begin(), flushes.end());
    row.figures = Json::object();
    row.figures["fps"] =
        static_cast<double>(per_round * row.rounds.size()) / seconds;
    row.figures["median"] = lat[lat.size() / 2];
    row.figures["p99"] = lat[static_cast<size_t>(lat.size() * 0.99)];
    row.figures["read"] = read / static_cast<double>(row.rounds.size());
    if (!flushes.empty())
      row.figures["flushesPerFrame"] = flushes[flushes.size() / 2];
  }

  std::printf(
      "\n%dx%d frames changing everywhere into a page canvas (headless "
      "Chromium),\n%d frames in %d rounds, each after %d of warm-up; latency "
      "from the frame's making to its drawing\n",
      kWidth, kHeight, frames, rounds, kWarmUp);
  const Json* reference = nullptr;
  const Json* plugin = nullptr;
  for (const Row& row : table) {
    if (!wanted(row.key))
      continue;
    if (!row.figures.is_object() || row.figures.contains("error")) {
      std::printf("%-24s did not finish %s\n", row.name,
                  row.figures.is_object()
                      ? row.figures.value("error", "").c_str()
                      : "");
      continue;
    }
    Print(row.name, row.figures, per_round);
    if (row.figures.contains("flushesPerFrame"))
      std::printf(
          "%-24s (median %.0f flushes of the plug-in per frame drawn)\n", "",
          row.figures.value("flushesPerFrame", 0.0));
    if (row.counts.first > 0)
      std::printf("%-24s (%d frames sent for %d acks)\n", "", row.counts.first,
                  row.counts.second);
    if (std::string(row.key) == "worker")
      reference = &row.figures;
    if (std::string(row.key) == "plugin")
      plugin = &row.figures;
  }
  if (plugin && reference)
    std::printf("pepper_host / worker's      frames/s %5.2f   median %5.2f\n",
                plugin->value("fps", 0.0) / reference->value("fps", 1.0),
                plugin->value("median", 0.0) / reference->value("median", 1.0));
  if (memcpy_ns > 0)
    for (const auto& [name, ns] : times.ns)
      if (name != "BM_Memcpy")
        std::printf("%-28s / memcpy %6.2f (%.3f ms against %.3f ms)\n",
                    name.c_str(), ns / memcpy_ns, ns / 1e6, memcpy_ns / 1e6);
  return 0;
}
