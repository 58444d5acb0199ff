#include "libvqe/performance_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vqe_perf {
namespace {

TEST(PerformanceMonitorTest, CpuLoadPercent) {
  struct Case {
    cpusample last, now;
    uint32_t previous, expected;
  } cases[] = {
      {{100, 100, 100}, {150, 150, 200}, 0, 50},
      {{0, 0, 1}, {1, 1, 1}, 0, 100},       // all busy
      {{10, 10, 10}, {10, 10, 110}, 7, 0},  // all idle
      {{1, 1, 1}, {1, 1, 1}, 42, 42},       // no tick passed: keep the last
      {{0, 0, 0}, {1, 0, 2}, 0, 33},        // 33.3 rounds down
      {{0, 0, 0}, {2, 0, 1}, 0, 67},        // 66.7 rounds up
      {{0, 0, 0}, {1, 0, 1}, 0, 50},
      {{0, 0, 0}, {1, 0, 7}, 0, 13},  // 12.5: half away from zero
      // Counters that wrapped still give the right increase.
      {{0xFFFFFFF0u, 0, 0xFFFFFFF0u}, {0x10, 0, 0x10}, 0, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CpuLoadPercent(c.last, c.now, c.previous), c.expected)
        << c.now.systemTicks << "/" << c.now.idleTicks;
}

TEST(PerformanceMonitorTest, MemoryLoadAndAverage) {
  EXPECT_EQ(MemoryLoadPercent(4096, 8192, 0), 50u);
  EXPECT_EQ(MemoryLoadPercent(1, 3, 0), 33u);
  EXPECT_EQ(MemoryLoadPercent(2, 3, 0), 67u);
  EXPECT_EQ(MemoryLoadPercent(1, 8, 0), 13u);
  EXPECT_EQ(MemoryLoadPercent(5, 0, 9), 9u);
  EXPECT_EQ(AverageLoad({90, 100, 90, 100, 90, 100, 90, 100, 90, 100}), 95u);
  EXPECT_EQ(AverageLoad({94, 95}), 95u);  // 94.5 rounds up
  EXPECT_EQ(AverageLoad({}), 0u);
}

TEST(PerformanceMonitorTest, Verdicts) {
  struct Case {
    uint32_t cpu, memory;
    const char* warning;
  } cases[] = {
      {100, 50, "CPU"},           {96, 96, "CPU and MEMORY"},
      {95, 95, "CPU and MEMORY"}, {94, 94, nullptr},
      {10, 96, "MEMORY"},         {95, 0, "CPU"},
      {0, 100, "MEMORY"},         {0, 0, nullptr},
  };
  for (const Case& c : cases) {
    const char* warning = Verdict(c.cpu, c.memory);
    EXPECT_EQ(std::string(warning ? warning : "<none>"),
              std::string(c.warning ? c.warning : "<none>"))
        << c.cpu << " " << c.memory;
  }
}

// Feeds the window one sample per cycle with the given loads (percent of 100
// ticks per cycle); answers the warnings by cycle number (1-based).
std::vector<std::pair<int, std::string>> Feed(
    const std::vector<int>& loads,  // -1: a failed sample
    uint32_t memory) {
  LoadWindow window;
  cpusample s = {1000, 1000, 1000};
  std::vector<std::pair<int, std::string>> warnings;
  for (size_t i = 0; i < loads.size(); ++i) {
    cpusample reading = {};
    if (loads[i] >= 0) {
      if (i > 0) {
        s.userTicks += loads[i];
        s.idleTicks += 100 - loads[i];
      }
      reading = s;
    }
    LoadWindow::Cycle cycle = window.Step(reading, memory);
    if (cycle.warning)
      warnings.emplace_back(static_cast<int>(i) + 1, cycle.warning);
  }
  return warnings;
}

TEST(PerformanceMonitorTest, WindowsOfTenSamples) {
  using W = std::vector<std::pair<int, std::string>>;
  // The first cycle only takes a sample; the first verdict is in the 11th.
  EXPECT_EQ(Feed(std::vector<int>(31, 100), 50),
            (W{{11, "CPU"}, {21, "CPU"}, {31, "CPU"}}));
  EXPECT_EQ(Feed(std::vector<int>(21, 100), 96),
            (W{{11, "CPU and MEMORY"}, {21, "CPU and MEMORY"}}));
  EXPECT_EQ(Feed(std::vector<int>(31, 94), 94), W{});
  // Memory alone warns once per window, not every second.
  EXPECT_EQ(Feed(std::vector<int>(25, 10), 96),
            (W{{11, "MEMORY"}, {21, "MEMORY"}}));
  std::vector<int> alternating = {0};
  for (int i = 0; i < 10; ++i)
    alternating.push_back(i % 2 ? 100 : 90);
  EXPECT_EQ(Feed(alternating, 0), (W{{11, "CPU"}}));
  // A failed sample is skipped: the window needs one cycle more.
  std::vector<int> with_failure(12, 100);
  with_failure[5] = -1;
  EXPECT_EQ(Feed(with_failure, 0), (W{{12, "CPU"}}));
  // A failed first sample does not count as the first reading.
  std::vector<int> failed_first(12, 100);
  failed_first[0] = -1;
  EXPECT_EQ(Feed(failed_first, 0), (W{{12, "CPU"}}));
}

}  // namespace
}  // namespace vqe_perf
