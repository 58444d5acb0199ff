/*
 * Supplies the process-wide clock: steady time for ticks, system time for the wall clock, and an
 * atomic pointer through which a test can put its own clock in place of both.
 */
#include "base/clock.h"

#include <atomic>
#include <chrono>

namespace lorvan {

namespace {

class RealClock : public Clock {
 public:
  int64_t NowTicksMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t NowTicksUs() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t NowUnixMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

RealClock* Real() {
  static RealClock* clock = new RealClock;  // never destroyed: used at exit
  return clock;
}

std::atomic<Clock*> g_override{nullptr};

}  // namespace

Clock* Clock::Get() {
  // Pairs with the release store in SetForTesting: a thread that sees the new pointer also sees
  // the clock object as it was set up before the store.
  Clock* c = g_override.load(std::memory_order_acquire);
  return c ? c : Real();
}

void Clock::SetForTesting(Clock* clock) {
  g_override.store(clock, std::memory_order_release);
}

}  // namespace lorvan
