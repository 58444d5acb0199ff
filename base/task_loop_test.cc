/*
 * Checks the loop's ordering, its ways of ending and its release of tasks. Most tests post first
 * and then call Run on the test's own thread, so a last task that quits is what lets the test go
 * on. Where the loop has to be waiting or posted to from outside, LoopThread runs it on a second
 * thread, and leaving the scope joins that thread before the results are checked.
 */
#include "base/task_loop.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

// Runs `loop` on a thread of its own for one test.
class LoopThread {
 public:
  explicit LoopThread(TaskLoop& loop) : thread_([&loop] { loop.Run(); }) {}
  // Blocks until Run returns, so the test must quit or close the loop before the scope ends.
  ~LoopThread() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(TaskLoopTest, RunsByDueTimeThenPostingOrder) {
  TaskLoop loop;
  std::vector<std::string> order;
  loop.PostDelayedTask([&] { order.push_back("late"); }, 40);
  loop.PostDelayedTask([&] { order.push_back("mid1"); }, 20);
  loop.PostDelayedTask([&] { order.push_back("mid2"); }, 20);
  loop.PostTask([&] { order.push_back("now1"); });
  loop.PostTask([&] { order.push_back("now2"); });
  // Due after the 40 ms task, so all five names are recorded before the loop ends.
  loop.PostDelayedTask([&] { loop.Quit(); }, 60);
  loop.Run();
  EXPECT_EQ(order,
            (std::vector<std::string>{"now1", "now2", "mid1", "mid2", "late"}));
}

TEST(TaskLoopTest, SameDueTimeRunsFifoFromManyPosts) {
  TaskLoop loop;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i)
    loop.PostTask([&order, i] { order.push_back(i); });
  loop.PostTask([&] { loop.Quit(); });
  loop.Run();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(TaskLoopTest, QuitFromATaskKeepsTheRestForTheNextRun) {
  TaskLoop loop;
  int ran = 0;
  loop.PostTask([&] {
    ++ran;
    loop.Quit();
  });
  loop.PostTask([&] { ++ran; });
  loop.Run();
  EXPECT_EQ(ran, 1);
  // Queued behind the task the first Run left over, which therefore runs before this one quits.
  loop.PostTask([&] { loop.Quit(); });
  loop.Run();
  EXPECT_EQ(ran, 2);
}

TEST(TaskLoopTest, QuitWithoutARunDoesNothing) {
  TaskLoop loop;
  loop.Quit();
  loop.QuitWhenIdle();
  bool ran = false;
  loop.PostTask([&] {
    ran = true;
    loop.Quit();
  });
  loop.Run();
  EXPECT_TRUE(ran);
}

TEST(TaskLoopTest, QuitWhenIdleRunsWhatTasksPostFirst) {
  TaskLoop loop;
  std::vector<int> order;
  loop.PostTask([&] {
    order.push_back(1);
    // Asked from inside a task because the request counts only while a Run is in progress. Two
    // more tasks follow it, each posted by the one before, so the queue is first empty after 3.
    loop.QuitWhenIdle();
    loop.PostTask([&] {
      order.push_back(2);
      loop.PostTask([&] { order.push_back(3); });
    });
  });
  loop.Run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(TaskLoopTest, CloseHandsBackQueuedTasksAndRefusesLaterPosts) {
  TaskLoop loop;
  auto witness = std::make_shared<int>(0);
  bool ran = false;
  loop.PostDelayedTask([witness, &ran] { ran = true; }, 60000);
  loop.PostTask([witness, &ran] { ran = true; });
  std::vector<TaskLoop::Task> dropped = loop.Close();
  EXPECT_EQ(dropped.size(), 2u);
  // One reference is the test's own and one is held by each of the two queued tasks: 1 + 2 = 3.
  // Close has moved them out without releasing them.
  EXPECT_EQ(witness.use_count(), 3);
  dropped.clear();
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_FALSE(loop.PostTask([witness] {}));
  EXPECT_EQ(witness.use_count(), 1);
  loop.Run();  // closed: returns at once
  EXPECT_FALSE(ran);
  EXPECT_FALSE(loop.IsOpen());
  EXPECT_TRUE(loop.Open());
  EXPECT_FALSE(loop.Open());
  EXPECT_TRUE(loop.PostTask([&] { loop.Quit(); }));
  loop.Run();
}

TEST(TaskLoopTest, StartsClosedWhenAsked) {
  TaskLoop loop(/*open=*/false);
  EXPECT_FALSE(loop.IsOpen());
  EXPECT_FALSE(loop.PostTask([] {}));
  EXPECT_TRUE(loop.Open());
}

TEST(TaskLoopTest, CloseEndsARunWaitingOnADelayedTask) {
  TaskLoop loop;
  std::atomic<bool> ran{false};
  std::atomic<bool> started{false};
  loop.PostTask([&] { started = true; });
  loop.PostDelayedTask([&] { ran = true; }, 60000);
  {
    LoopThread thread(loop);
    // Once the flag is set Run has begun, so Close meets a loop in progress and not one yet to
    // start.
    while (!started)
      std::this_thread::yield();
    loop.Close();
  }
  EXPECT_FALSE(ran);
}

TEST(TaskLoopTest, PostFromAnotherThreadWakesTheLoop) {
  TaskLoop loop;
  std::atomic<int> ran{0};
  {
    LoopThread thread(loop);
    std::thread poster([&] {
      for (int i = 0; i < 50; ++i)
        loop.PostTask([&] { ++ran; });
      // Posted by the same thread after the 50 others, so it sorts behind them and the count is
      // complete when the loop quits.
      loop.PostTask([&] { loop.Quit(); });
    });
    poster.join();
  }
  EXPECT_EQ(ran, 50);
}

TEST(TaskLoopTest, TaskIsReleasedOutsideTheLockAfterItRuns) {
  TaskLoop loop;
  // The task's destructor posts again: under the lock this would deadlock.
  struct PostsOnRelease {
    TaskLoop* loop;
    ~PostsOnRelease() {
      loop->PostTask([l = loop] { l->Quit(); });
    }
  };
  auto holder = std::make_shared<PostsOnRelease>(&loop);
  loop.PostTask([holder] {});
  // Leaves the queued task with the last reference, so the destructor runs when the loop releases
  // that task.
  holder.reset();
  loop.Run();
  SUCCEED();
}

TEST(TaskLoopTest, RunDueRunsOnlyWhatIsDueAndQueuedBefore) {
  TaskLoop loop;
  std::vector<std::string> order;
  loop.PostTask([&] {
    order.push_back("a");
    loop.PostTask([&] { order.push_back("posted by a"); });
  });
  loop.PostDelayedTask([&] { order.push_back("later"); }, 60000);
  int64_t next = loop.RunDue();
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  // The task posted by "a" is already due but was left for the next call, hence a delay of 0.
  EXPECT_EQ(next, 0);
  next = loop.RunDue();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "posted by a"}));
  // The 60000 ms task is what remains; the lower bound leaves ten seconds for a slow machine.
  EXPECT_GT(next, 50000);
  loop.Close();
  EXPECT_EQ(loop.RunDue(), -1);
}

}  // namespace
}  // namespace lorvan
