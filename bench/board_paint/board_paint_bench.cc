// The paint cycle after one brush segment on a 1602 x 1202 page (801 x 601
// at ratio 2): the page paints, its bitmap is copied into RGBA image data
// and flushed, and the flush completes on the main thread. Beside it,
// memcpy of the page's bytes, the floor of the copy. The board is a real
// instance under the plug-in host. The time is the board's own work on the
// main thread (segment, paint, RGBA copy, ReplaceContents, the flush call
// and the 33 ms swap copy when due); "round_trip_ms" adds the host's
// blit and presentation and the hand-overs between the threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

struct Board {
  Board() { id = harness.CreateWithPage(801, 601, 2.0, "bench"); }
  BoardHarness harness;
  PP_Instance id = 0;
};

Board& TheBoard() {
  static Board* board = new Board;
  return *board;
}

void BM_BrushSegmentPaintCycle(benchmark::State& state) {
  Board& board = TheBoard();
  SkPaint brush;
  brush.setColor(SK_ColorRED);
  brush.setAntiAlias(true);
  brush.setStyle(SkPaint::kStroke_Style);
  brush.setStrokeWidth(6);
  brush.setStrokeCap(SkPaint::kRound_Cap);
  int step = 0;
  SkISize size;
  using Clock = std::chrono::steady_clock;
  Clock::duration round_trips{};
  for (auto _ : state) {
    const Clock::time_point asked = Clock::now();
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer& p) {
      const Clock::time_point start = Clock::now();
      std::shared_ptr<WBPage>& page = p.current_page();
      size = page->GetPageSize();
      const float x = static_cast<float>(100 + (step * 7) % 1400);
      const float y = static_cast<float>(100 + (step * 13) % 1000);
      page->GetCanvas()->drawLine(x, y, x + 8, y + 5, brush);
      p.board()->RequestPaint(false);
      state.SetIterationTime(
          std::chrono::duration<double>(Clock::now() - start).count());
    });
    board.harness.host().Sync();  // the flush has completed
    round_trips += Clock::now() - asked;
    ++step;
  }
  state.counters["round_trip_ms"] =
      std::chrono::duration<double, std::milli>(round_trips).count() /
      static_cast<double>(step);
  state.counters["width"] = size.width();
  state.counters["height"] = size.height();
}
BENCHMARK(BM_BrushSegmentPaintCycle)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MemcpyOfPageBytes(benchmark::State& state) {
  const size_t bytes = size_t{1602} * 1202 * 4;
  std::vector<char> from(bytes, 1);
  std::vector<char> to(bytes);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyOfPageBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
