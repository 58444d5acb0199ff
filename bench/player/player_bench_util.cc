/*
 * Times child processes and reduces samples to single figures. RunChild spawns a command, reaps it
 * with wait4 and turns its rusage into seconds through CpuSeconds, which SelfCpuSeconds shares;
 * Ffmpeg keeps only the success flag.
 */
#include "bench/player/player_bench_util.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>

#include "base/spawn.h"

namespace player_bench {

namespace {

double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Only differences between calls mean anything: the steady clock's epoch is unspecified.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             Clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> v) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  // An even count averages the middle two: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The sign survives: {3, -7, 5} gives -7; of equal magnitudes the first stays.
double WorstAbs(const std::vector<double>& v) {
  double worst = 0;
  for (double d : v)
    worst = std::abs(d) > std::abs(worst) ? d : worst;
  return v.empty() ? NAN : worst;
}

double SelfCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

ChildResult RunChild(const std::vector<std::string>& argv) {
  lorvan::SpawnOptions options;
  for (int fd = 0; fd <= 2; ++fd)
    options.fds.push_back({fd, lorvan::kSpawnDevNull});
  ChildResult result;
  auto start = Clock::now();
  lorvan::SpawnResult child = lorvan::Spawn(argv, options);
  if (!child.started)
    return result;
  // Reaped here rather than by Spawn: the child's rusage is the figure.
  int status = 0;
  rusage usage{};
  if (wait4(child.pid, &status, 0, &usage) != child.pid)
    return result;
  result.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpu_s = CpuSeconds(usage);
  // A child killed by a signal or exiting non-zero leaves ok false, yet both times are filled in.
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

bool Ffmpeg(const std::vector<std::string>& args) {
  // With -y an existing output file is overwritten without a prompt.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel",
                                   "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv).ok;
}

}  // namespace player_bench
