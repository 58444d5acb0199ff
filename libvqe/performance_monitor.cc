/*
 * Turns tick and memory readings into load percentages and, once per window, a possible warning
 * text. LoadWindow::Step takes one reading per cycle, compares it with the usable one before,
 * collects the loads and passes their mean to Verdict when the window is full.
 */
#include "libvqe/performance_monitor.h"

#include <cmath>

namespace vqe_perf {
namespace {

bool IsZero(const cpusample& s) {
  return s.systemTicks == 0 && s.userTicks == 0 && s.idleTicks == 0;
}

}  // namespace

uint32_t CpuLoadPercent(const cpusample& last,
                        const cpusample& now,
                        uint32_t previous) {
  // Unsigned subtraction keeps the increase right across a wrap: from 0xFFFFFFF0 to 0x10 gives 32.
  // For {100, 100, 100} to {150, 150, 200}, busy is 100, all is 200 and the load is 50.
  uint32_t busy =
      (now.systemTicks + now.userTicks) - (last.systemTicks + last.userTicks);
  uint32_t all = busy + (now.idleTicks - last.idleTicks);
  if (all == 0)
    return previous;
  return static_cast<uint32_t>(std::lround(busy / (all / 100.0)));
}

uint32_t MemoryLoadPercent(uint32_t used_mb,
                           uint32_t total_mb,
                           uint32_t previous) {
  if (total_mb == 0)
    return previous;
  uint32_t product = used_mb * 100u;
  return static_cast<uint32_t>(
      std::lround(static_cast<double>(product) / total_mb));
}

uint32_t AverageLoad(const std::vector<uint32_t>& loads) {
  if (loads.empty())
    return 0;
  uint64_t sum = 0;
  for (uint32_t load : loads)
    sum += load;
  return static_cast<uint32_t>(
      std::lround(static_cast<double>(sum) / loads.size()));
}

const char* Verdict(uint32_t cpu_average,
                    uint32_t memory_usage,
                    uint32_t threshold) {
  bool cpu = cpu_average >= threshold;
  bool memory = memory_usage >= threshold;
  if (cpu && memory)
    return "CPU and MEMORY";
  if (cpu)
    return "CPU";
  if (memory)
    return "MEMORY";
  return nullptr;
}

LoadWindow::Cycle LoadWindow::Step(const cpusample& sample,
                                   uint32_t memory_usage) {
  Cycle cycle;
  // A failed reading gives zeros; judging a load from it would be noise.
  if (IsZero(sample))
    return cycle;
  // The first usable reading only serves as the base for the next difference.
  if (IsZero(last_)) {
    last_ = sample;
    return cycle;
  }
  last_load_ = CpuLoadPercent(last_, sample, last_load_);
  last_ = sample;
  cycle.has_cpu_load = true;
  cycle.cpu_load = last_load_;
  samples_.push_back(last_load_);
  if (samples_.size() >= kWindow) {
    // The memory figure is the closing cycle's alone; clearing the samples makes windows follow
    // one another without overlap.
    uint32_t average = AverageLoad(samples_);
    samples_.clear();
    cycle.warning = Verdict(average, memory_usage);
  }
  return cycle;
}

}  // namespace vqe_perf
