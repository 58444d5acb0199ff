/*
 * Checks starting, stopping, joining and restarting with real threads and real time. The bodies
 * report through atomics, which the test thread reads after a join or spins on until the body has
 * reached a certain point. Where a wake is timed, the wait is bounded at 60 seconds and must end
 * within 30, so a lost wake shows up as a failed check and not as a hang.
 */
#include "base/stoppable_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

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
  // Without this the stop could come before the body runs, and no wait would be there to wake.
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
    // Each pass is a wait that ran out after 1 ms and returned false; the test thread stops the
    // loop only after three of them.
    while (!thread.WaitForStop(milliseconds(1)))
      ++passes;
    // A wait that ends by a request does not use it up: the flag still reads as set.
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
  // Stop has joined the thread, so both counts are final here.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  // A stopped thread starts again with the flag cleared.
  std::atomic<bool> flag_at_start{true};
  std::atomic<bool> looked{false};
  ASSERT_TRUE(thread.Start([&] {
    flag_at_start = thread.StopRequested();
    looked = true;
  }));
  // The body must read the flag before the Stop below sets it again, or it could see that later
  // request.
  while (!looked)
    std::this_thread::yield();
  thread.Stop();
  EXPECT_FALSE(flag_at_start);
}

TEST(StoppableThreadTest, DestructionStopsARunningThread) {
  // Declared outside the inner scope because the body writes it while the destructor of `thread`
  // is joining.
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

TEST(StoppableThreadTest, JoinWaitsForTheBodyWithoutAskingItToStop) {
  StoppableThread thread;
  std::atomic<bool> asked{false};
  // Starts as true, so the check below fails unless the body really got a refusal.
  std::atomic<bool> self_join{true};
  std::atomic<bool> ended{false};
  ASSERT_TRUE(thread.Start([&] {
    // Three waits of 5 ms keep the body busy for about 15 ms, in which a Join that asked for a
    // stop would be noticed.
    for (int i = 0; i < 3; ++i)
      asked = asked || thread.WaitForStop(milliseconds(5));
    asked = asked || thread.StopRequested();
    self_join = thread.Join();  // from itself: refused, no deadlock
    ended = true;
  }));
  EXPECT_TRUE(thread.joinable());
  EXPECT_TRUE(thread.Join());
  EXPECT_TRUE(ended);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(self_join);
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(thread.Join());  // joined: nothing left to wait for
  EXPECT_FALSE(thread.Stop());
}

// Threads on one signal: one request, or the Stop of any of them, ends the
// waits of all; the rest are then joined without a stop of their own.
TEST(StoppableThreadTest, ASharedSignalStopsEveryThreadOnIt) {
  for (bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "Stop of one" : "request");
    // Declared before `threads`, so it is destroyed after them, as their destructors may still use
    // it.
    StopSignal signal;
    std::vector<std::unique_ptr<StoppableThread>> threads;
    std::atomic<int> waiting{0};
    std::atomic<int> woke_by_stop{0};
    for (int i = 0; i < 3; ++i) {
      threads.push_back(std::make_unique<StoppableThread>(signal));
      // The body gets the object's own address, which stays valid when push_back moves the
      // unique_ptrs.
      StoppableThread* t = threads.back().get();
      ASSERT_TRUE(t->Start([t, &waiting, &woke_by_stop] {
        ++waiting;
        if (t->WaitForStop(milliseconds(60000)))
          ++woke_by_stop;
      }));
    }
    while (waiting < 3)
      std::this_thread::yield();
    const auto start = steady_clock::now();
    if (by_stop)
      EXPECT_TRUE(threads[1]->Stop());
    else
      signal.Request();
    // In the Stop round threads[1] is already joined and its Join returns false, so the results
    // are not checked.
    for (auto& t : threads)
      t->Join();
    EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
    EXPECT_EQ(woke_by_stop, 3);
    EXPECT_TRUE(signal.requested());
  }
}

TEST(StoppableThreadTest, StartLeavesASharedSignalToItsOwner) {
  StopSignal signal;
  StoppableThread thread(signal);
  signal.Request();
  std::atomic<bool> flag_at_start{false};
  ASSERT_TRUE(thread.Start([&] { flag_at_start = thread.StopRequested(); }));
  thread.Join();
  EXPECT_TRUE(flag_at_start);
  signal.Clear();
  // The flag variable is true from the first run, so false at the end proves that the second body
  // looked.
  ASSERT_TRUE(thread.Start([&] { flag_at_start = thread.StopRequested(); }));
  thread.Join();
  EXPECT_FALSE(flag_at_start);
}

}  // namespace
}  // namespace lorvan
