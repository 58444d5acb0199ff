// One undo on a page of N strokes (each its own group): the replay of the
// N - 1 strokes left, the journal rewritten and on disk, the page
// repainted. Beside it, the work a page does when it is built from the
// same journal: reading N lines into a fresh page and repainting it. Both
// on a real board instance with its journal below a temporary data folder.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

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

struct Board {
  Board() { id = harness.Create(); }
  ~Board() {
    harness.OnMain(id, [&](WBInstanceTestPeer&) { pages.clear(); });
  }
  // A page of a new document holding `strokes` strokes drawn one by one
  // (the benchmark library calls each function more than once).
  std::shared_ptr<WBPage> Page(int strokes) {
    const int doc = ++next_doc;
    std::shared_ptr<WBPage> page;
    harness.OnMain(id, [&](WBInstanceTestPeer& p) {
      page = std::make_shared<WBPage>(p.board(), "bench", doc, 1,
                                      SkISize::Make(kSide, kSide),
                                      SkISize::Make(kSide, kSide), "b");
      page->Init(nullptr, false, true);
      for (int i = 0; i < strokes; ++i)
        page->AddToolPath(Stroke(i), false, false);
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

void BM_Undo(benchmark::State& state) {
  const int strokes = static_cast<int>(state.range(0));
  Board& board = TheBoard();
  std::shared_ptr<WBPage> page = board.Page(strokes);
  for (auto _ : state) {
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer&) { page->Undo(); });
    WaitForJournal();
    state.PauseTiming();
    // Back to N strokes for the next round.
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer&) {
      page->AddToolPath(Stroke(strokes), false, false);
    });
    WaitForJournal();
    state.ResumeTiming();
  }
  if (page->GetToolPathSize() != static_cast<size_t>(strokes))
    state.SkipWithError("the page lost strokes");
  state.counters["strokes"] = strokes;
}
BENCHMARK(BM_Undo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RestoreJournal(benchmark::State& state) {
  const int strokes = static_cast<int>(state.range(0));
  Board& board = TheBoard();
  std::shared_ptr<WBPage> source = board.Page(strokes);
  size_t restored = 0;
  for (auto _ : state) {
    board.harness.OnMain(board.id, [&](WBInstanceTestPeer& p) {
      auto fresh = std::make_shared<WBPage>(p.board(), "bench", source->DocId(),
                                            1, SkISize::Make(kSide, kSide),
                                            SkISize::Make(kSide, kSide), "f");
      fresh->CreateContext(nullptr, false, false);
      ToolPathSerialize::Instance()->RestorePage(fresh, true);
      restored = fresh->GetToolPathSize();
    });
  }
  if (restored != static_cast<size_t>(strokes))
    state.SkipWithError("the journal lost strokes");
  state.counters["strokes"] = strokes;
}
BENCHMARK(BM_RestoreJournal)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
