// Big pages on a real board instance (its journal below a temporary data
// folder), the main thread's time of what the user waits for:
// - BM_Undo/N: one undo on a page of N strokes (each its own group), the
//   stroke taken back and the page painted again; beside it
//   BM_RestoreJournal/N, the same journal read into a fresh page and
//   painted whole.
// - BM_UndoClear/N: the undo of a clear of that page, beside the same
//   restore (a page turn); BM_UndoClearBesideTurn/N both in each round.
// - BM_MouseUp/K: the mouse-up of a short stroke on a page of 10,000
//   strokes, through the tool as the board runs it (HandleMouse, then
//   Paint), K = 1 the brush, 16 the highlighter.
// The pages are built from a journal written beforehand, as a page turned
// to or reopened is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/tools/brush_tool.h"
#include "ppapi-board/tools/high_lighter_tool.h"
#include "ppapi/cpp/input_event.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSide = 960;
constexpr int kPoints = 10;

ToolPathPtr Stroke(int i) {
  SkPaint paint;
  paint.setColor(0xff000000 | static_cast<SkColor>(i * 2654435761u));
  paint.setStyle(SkPaint::kStroke_Style);
  paint.setStrokeWidth(3);
  auto stroke = std::make_unique<ToolPath>(PATH_BRUSH, paint);
  const float x = static_cast<float>((i * 53) % (kSide - 100));
  const float y = static_cast<float>((i * 37) % (kSide - 20));
  for (int p = 0; p < kPoints; ++p) {
    if (p == 0)
      stroke->path.moveTo(x, y);
    else
      stroke->path.lineTo(x + 8.0f * p, y + (p % 2) * 6.0f);
  }
  stroke->widths.assign(kPoints, 3.0f);
  stroke->bounds = stroke->path.getBounds();
  return stroke;
}

void WaitForJournal() {
  std::promise<void> ran;
  ToolPathSerialize::Instance()->AddTask([&] { ran.set_value(); });
  ran.get_future().wait();
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

pp::MouseInputEvent Mouse(PP_InputEvent_Type type, float x, float y) {
  PP_InputEventData data{};
  data.type = type;
  data.mouse_button = PP_INPUTEVENT_MOUSEBUTTON_LEFT;
  data.mouse_position = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
  return pp::MouseInputEvent(pp::InputEvent(data));
}

struct Board {
  Board() { id = harness.Create(); }
  ~Board() {
    harness.OnMain(id, [&](WBInstanceTestPeer&) { pages.clear(); });
  }
  // A page of a new document whose journal holds `strokes` strokes (the
  // benchmark library calls each function more than once).
  std::shared_ptr<WBPage> Page(int strokes) {
    const int doc = ++next_doc;
    {
      std::ofstream out(ToolPathSerialize::Instance()->GetToolPathFileName(
          "bench", "", doc, 1));
      for (int i = 0; i < strokes; ++i) {
        ToolPathPtr stroke = Stroke(i);
        stroke->id = "j" + std::to_string(i);
        stroke->action = 1;
        out << GetStringFromToolPath(std::move(stroke)) << "\n";
      }
    }
    std::shared_ptr<WBPage> page;
    harness.OnMain(id, [&](WBInstanceTestPeer& p) {
      page = std::make_shared<WBPage>(p.board(), "bench", doc, 1,
                                      SkISize::Make(kSide, kSide),
                                      SkISize::Make(kSide, kSide), "b");
      page->Init(nullptr, false, true);
      pages.push_back(page);
    });
    WaitForJournal();
    return page;
  }
  BoardHarness harness;
  PP_Instance id = 0;
  std::vector<std::shared_ptr<WBPage>> pages;
  int next_doc = 0;
};

Board& TheBoard() {
  static Board* board = new Board();
  return *board;
}

// One undo on the board's main thread, timed there.
Clock::duration UndoOnMain(Board& board, WBPage& page) {
  Clock::duration took{};
  board.harness.OnMain(board.id, [&](WBInstanceTestPeer&) {
    const Clock::time_point start = Clock::now();
    page.Undo();
    took = Clock::now() - start;
  });
  return took;
}

// A page turn to `source`'s page: a fresh page read from its journal and
// painted whole, timed on the main thread.
Clock::duration TurnOnMain(Board& board, WBPage& source, size_t* restored) {
  Clock::duration took{};
  board.harness.OnMain(board.id, [&](WBInstanceTestPeer& p) {
    auto fresh = std::make_shared<WBPage>(p.board(), "bench", source.DocId(), 1,
                                          SkISize::Make(kSide, kSide),
                                          SkISize::Make(kSide, kSide), "f");
    const Clock::time_point start = Clock::now();
    fresh->Init(nullptr, false, true);
    took = Clock::now() - start;
    *restored = fresh->GetToolPathSize();
  });
  return took;
}

void BM_Undo(benchmark::State& state) {
  const int strokes = static_cast<int>(state.range(0));
  Board& board = TheBoard();
  std::shared_ptr<WBPage> page = board.Page(strokes);
  for (auto _ : state) {
    state.SetIterationTime(Seconds(UndoOnMain(board, *page)));
    WaitForJournal();
    // Back to N strokes for the next round.
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer&) {
      page->AddToolPath(Stroke(strokes), false, false);
    });
    WaitForJournal();
  }
  if (page->GetToolPathSize() != static_cast<size_t>(strokes))
    state.SkipWithError("the page lost strokes");
  state.counters["strokes"] = strokes;
}
BENCHMARK(BM_Undo)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// The undo of a clear puts the whole page back: beside the page turn of
// the same page (BM_RestoreJournal), which it must not be slower than.
void BM_UndoClear(benchmark::State& state) {
  const int strokes = static_cast<int>(state.range(0));
  Board& board = TheBoard();
  std::shared_ptr<WBPage> page = board.Page(strokes);
  for (auto _ : state) {
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer&) { page->Clear(); });
    WaitForJournal();
    state.SetIterationTime(Seconds(UndoOnMain(board, *page)));
    WaitForJournal();
  }
  if (page->GetToolPathSize() != static_cast<size_t>(strokes))
    state.SkipWithError("the page lost strokes");
  state.counters["strokes"] = strokes;
}
BENCHMARK(BM_UndoClear)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RestoreJournal(benchmark::State& state) {
  const int strokes = static_cast<int>(state.range(0));
  Board& board = TheBoard();
  std::shared_ptr<WBPage> source = board.Page(strokes);
  size_t restored = 0;
  for (auto _ : state) {
    const Clock::duration took = TurnOnMain(board, *source, &restored);
    state.SetIterationTime(Seconds(took));
  }
  if (restored != static_cast<size_t>(strokes))
    state.SkipWithError("the journal lost strokes");
  state.counters["strokes"] = strokes;
}
BENCHMARK(BM_RestoreJournal)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The two above side by side in each iteration (the undo of a clear, then
// the page turn of a page with the same journal), so that both meet the
// same load: `undo_ms` and `turn_ms` the means, `undo_turn` their ratio.
void BM_UndoClearBesideTurn(benchmark::State& state) {
  const int strokes = static_cast<int>(state.range(0));
  Board& board = TheBoard();
  std::shared_ptr<WBPage> page = board.Page(strokes);
  // The cleared page's journal grows with each round; the turn reads one
  // that does not.
  std::shared_ptr<WBPage> source = board.Page(strokes);
  double undo = 0;
  double turn = 0;
  size_t restored = 0;
  for (auto _ : state) {
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer&) { page->Clear(); });
    WaitForJournal();
    const double undone = Seconds(UndoOnMain(board, *page));
    WaitForJournal();
    const Clock::duration took = TurnOnMain(board, *source, &restored);
    undo += undone;
    turn += Seconds(took);
    state.SetIterationTime(undone + Seconds(took));
  }
  if (page->GetToolPathSize() != static_cast<size_t>(strokes) ||
      restored != static_cast<size_t>(strokes))
    state.SkipWithError("a page lost strokes");
  const double rounds = static_cast<double>(state.iterations());
  state.counters["undo_ms"] = 1000 * undo / rounds;
  state.counters["turn_ms"] = 1000 * turn / rounds;
  state.counters["undo_turn"] = turn > 0 ? undo / turn : 0;
}
BENCHMARK(BM_UndoClearBesideTurn)
    ->Arg(10000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MouseUp(benchmark::State& state) {
  const bool brush = state.range(0) == TOOL_BRUSH;
  Board& board = TheBoard();
  std::shared_ptr<WBPage> page = board.Page(10000);
  int round = 0;
  for (auto _ : state) {
    Clock::duration took{};
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer&) {
      std::unique_ptr<BrushTool> tool;
      if (brush)
        tool = std::make_unique<BrushTool>(1, 1, 0xffff0000, 6, 6, 0, 1.0f);
      else
        tool = std::make_unique<HighLighterTool>(1, 1, 0xffffff00, 12, 12, 0,
                                                 false);
      // A 200-pixel stroke somewhere in the middle of the page.
      const float y = 300 + static_cast<float>(round++ % 40) * 10;
      tool->HandleMouse(Mouse(PP_INPUTEVENT_TYPE_MOUSEDOWN, 380, y), page.get(),
                        false);
      for (int x = 390; x < 580; x += 10) {
        tool->HandleMouse(Mouse(PP_INPUTEVENT_TYPE_MOUSEMOVE, x, y), page.get(),
                          false);
        tool->Paint(page.get(), false);
      }
      const Clock::time_point start = Clock::now();
      tool->HandleMouse(Mouse(PP_INPUTEVENT_TYPE_MOUSEUP, 580, y), page.get(),
                        false);
      tool->Paint(page.get(), false);
      took = Clock::now() - start;
    });
    state.SetIterationTime(Seconds(took));
    WaitForJournal();
  }
  state.counters["objects"] = static_cast<double>(page->GetToolPathSize());
}
BENCHMARK(BM_MouseUp)
    ->Arg(TOOL_BRUSH)
    ->Arg(TOOL_HIGHLIGHTER)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
