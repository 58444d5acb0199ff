// The arithmetic of the performance monitor, apart from its thread so that
// tests can feed it sample windows.
#ifndef LORVAN_LIBVQE_PERFORMANCE_MONITOR_H_
#define LORVAN_LIBVQE_PERFORMANCE_MONITOR_H_

#include <cstdint>
#include <vector>

#include "libvqe/system_info.h"

namespace vqe_perf {

constexpr uint32_t kWindow = 10;         // samples per verdict
constexpr uint32_t kWarnThreshold = 95;  // percent

// Busy share of the ticks between two samples, percent, rounded half away
// from zero. Counter wrap-around is taken care of; when no tick passed the
// load is `previous`.
uint32_t CpuLoadPercent(const cpusample& last,
                        const cpusample& now,
                        uint32_t previous);
// used × 100 / total (the product in 32 bits), rounded; `previous` when
// total is 0.
uint32_t MemoryLoadPercent(uint32_t used_mb,
                           uint32_t total_mb,
                           uint32_t previous);
// Rounded mean; 0 for no samples.
uint32_t AverageLoad(const std::vector<uint32_t>& loads);
// "CPU and MEMORY", "CPU", "MEMORY" or null (no warning).
const char* Verdict(uint32_t cpu_average,
                    uint32_t memory_usage,
                    uint32_t threshold = kWarnThreshold);

// One monitor's state across cycles.
class LoadWindow {
 public:
  struct Cycle {
    bool has_cpu_load = false;  // a load was produced this cycle
    uint32_t cpu_load = 0;
    const char* warning = nullptr;  // end of a window with a verdict
  };
  // `sample` is this cycle's reading (all zero when it failed: the cycle is
  // skipped); `memory_usage` the memory load of this cycle.
  Cycle Step(const cpusample& sample, uint32_t memory_usage);

  const cpusample& last() const { return last_; }
  const std::vector<uint32_t>& samples() const { return samples_; }

 private:
  cpusample last_ = {};
  uint32_t last_load_ = 0;
  std::vector<uint32_t> samples_;
};

}  // namespace vqe_perf

#endif  // LORVAN_LIBVQE_PERFORMANCE_MONITOR_H_
