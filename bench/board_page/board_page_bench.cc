// RepaintAll of a 1920 x 1080 page holding 300 brush strokes of 100 points
// each, against the floor of that work: the same polylines drawn as plain
// paths on a canvas of the same size, and the stroke builder's segments of
// those strokes drawn straight on such a canvas. GetBitMap of the page's frame
// against memcpy of its bytes. The page lives in a real board instance.
// And the peak resident memory of the bundle's plug-in in a pepper_host
// process with a board of 1920 x 1080 or 4096 x 4096 after "newPage" and a
// stroke, beside the bytes of one page bitmap.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/testing/temp_dir.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/testing/script_run.h"
#include "ppapi-board/tools/brush_object.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStrokes = 300;
constexpr int kPoints = 100;

SkPaint StrokePaint(int i) {
  SkPaint paint;
  paint.setColor(0xff000000 | static_cast<SkColor>(i * 2654435761u));
  paint.setAntiAlias(true);
  paint.setStyle(SkPaint::kStroke_Style);
  paint.setStrokeWidth(4);
  paint.setStrokeCap(SkPaint::kRound_Cap);
  paint.setStrokeJoin(SkPaint::kRound_Join);
  return paint;
}

// Wavy strokes across the page, points about 6 pixels apart.
SkPath StrokePath(int i) {
  SkPath path;
  const float y0 = 20.0f + (i * 37) % (kHeight - 40);
  const float x0 = 10.0f + (i * 53) % 700;
  for (int p = 0; p < kPoints; ++p) {
    SkPoint point =
        SkPoint::Make(x0 + 6.0f * p, y0 + 12.0f * std::sin(0.2f * p + i));
    if (p == 0)
      path.moveTo(point);
    else
      path.lineTo(point);
  }
  return path;
}

struct Board {
  Board() {
    id = harness.Create();
    harness.OnMain(id, [&](WBInstanceTestPeer& p) {
      page = std::make_shared<WBPage>(p.board(), "bench", 1, 1,
                                      SkISize::Make(kWidth, kHeight),
                                      SkISize::Make(kWidth, kHeight), "b");
      page->Init(nullptr, false, true);
      for (int i = 0; i < kStrokes; ++i) {
        auto stroke = std::make_unique<ToolPath>(PATH_BRUSH, StrokePaint(i));
        stroke->id = "s" + std::to_string(i);
        stroke->path = StrokePath(i);
        stroke->widths.assign(kPoints, 4.0f);
        page->AddToolPath(std::move(stroke), true, false);
      }
      page->RepaintAll(true);
      page->SwapBuffer(0);
    });
  }
  ~Board() {
    harness.OnMain(id, [&](WBInstanceTestPeer&) { page.reset(); });
  }
  BoardHarness harness;
  PP_Instance id = 0;
  std::shared_ptr<WBPage> page;
};

Board& TheBoard() {
  static Board* board = new Board();
  return *board;
}

void BM_RepaintAll(benchmark::State& state) {
  Board& board = TheBoard();
  for (auto _ : state) {
    board.harness.OnMain(
        board.id, [&](WBInstanceTestPeer&) { board.page->RepaintAll(true); });
  }
  state.counters["strokes"] = kStrokes;
}
BENCHMARK(BM_RepaintAll)->Unit(benchmark::kMillisecond);

void BM_PlainPolylines(benchmark::State& state) {
  SkBitmap bitmap;
  bitmap.allocPixels(SkImageInfo::Make(kWidth, kHeight, kBGRA_8888_SkColorType,
                                       kOpaque_SkAlphaType));
  SkCanvas canvas(bitmap);
  std::vector<SkPath> paths;
  std::vector<SkPaint> paints;
  for (int i = 0; i < kStrokes; ++i) {
    paths.push_back(StrokePath(i));
    paints.push_back(StrokePaint(i));
  }
  for (auto _ : state) {
    canvas.drawColor(WBPage::kBackgroundColor, SkBlendMode::kSrc);
    for (int i = 0; i < kStrokes; ++i)
      canvas.drawPath(paths[i], paints[i]);
  }
  state.counters["strokes"] = kStrokes;
}
BENCHMARK(BM_PlainPolylines)->Unit(benchmark::kMillisecond);

// What RepaintAll cannot go below while it draws the same pixels: the
// stroke builder's segments of the same strokes (one round-capped quad and
// line each, at its own width), built once, drawn straight on a canvas.
void BM_BrushSegmentsStraight(benchmark::State& state) {
  SkBitmap bitmap;
  bitmap.allocPixels(SkImageInfo::Make(kWidth, kHeight, kBGRA_8888_SkColorType,
                                       kOpaque_SkAlphaType));
  SkCanvas canvas(bitmap);
  std::vector<std::unique_ptr<BrushObject>> builders;
  size_t segments = 0;
  for (int i = 0; i < kStrokes; ++i) {
    builders.push_back(WBPage::PathToBrushObject(
        StrokePath(i), std::vector<float>(kPoints, 4.0f), StrokePaint(i), 1));
    segments += builders.back()->segments().size();
  }
  for (auto _ : state) {
    canvas.drawColor(WBPage::kBackgroundColor, SkBlendMode::kSrc);
    for (const auto& builder : builders) {
      SkPaint paint = builder->paint();
      for (const auto& segment : builder->segments()) {
        paint.setStrokeWidth(segment.width);
        canvas.drawPath(segment.path, paint);
      }
    }
  }
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_BrushSegmentsStraight)->Unit(benchmark::kMillisecond);

void BM_GetBitMap(benchmark::State& state) {
  Board& board = TheBoard();
  SkBitmap out;
  std::vector<char> buffer;
  bool a = false, b = false;
  for (auto _ : state) {
    board.page->GetBitMap(out, buffer, a, b, true);
    benchmark::DoNotOptimize(out.getPixels());
  }
  if (out.width() != kWidth)
    state.SkipWithError("no frame");
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_GetBitMap)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const SkBitmap& page = TheBoard().page->GetPageBitmap();
  std::vector<char> buffer(page.computeByteSize());
  for (auto _ : state) {
    memcpy(buffer.data(), page.getPixels(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_PeakResident(benchmark::State& state) {
  using board_testing::Message;
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const lorvan::TempDir folder("board_page_bench");
  if (folder.path().empty()) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string user = "bench" + std::to_string(getpid());
  long peak_kb = 0;
  for (auto _ : state) {
    nlohmann::json steps = nlohmann::json::array(
        {{{"cmd", "create"}, {"attrs", nlohmann::json::array()}},
         Message("initInstance",
                 board_testing::InitParams(width, height, "bench", user)),
         {{"cmd", "view"}, {"rect", {0, 0, width, height}}, {"scale", 1}},
         Message("newPage", {{"docId", 1}, {"page", 0}}),
         Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
    board_testing::AddStroke(steps, 100, 250, 100);
    steps.push_back({{"cmd", "waitFrame"}});
    steps.push_back({{"cmd", "destroy"}});
    board_testing::ScriptRun run = board_testing::RunBoardScript(
        steps, folder.path(), LORVAN_BOARD_PLUGIN, LORVAN_PEPPER_HOST);
    if (run.exit_status != 0)
      state.SkipWithError("the board's run failed");
    peak_kb = run.peak_kb;
  }
  std::filesystem::remove("/tmp/" + user + "Mp");
  std::filesystem::remove("/tmp/" + user + "Mx");
  const double page_mib = static_cast<double>(width) * height * 4 / 1048576.0;
  state.counters["peak_MiB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["page_MiB"] = page_mib;
  state.counters["pages"] = static_cast<double>(peak_kb) / 1024.0 / page_mib;
}
BENCHMARK(BM_PeakResident)
    ->Args({1920, 1080})
    ->Args({4096, 4096})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
