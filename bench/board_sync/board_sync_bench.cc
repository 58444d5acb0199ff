// GetDataJson of 10,000 queued 50-point brush records against the floor of
// that work: a compact dump of the equal JSON value, built beforehand.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/sync/testing/fake_sync_board.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kPoints = 50;

// The manager is a process-wide singleton that is handed a pointer to this struct's board, so
// TheBoard creates one Board and never deletes it.
struct Board {
  Board() : page(1, 1) {
    manager = DataToolManager::Instance();
    manager->SetWbInstance(&board);
    for (int p = 0; p < kPoints; ++p) {
      SkPoint point{p * 1.7f + 0.1f, p * 0.9f + 300.3f};
      if (p == 0)
        stroke.moveTo(point);
      else
        stroke.lineTo(point);
      // One width per point, cycling through seven values: p = 0 gives 2.0, p = 6 gives 3.5, p = 7
      // is back at 2.0.
      widths.push_back(2.0f + p % 7 * 0.25f);
    }
  }
  // The colours cycle through eight opaque values, so neighbouring records differ: i = 9 gives
  // 0xff000001.
  void Queue() {
    for (int i = 0; i < kRecords; ++i) {
      manager->AddBrushToolContent(PATH_BRUSH, stroke, widths,
                                   0xff000000 | (i % 8), &page, false, "", 1,
                                   1);
    }
  }

  FakeSyncBoard board;
  FakeSyncPage page;
  DataToolManager* manager = nullptr;
  SkPath stroke;
  std::vector<float> widths;
};

Board& TheBoard() {
  static Board* board = new Board;
  return *board;
}

void BM_GetDataJson(benchmark::State& state) {
  Board& board = TheBoard();
  size_t bytes = 0;
  for (auto _ : state) {
    // Every iteration queues its own 10,000 records, with the timer stopped so that only
    // GetDataJson is measured.
    state.PauseTiming();
    board.Queue();
    state.ResumeTiming();
    std::string text = board.manager->GetDataJson();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Uses the last text's size for all iterations, which holds because each one queues the same
  // records.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_GetDataJson)->Unit(benchmark::kMillisecond);

void BM_DumpEqualValue(benchmark::State& state) {
  Board& board = TheBoard();
  // Queues the same records as the other benchmark, then parses their text once, so the loop times
  // only the dump.
  board.Queue();
  const nlohmann::json value =
      nlohmann::json::parse(board.manager->GetDataJson());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Counts the bytes of the dump's own text, whose length can differ from GetDataJson's if numbers
  // are written differently; compare times as well as rates.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_DumpEqualValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
