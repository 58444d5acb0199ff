// player_bench's three measurements, each printing its figures beside
// the references taken in the same run.
#ifndef LORVAN_BENCH_PLAYER_PLAYER_BENCH_CASES_H_
#define LORVAN_BENCH_PLAYER_PLAYER_BENCH_CASES_H_

#include <string>

#include "bench/player/player_bench_host.h"

namespace player_bench {

struct Options {
  int runs = 7;
  double cpu_rate = 1.0;
  int cpu_w = 960, cpu_h = 540;
  std::string cpu_gpu;    // the one "gpu" choice to time, empty: both
  std::string drift_gpu;  // "gpu" for the drift runs, empty: none
  bool verbose = false;
  int rss_rounds = 0;  // rounds of the memory run, 0: none
};

// Time to first frame against a minimal libav loop and ffplay.
void TimeToFirstFrame(Bench* bench, const std::string& clip, const Options& o);
// CPU per decoded media second against `ffmpeg -i clip -f null -` and
// against ffmpeg decoding and scaling to the view's size and BGRA.
void CpuPerMediaSecond(Bench* bench, const std::string& clip, const Options& o);
// A/V drift: flash presentation against beep onset in the captured audio,
// at rates 1.0 and 2.0, against the file's own offset.
void Drift(Bench* bench, const std::string& clip, const Options& o);
// Resident memory after each round of eight players made, played for a
// second and destroyed together: a long session's memory.
void Memory(Bench* bench, const std::string& clip, const Options& o);

}  // namespace player_bench

#endif  // LORVAN_BENCH_PLAYER_PLAYER_BENCH_CASES_H_
