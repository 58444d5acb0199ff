// An animating page in a windowless browser, shown through the off-screen
// renderer on Mesa's surfaceless EGL: frames shown per second and the time
// from the page drawing a frame to that frame's pixels being drawn
// (OnPaint, Render, glFinish), beside the page's own frame rate, with PNG
// and with JPEG screencast pictures.
//
//   build/bench/osr_screencast_bench [seconds per format, default 5]
//
// The page writes its frame number and Date.now() into the first pixels'
// colour channels; each paint reads them back.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "host/browser/osr/osr_renderer.h"
#include "host/browser/testing/gl_offscreen.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/browser/windowless.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Each stamp pixel carries 16 bits in red and green; blue is 0 or 255 so
// that a lossy picture keeps the bits readable (bits as 0 or 255 bytes).
constexpr char kPage[] = R"(<body style='margin:0'>
<canvas id=c width=800 height=600></canvas><script>
var g = c.getContext('2d'), n = 0;
function bits(x, y, value, count) {
  for (var i = 0; i < count; ++i) {
    g.fillStyle = (Math.floor(value / Math.pow(2, i)) % 2) ? '#fff' : '#000';
    g.fillRect(x + i * 4, y, 4, 4);
  }
}
function frame() {
  ++n;
  g.fillStyle = 'hsl(' + (n * 3 % 360) + ',80%,60%)';
  g.fillRect(0, 0, 800, 600);
  g.fillStyle = '#222';
  g.fillRect((n * 7) % 700, 200 + 100 * Math.sin(n / 20), 100, 100);
  bits(0, 0, n, 24);
  bits(0, 4, Date.now() % 16777216, 24);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body>)";

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class BenchClient : public lorvan::cef::testing::RecordingClient,
                    public CefRenderHandler {
 public:
  explicit BenchClient(client::testing::GlOffscreen* gl)
      : gl_(gl), renderer_(client::OsrRendererSettings()) {}

  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, kWidth, kHeight);
  }
  void OnPaint(CefRefPtr<CefBrowser> browser,
               PaintElementType type,
               const RectList& dirty,
               const void* buffer,
               int w,
               int h) override {
    renderer_.OnPaint(browser, type, dirty, buffer, w, h);
    renderer_.Render();
    glFinish();
    const double shown = NowMs();
    const auto* p = static_cast<const uint8_t*>(buffer);
    auto read = [&](int y) {
      uint32_t v = 0;
      for (int i = 0; i < 24; ++i) {
        const uint8_t* px =
            p + (static_cast<size_t>(y + 2) * w + i * 4 + 2) * 4;
        if (px[1] > 127)  // green
          v |= 1u << i;
      }
      return v;
    };
    const uint32_t frame = read(0);
    const uint32_t stamp = read(4);
    if (frame == 0)
      return;
    if (first_frame == 0)
      first_frame = frame;
    last_frame = frame;
    ++paints;
    // The page's clock modulo 2^24 ms, as it wrote it.
    double latency = std::fmod(shown, 16777216.0) - stamp;
    if (latency < 0)
      latency += 16777216.0;
    if (latency < 10000)
      latencies.push_back(latency);
  }

  uint32_t first_frame = 0, last_frame = 0;
  int paints = 0;
  std::vector<double> latencies;

 private:
  client::testing::GlOffscreen* gl_;
  client::OsrRenderer renderer_;
  IMPLEMENT_REFCOUNTING(BenchClient);
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1)))];
}

void RunFormat(const std::string& format,
               int seconds,
               client::testing::GlOffscreen* gl) {
  lorvan::cef::SetScreencastFormatForTesting(format);
  CefRefPtr<BenchClient> client = new BenchClient(gl);
  client->console_handled = true;
  CefWindowInfo info;
  info.SetAsWindowless(0);
  CefBrowserHost::CreateBrowser(
      info, client.get(),
      "data:text/html;base64," + lorvan::Base64Encode(kPage),
      CefBrowserSettings(), nullptr, nullptr);
  using lorvan::cef::testing::RunUntil;
  if (!RunUntil([&] { return client->paints > 10; })) {
    std::printf("%s: no frames\n", format.c_str());
    return;
  }
  const int paints0 = client->paints;
  const uint32_t frame0 = client->last_frame;
  client->latencies.clear();
  const auto start = std::chrono::steady_clock::now();
  RunUntil([] { return false; }, std::chrono::seconds(seconds));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double shown = (client->paints - paints0) / elapsed;
  const double page = (client->last_frame - frame0) / elapsed;
  std::printf(
      "%-4s  shown %5.1f frames/s  page %5.1f frames/s (%3.0f%% shown)  "
      "page-to-drawn latency median %5.1f ms  p90 %5.1f ms\n",
      format.c_str(), shown, page, page > 0 ? 100 * shown / page : 0,
      Percentile(client->latencies, 0.5), Percentile(client->latencies, 0.9));
  lorvan::cef::testing::CloseBrowser(client);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  client::testing::GlOffscreen gl;
  if (!gl.ok() || !gl.Target(kWidth, kHeight)) {
    std::fprintf(stderr, "no surfaceless EGL desktop context\n");
    return 1;
  }
  CefSettings settings;
  settings.windowless_rendering_enabled = 1;
  if (!lorvan::cef::testing::StartFramework({}, settings)) {
    std::fprintf(stderr, "Chromium did not start\n");
    return 1;
  }
  std::printf("%dx%d animating canvas, %d s per format\n", kWidth, kHeight,
              seconds);
  RunFormat("png", seconds, &gl);
  RunFormat("jpeg", seconds, &gl);
  lorvan::cef::testing::StopFramework();
  return 0;
}
