// An injectable clock, so code whose behaviour depends on time can be tested
// without sleeping.
#ifndef LORVAN_BASE_CLOCK_H_
#define LORVAN_BASE_CLOCK_H_

#include <cstdint>

namespace lorvan {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds (arbitrary origin).
  virtual int64_t NowTicksMs() const = 0;
  // Monotonic microseconds, same origin as NowTicksMs.
  virtual int64_t NowTicksUs() const { return NowTicksMs() * 1000; }
  // Wall-clock milliseconds since 1970-01-01 UTC.
  virtual int64_t NowUnixMs() const = 0;

  // The process-wide clock: the real one unless a test set another.
  static Clock* Get();
  // Replaces the process-wide clock (null restores the real one). Not owned.
  static void SetForTesting(Clock* clock);
};

// A clock that moves only when told to.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t ticks_ms = 1000, int64_t unix_ms = 1700000000000)
      : ticks_us_(ticks_ms * 1000), unix_us_(unix_ms * 1000) {}
  int64_t NowTicksMs() const override { return ticks_us_ / 1000; }
  int64_t NowTicksUs() const override { return ticks_us_; }
  int64_t NowUnixMs() const override { return unix_us_ / 1000; }
  void Advance(int64_t ms) { AdvanceUs(ms * 1000); }
  void AdvanceUs(int64_t us) {
    ticks_us_ += us;
    unix_us_ += us;
  }
  void SetUnixMs(int64_t ms) { unix_us_ = ms * 1000; }

 private:
  int64_t ticks_us_;
  int64_t unix_us_;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_CLOCK_H_
