// The paint cycle after one brush segment on a 1602 x 1202 page (801 x 601
// at ratio 2): a mouse move reaches the board's input routing, the brush
// tool adds the point and paints its new segment, the board copies what
// changed into its image data and flushes, and the flush completes on the
// main thread. Beside it, memcpy of the page's bytes, the floor of a copy
// of the whole page. The board is a real instance under the plug-in host,
// the brush chosen with "chooseBrush"; input arrives 8 ms apart (a fake
// clock), so the 33 ms copy for the push threads falls on every fifth
// move. The time is the board's own work on the main thread (routing,
// segment, paint, image copy, the flush call and the swap copy when due);
// "round_trip_ms" adds the host's presentation and the hand-overs between
// the threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi/cpp/input_event.h"

namespace {

constexpr int kViewWidth = 801;
constexpr int kViewHeight = 601;
constexpr double kRatio = 2;

pp::MouseInputEvent Mouse(PP_InputEvent_Type type, pp::Point at) {
  PP_InputEventData data{};
  data.type = type;
  data.mouse_button = PP_INPUTEVENT_MOUSEBUTTON_LEFT;
  data.mouse_position = {at.x(), at.y()};
  return pp::MouseInputEvent(pp::InputEvent(data));
}

// A Lissajous curve over most of the view, a few view pixels per move.
pp::Point StrokePoint(int i) {
  const double t = 2 * M_PI * i;
  return pp::Point(static_cast<int>(400 + 350 * std::sin(t / 700)),
                   static_cast<int>(300 + 250 * std::sin(t / 500)));
}

struct Board {
  Board() {
    lorvan::Clock::SetForTesting(&clock);
    id = harness.CreateWithPage(kViewWidth, kViewHeight, kRatio, "bench");
    harness.Command(id, "chooseBrush", {{"color", -65536}, {"width", 3}});
    harness.host().Sync();
    Move(PP_INPUTEVENT_TYPE_MOUSEDOWN);
    harness.host().Sync();
  }
  // One input event through the board's routing, with its paint cycle.
  void Move(PP_InputEvent_Type type) {
    harness.OnMain(id, [&](WBInstanceTestPeer& p) {
      clock.AdvanceUs(8000);
      p.board()->HandleInputEvent(Mouse(type, StrokePoint(step++)));
    });
  }
  lorvan::FakeClock clock;
  BoardHarness harness;
  PP_Instance id = 0;
  int step = 0;
};

Board& TheBoard() {
  static Board* board = new Board;
  return *board;
}

void BM_BrushSegmentPaintCycle(benchmark::State& state) {
  Board& board = TheBoard();
  SkISize size;
  using Clock = std::chrono::steady_clock;
  Clock::duration round_trips{};
  int64_t moves = 0;
  for (auto _ : state) {
    const Clock::time_point asked = Clock::now();
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer& p) {
      board.clock.AdvanceUs(8000);
      const pp::MouseInputEvent event =
          Mouse(PP_INPUTEVENT_TYPE_MOUSEMOVE, StrokePoint(board.step++));
      const Clock::time_point start = Clock::now();
      p.board()->HandleInputEvent(event);
      state.SetIterationTime(
          std::chrono::duration<double>(Clock::now() - start).count());
      size = p.current_page()->GetPageSize();
    });
    board.harness.host().Sync();  // the flush has completed
    round_trips += Clock::now() - asked;
    ++moves;
  }
  state.counters["round_trip_ms"] =
      std::chrono::duration<double, std::milli>(round_trips).count() /
      static_cast<double>(moves);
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
