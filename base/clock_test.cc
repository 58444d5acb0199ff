/*
 * Checks the real clock against loose bounds and the fake one against exact values, including that
 * an installed fake is what Clock::Get answers until it is removed.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace lorvan {
namespace {

TEST(Clock, RealClockIsPlausibleAndMonotonic) {
  Clock* c = Clock::Get();
  int64_t a = c->NowTicksMs();
  int64_t b = c->NowTicksMs();
  EXPECT_LE(a, b);
  // Later than 2020-01-01 and earlier than 2200.
  EXPECT_GT(c->NowUnixMs(), 1577836800000);
  EXPECT_LT(c->NowUnixMs(), 7258118400000);
}

TEST(Clock, FakeClockIsInjectedAndRemoved) {
  Clock* real = Clock::Get();
  FakeClock fake(50, 1000);
  Clock::SetForTesting(&fake);
  EXPECT_EQ(Clock::Get(), &fake);
  fake.Advance(25);
  EXPECT_EQ(Clock::Get()->NowTicksMs(), 75);
  EXPECT_EQ(Clock::Get()->NowUnixMs(), 1025);
  fake.SetUnixMs(5);  // wall clock set back; ticks keep going
  EXPECT_EQ(Clock::Get()->NowUnixMs(), 5);
  EXPECT_EQ(Clock::Get()->NowTicksMs(), 75);
  // Must come before `fake` goes out of scope, as the global pointer does not own it.
  Clock::SetForTesting(nullptr);
  EXPECT_EQ(Clock::Get(), real);
}

TEST(Clock, MicrosecondTicksShareTheMillisecondOrigin) {
  Clock* c = Clock::Get();
  int64_t ms = c->NowTicksMs();
  int64_t us = c->NowTicksUs();
  // Milliseconds were read first, so the microsecond reading can only be equal or later; up to a
  // second between the two reads is tolerated.
  EXPECT_GE(us / 1000, ms);
  EXPECT_LE(us / 1000 - ms, 1000);

  FakeClock fake(50, 1000);
  EXPECT_EQ(fake.NowTicksUs(), 50000);
  fake.AdvanceUs(1);  // below a millisecond: only the µs ticks move
  EXPECT_EQ(fake.NowTicksUs(), 50001);
  EXPECT_EQ(fake.NowTicksMs(), 50);
  fake.Advance(2);
  EXPECT_EQ(fake.NowTicksUs(), 52001);
  // 1,000,000 + 1 + 2,000 µs is 1,002,001, which divides down to 1002 ms.
  EXPECT_EQ(fake.NowUnixMs(), 1002);
}

}  // namespace
}  // namespace lorvan
