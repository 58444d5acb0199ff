#include "base/stoppable_thread.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(StoppableThreadTest, StopWakesALongWaitAtOnceAndJoins) {
  StoppableThread thread;
  std::atomic<bool> woke_by_stop{false};
  std::atomic<bool> waiting{false};
  ASSERT_TRUE(thread.Start([&] {
    waiting = true;
    woke_by_stop = thread.WaitForStop(milliseconds(60000));
  }));
  while (!waiting)
    std::this_thread::yield();
  const auto start = steady_clock::now();
  EXPECT_TRUE(thread.Stop());
  EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
  EXPECT_TRUE(woke_by_stop);
  EXPECT_FALSE(thread.Stop());  // joined: nothing left to stop
}

TEST(StoppableThreadTest, WaitWithoutStopEndsAtItsBound) {
  StoppableThread thread;
  std::atomic<int> passes{0};
  std::atomic<bool> stopped_seen{false};
  ASSERT_TRUE(thread.Start([&] {
    while (!thread.WaitForStop(milliseconds(1)))
      ++passes;
    stopped_seen = thread.StopRequested();
  }));
  while (passes < 3)
    std::this_thread::yield();
  thread.Stop();
  EXPECT_TRUE(stopped_seen);
}

TEST(StoppableThreadTest, StartTwiceKeepsTheFirstAndRestartsAfterStop) {
  StoppableThread thread;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  ASSERT_TRUE(thread.Start([&] {
    ++first;
    thread.WaitForStop(milliseconds(60000));
  }));
  EXPECT_FALSE(thread.Start([&] { ++second; }));
  thread.Stop();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // A stopped thread starts again with the flag cleared.
  std::atomic<bool> flag_at_start{true};
  std::atomic<bool> looked{false};
  ASSERT_TRUE(thread.Start([&] {
    flag_at_start = thread.StopRequested();
    looked = true;
  }));
  while (!looked)
    std::this_thread::yield();
  thread.Stop();
  EXPECT_FALSE(flag_at_start);
}

TEST(StoppableThreadTest, DestructionStopsARunningThread) {
  std::atomic<bool> ended{false};
  {
    StoppableThread thread;
    thread.Start([&] {
      thread.WaitForStop(milliseconds(60000));
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace lorvan
