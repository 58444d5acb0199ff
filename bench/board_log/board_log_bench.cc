// What a caller of the board's Log pays, on four threads at once (the main
// thread, the push threads and a snapshot thread log together), beside
// snprintf of the same line into a stack buffer: the floor of any logger
// that formats on the caller's thread. Median of several repetitions.
//
//   build/bench/board_log_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "base/testing/temp_dir.h"
#include "platform/ppapi/plugin_log/file_logger.h"

namespace {

constexpr int kThreads = 4;
constexpr int kIterations = 20000;
constexpr int kRepetitions = 7;

FileLogger* logger = nullptr;

void BM_Log(benchmark::State& state) {
  if (state.thread_index() == 0)
    logger->core().WaitIdle(std::chrono::seconds(60));
  int n = 0;
  for (auto _ : state) {
    logger->Log(4, __FILE__, __LINE__, __FUNCTION__,
                "%d, x:%d, y:%d, userid:%s", state.thread_index(), ++n, 42,
                "student-1234");
  }
}

void BM_Snprintf(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    char stamp[64];
    time_t now = time(nullptr);
    ctime_r(&now, stamp);
    char line[1100];
    int length = std::snprintf(
        line, sizeof(line), "%.24s |%d|%s|%d|%s|%d, x:%d, y:%d, userid:%s\n",
        stamp, 4, "board_log_bench.cc", __LINE__, __FUNCTION__,
        state.thread_index(), ++n, 42, "student-1234");
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(line);
  }
}

BENCHMARK(BM_Log)
    ->Threads(kThreads)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_Snprintf)
    ->Threads(kThreads)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const lorvan::TempDir folder("board_log_bench");
  if (folder.path().empty())
    return 1;
  setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  std::unique_ptr<FileLogger> owned =
      FileLogger::MakeForTesting(FileLogger::kSizeCap);
  logger = owned.get();
  logger->Init("bench");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  owned.reset();
  return 0;
}
