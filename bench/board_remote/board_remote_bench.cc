// One 1,000-point stroke on an 800 x 600 page, end to end on a real board
// instance under the plug-in host: as a peer's stroke ("stuPaint":
// "paintStart" with the first point, "paintAppend" messages of 50 points,
// "paintEnd") and as the local user's mouse press, moves and release with
// the brush. Each iteration ends when the board's paints have flushed; the
// page is cleared between iterations, untimed. Items are points, per
// second of wall time (the paints run on the plug-in's main thread).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ppapi-board/testing/board_harness.h"

namespace {

constexpr int kPoints = 1000;
constexpr int kPerMessage = 50;

struct Board {
  Board() { id = harness.CreateWithPage(800, 600, 1.0, "bench"); }
  BoardHarness harness;
  PP_Instance id = 0;
};

Board& TheBoard() {
  static Board* board = new Board;
  return *board;
}

// A wave across the page, one pixel step or more apart.
std::vector<SkIPoint> StrokePoints() {
  std::vector<SkIPoint> points;
  for (int i = 0; i < kPoints; ++i) {
    const double t = static_cast<double>(i) / kPoints;
    points.push_back(
        SkIPoint::Make(50 + static_cast<int>(700 * t),
                       300 + static_cast<int>(200 * std::sin(t * 12.0))));
  }
  return points;
}

nlohmann::json StuPaint(const char* cmd,
                        const std::vector<SkIPoint>& points,
                        size_t from,
                        size_t to) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = from; i < to; ++i)
    list.push_back({{"x", points[i].fX}, {"y", points[i].fY}, {"p", 4}});
  nlohmann::json params = {{"cmd", cmd},       {"id", "peer"},
                           {"paintPath", "s"}, {"color", -65536},
                           {"docId", 1},       {"pageId", 0}};
  if (!list.empty())
    params["points"] = list;
  return params;
}

void Cleared(Board& board, benchmark::State& state) {
  state.PauseTiming();
  board.harness.Command(board.id, "clear", nlohmann::json::object());
  board.harness.host().Sync();
  state.ResumeTiming();
}

void BM_RemoteStrokeIn50PointMessages(benchmark::State& state) {
  Board& board = TheBoard();
  const std::vector<SkIPoint> points = StrokePoints();
  for (auto _ : state) {
    board.harness.Command(board.id, "stuPaint",
                          StuPaint("paintStart", points, 0, 1));
    for (size_t i = 1; i < points.size(); i += kPerMessage) {
      board.harness.Command(board.id, "stuPaint",
                            StuPaint("paintAppend", points, i,
                                     std::min(points.size(), i + kPerMessage)));
    }
    board.harness.Command(board.id, "stuPaint",
                          StuPaint("paintEnd", points, 0, 0));
    board.harness.host().Sync();
    Cleared(board, state);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_RemoteStrokeIn50PointMessages)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SamePointsAsMouseMoves(benchmark::State& state) {
  using lorvan::ppapi::MakeMouseEvent;
  Board& board = TheBoard();
  board.harness.Command(board.id, "chooseBrush",
                        {{"color", -65536}, {"width", 4}});
  const std::vector<SkIPoint> points = StrokePoints();
  lorvan::ppapi::PluginHost& host = board.harness.host();
  for (auto _ : state) {
    host.SendInputEvent(board.id, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEDOWN,
                                                 points[0].fX, points[0].fY));
    for (size_t i = 1; i + 1 < points.size(); ++i) {
      host.SendInputEvent(board.id, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEMOVE,
                                                   points[i].fX, points[i].fY));
    }
    host.SendInputEvent(
        board.id, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEUP, points.back().fX,
                                 points.back().fY));
    host.Sync();
    Cleared(board, state);
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
  board.harness.Command(board.id, "unChosen", nlohmann::json::object());
}
BENCHMARK(BM_SamePointsAsMouseMoves)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
