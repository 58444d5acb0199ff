// player_bench's small parts every other part uses: the steady clock, the
// clips' length, medians, CPU time and child processes.
#ifndef LORVAN_BENCH_PLAYER_PLAYER_BENCH_UTIL_H_
#define LORVAN_BENCH_PLAYER_PLAYER_BENCH_UTIL_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace player_bench {

using Clock = std::chrono::steady_clock;

constexpr int kClipSeconds = 60;

int64_t NowMicros();
double Median(std::vector<double> v);
double WorstAbs(const std::vector<double>& v);
double SelfCpuSeconds();

struct ChildResult {
  bool ok = false;
  double wall_s = 0;
  double cpu_s = 0;  // the child's user + system time
};

// Runs `argv` with stdin, stdout and stderr on /dev/null.
ChildResult RunChild(const std::vector<std::string>& argv);

// The ffmpeg command, quiet, with `args`; whether it succeeded.
bool Ffmpeg(const std::vector<std::string>& args);

}  // namespace player_bench

#endif  // LORVAN_BENCH_PLAYER_PLAYER_BENCH_UTIL_H_
