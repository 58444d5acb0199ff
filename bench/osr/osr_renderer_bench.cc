// OnPaint + Render of a 1920x1080 page, whole and as ten dirty rectangles,
// on Mesa's surfaceless EGL, beside memcpy of the same buffer. glFinish
// makes each iteration wait for the drawing.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/browser/osr/osr_renderer.h"
#include "host/browser/testing/gl_offscreen.h"

namespace {

// Both paint cases go through Run, which sets up an off-screen target, hands the renderer the page
// once untimed, then times paint, draw and glFinish together. Throughput counts only the dirty
// area, so the paint cases and the plain copy compare as bytes per second.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

void Run(benchmark::State& state, const CefRenderHandler::RectList& dirty) {
  // Declared before the renderer, so it is destroyed after it.
  client::testing::GlOffscreen gl;
  if (!gl.ok() || !gl.Target(kWidth, kHeight)) {
    state.SkipWithError("no surfaceless EGL desktop context");
    return;
  }
  std::vector<uint32_t> page(size_t(kWidth) * kHeight, 0xFF336699);
  client::OsrRenderer renderer{client::OsrRendererSettings()};
  // The first full paint stays outside the timing, so the loop measures repeat paints of an
  // unchanged size.
  renderer.OnPaint(nullptr, PET_VIEW, {CefRect(0, 0, kWidth, kHeight)},
                   page.data(), kWidth, kHeight);
  for (auto _ : state) {
    renderer.OnPaint(nullptr, PET_VIEW, dirty, page.data(), kWidth, kHeight);
    renderer.Render();
    glFinish();
  }
  // Bytes uploaded per paint.
  int64_t uploaded = 0;
  // Overlapping rectangles would count twice. Ten of 160 x 90 give 576,000 bytes, against
  // 8,294,400 for the full page.
  for (const CefRect& r : dirty)
    uploaded += int64_t(r.width) * r.height * 4;
  state.SetBytesProcessed(int64_t(state.iterations()) * uploaded);
}

void BM_PaintFullPage(benchmark::State& state) {
  Run(state, {CefRect(0, 0, kWidth, kHeight)});
}
BENCHMARK(BM_PaintFullPage)->Unit(benchmark::kMillisecond);

void BM_PaintTenDirtyRects(benchmark::State& state) {
  CefRenderHandler::RectList dirty;
  // Steps of 180 and 100 exceed the rectangle size, so none overlap; the last ends at (1780, 990),
  // inside the page.
  for (int i = 0; i < 10; ++i)
    dirty.push_back(CefRect(i * 180, i * 100, 160, 90));
  Run(state, dirty);
}
BENCHMARK(BM_PaintTenDirtyRects)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state) {
  std::vector<uint32_t> from(size_t(kWidth) * kHeight, 0xFF336699);
  std::vector<uint32_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * from.size() * 4);
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
