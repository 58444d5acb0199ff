// RestorePage of a 10,000-object journal against the floor of that work:
// reading the same file line by line and splitting each line into fields.
// And "switchPage" to a page whose journal holds those objects, on a real
// board of 1920 x 1080 (960 x 540 at ratio 2) under the plug-in host with
// the brush chosen or no tool, as the page sends it: the command, the page
// rebuilt from its journal (the initial memory policy rebuilds it on every
// turn) and painted, until the board's flush completed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/tools/brush_object.h"

namespace {

constexpr int kObjects = 10000;

const std::string& JournalPath() {
  static const std::string path = [] {
    static const lorvan::TempDir dir("journal_bench");
    std::string file = dir.str() + "/1-1";
    std::ofstream out(file);
    for (int i = 0; i < kObjects; ++i) {
      switch (i % 3) {
        case 0:
          out << "0,b" << i << ",1,4278190080,0,3.000000";
          for (int p = 0; p < 20; ++p)
            out << ",3.000000," << p * 1.5 << ".000000," << i % 700
                << ".250000";
          break;
        case 1:
          out << "2,r" << i << ",1,4278190335,1,2.000000,10.000000,"
              << "110.000000,20.000000,80.000000";
          break;
        default:
          out << "3,l" << i << ",1,4278190080,0,2.000000,0.000000,0.000000,"
              << "50.000000,50.000000";
      }
      out << "\n";
    }
    return file;
  }();
  return path;
}

void BM_RestorePage(benchmark::State& state) {
  ToolPathSerialize journal;
  for (auto _ : state) {
    auto page = std::make_shared<FakeJournaledPage>(JournalPath());
    journal.RestorePage(page, false);
    if (page->added.size() != kObjects)
      state.SkipWithError("objects lost");
  }
}
BENCHMARK(BM_RestorePage)->Unit(benchmark::kMillisecond);

void BM_ReadAndSplit(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(JournalPath());
    std::string line;
    size_t fields = 0;
    while (std::getline(in, line))
      fields += StrSplit(line, ",").size();
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond);

// The page's objects as the journal gives them.
ToolPathList PageObjects() {
  std::ifstream in(JournalPath());
  ToolPathListBuilder builder(std::make_shared<FakeJournaledPage>(""));
  std::string line;
  while (std::getline(in, line))
    builder.AddLine(line);
  return builder.Take();
}

// The floor of painting that page on one thread: its objects drawn on one
// 1920 x 1080 canvas as a repaint draws them, every brush stroke as the
// page draws it, each run of segments of one width of the stroke builder
// one path (/1), with the builders made once outside the loop; against
// one stroke call per segment (/2, how the page drew them before), and each
// brush stroke as one polyline of its points at its first width (/0),
// which is not the board's picture, only what drawing it so would cost.
void BM_PagePaintFloor(benchmark::State& state) {
  const int64_t how = state.range(0);
  const ToolPathList objects = PageObjects();
  std::vector<std::unique_ptr<BrushObject>> builders;
  size_t calls = 0;
  for (const ToolPathPtr& object : objects) {
    if (object->type != PATH_BRUSH) {
      ++calls;
      continue;
    }
    builders.push_back(WBPage::PathToBrushObject(
        object->path, object->widths, object->paint, object->widthScale));
    const auto& segments = builders.back()->segments();
    if (how == 2) {
      calls += segments.size();
    } else if (how == 1) {
      for (size_t i = 0; i < segments.size(); ++i)
        calls += i == 0 || segments[i].width != segments[i - 1].width;
    } else {
      ++calls;
    }
  }
  SkBitmap bitmap;
  bitmap.allocPixels(SkImageInfo::Make(1920, 1080, kBGRA_8888_SkColorType,
                                       kOpaque_SkAlphaType));
  SkCanvas canvas(bitmap);
  for (auto _ : state) {
    canvas.drawColor(WBPage::kBackgroundColor, SkBlendMode::kSrc);
    size_t brush = 0;
    for (const ToolPathPtr& object : objects) {
      if (object->type != PATH_BRUSH) {
        canvas.drawPath(object->path, object->paint);
        continue;
      }
      BrushObject& builder = *builders[brush++];
      if (how == 1) {
        WBPage::DrawBrushOn(&canvas, builder, true);
      } else if (how == 2) {
        SkPaint paint = builder.paint();
        for (const BrushObject::Line_Segment& segment : builder.segments()) {
          paint.setStrokeWidth(segment.width);
          canvas.drawPath(segment.path, paint);
        }
      } else {
        SkPaint paint = builder.paint();
        paint.setStrokeWidth(object->widths.empty() ? paint.getStrokeWidth()
                                                    : object->widths[0]);
        canvas.drawPath(object->path, paint);
      }
    }
  }
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_PagePaintFloor)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_SwitchPage(benchmark::State& state) {
  BoardHarness harness;
  const PP_Instance id = harness.Create();
  harness.InitBoard(id, 960, 540, 2.0, "bench", "1");
  // The journal of page (1, 1), where the board keeps it.
  const std::filesystem::path folder =
      harness.data_home() / "vrnd" / "wbfile" / "bench";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(JournalPath(), folder / "1-1");
  harness.Command(id, "newPage", {{"docId", 1}, {"page", 0}});
  harness.Command(id, "newPage", {{"docId", 1}, {"page", 1}});
  if (state.range(0))
    harness.Command(id, "chooseBrush", {{"color", -65536}, {"width", 3}});
  harness.host().Sync();
  size_t objects = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    harness.Command(id, "switchPage", {{"docId", 1}, {"page", 0}});
    harness.host().Sync();
    const Clock::time_point start = Clock::now();
    harness.Command(id, "switchPage", {{"docId", 1}, {"page", 1}});
    harness.host().Sync();  // painted and flushed
    state.SetIterationTime(
        std::chrono::duration<double>(Clock::now() - start).count());
    harness.OnMain(id, [&](WBInstanceTestPeer& p) {
      objects = p.current_page()->GetToolPathSize();
    });
  }
  if (objects != kObjects)
    state.SkipWithError("objects lost");
  state.counters["objects"] = static_cast<double>(objects);
}
// /1 with the brush chosen, /0 without a tool (the page paints itself whole).
BENCHMARK(BM_SwitchPage)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
