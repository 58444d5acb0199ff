// One 1280 x 720 I420 camera frame handed to a 960 x 720 page on the
// capture thread: WBPage::OnFrame converts it into B, G, R, A bytes, makes
// the raster copy that becomes the background image and swaps it in (the
// repaint it posts is swallowed). Beside it, libyuv's I420ToARGB alone
// into the same bytes, and memcpy of those bytes, the floor of the copy.
// The page lives in a real board instance. Nine repetitions each; compare
// the medians.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kBgraBytes = size_t{kWidth} * 4 * kHeight;

// A frame with a gradient in every plane.
struct I420Frame {
  I420Frame()
      : y(size_t{kWidth} * kHeight),
        u(size_t{kWidth / 2} * (kHeight / 2)),
        v(u.size()) {
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<uint8_t>(16 + i % 220);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(64 + i % 128);
      v[i] = static_cast<uint8_t>(192 - i % 128);
    }
    frame = {};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.plane_y = y.data();
    frame.plane_u = u.data();
    frame.plane_v = v.data();
    frame.stride_y = kWidth;
    frame.stride_uv = kWidth / 2;
    frame.kind = vexo::kFrameI420;
  }
  std::vector<uint8_t> y, u, v;
  vexo::VideoFrame frame;
};

struct Board {
  Board() {
    id = harness.Create();
    harness.OnMain(id, [&](WBInstanceTestPeer& p) {
      p.set_post_hook([](int32_t, bool) { return true; });
      page = std::make_shared<WBPage>(p.board(), "bench", 1, 1,
                                      SkISize::Make(960, 720),
                                      SkISize::Make(960, 720), "b");
      page->Init(nullptr, false, true);
    });
  }
  BoardHarness harness;
  PP_Instance id = 0;
  std::shared_ptr<WBPage> page;
};

// Never destroyed: the board outlives every run.
Board& TheBoard() {
  static Board* board = new Board();
  return *board;
}

I420Frame& TheFrame() {
  static I420Frame* frame = new I420Frame();
  return *frame;
}

void BM_OnFrameI420(benchmark::State& state) {
  Board& board = TheBoard();
  const vexo::VideoFrame& frame = TheFrame().frame;
  for (auto _ : state)
    board.page->OnFrame(frame);  // this thread stands for the capture thread
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kBgraBytes));
}

void BM_I420ToARGBAlone(benchmark::State& state) {
  const vexo::VideoFrame& frame = TheFrame().frame;
  std::vector<uint8_t> out(kBgraBytes);
  for (auto _ : state) {
    libyuv::I420ToARGB(frame.plane_y, frame.stride_y, frame.plane_u,
                       frame.stride_uv, frame.plane_v, frame.stride_uv,
                       out.data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kBgraBytes));
}

void BM_MemcpyOfBgraBytes(benchmark::State& state) {
  std::vector<uint8_t> from(kBgraBytes, 1);
  std::vector<uint8_t> to(kBgraBytes);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kBgraBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kBgraBytes));
}

#define CAMERA_BENCH(fn)                                           \
  BENCHMARK(fn)->Repetitions(9)->ReportAggregatesOnly(true)->Unit( \
      benchmark::kMicrosecond)

CAMERA_BENCH(BM_OnFrameI420);
CAMERA_BENCH(BM_I420ToARGBAlone);
CAMERA_BENCH(BM_MemcpyOfBgraBytes);

}  // namespace

BENCHMARK_MAIN();
