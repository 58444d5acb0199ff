/*
 * Checks the order in which MainLoop runs tasks, what Sync waits for and what destruction does
 * with tasks still queued. The tasks write plain vectors on the loop's thread, and the tests read
 * them only through Invoke or after Sync, which keeps the two threads apart.
 */
#include "ppapi/host/main_loop.h"

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace lorvan::ppapi {
namespace {

TEST(MainLoopTest, RunsByDueTimeThenPostingOrderOnItsThread) {
  MainLoop loop;
  std::vector<int> order;
  std::atomic<bool> on_loop{true};
  auto record = [&](int n) {
    return [&, n] {
      on_loop = on_loop && loop.RunsTasksOnCurrentThread();
      order.push_back(n);
    };
  };
  // Posted from the loop itself, so every due time counts from one moment.
  loop.Invoke([&] {
    loop.PostTask(record(4), 30);
    loop.PostTask(record(2), 10);
    loop.PostTask(record(3), 10);
    loop.PostTask(record(1));
    return 0;
  });
  std::atomic<bool> done{false};
  loop.PostTask([&] { done = true; }, 60);
  while (!done)
    std::this_thread::yield();
  EXPECT_EQ(loop.Invoke([&] { return order; }), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(on_loop);
  EXPECT_FALSE(loop.RunsTasksOnCurrentThread());
}

TEST(MainLoopTest, SyncWaitsForTasksDueAndThosePostedByThem) {
  MainLoop loop;
  std::vector<int> order;
  loop.PostTask([&] {
    order.push_back(1);
    loop.PostTask([&] { order.push_back(2); });
  });
  loop.Sync();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainLoopTest, DestructionDropsTasksNotYetRun) {
  auto witness = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  {
    MainLoop loop;
    loop.PostTask([witness, &ran] { ran = true; }, 60000);
    loop.Sync();
    // One count is the test's own pointer and the other the copy inside the queued task, so the
    // fall to 1 after the block shows that the task was destroyed.
    EXPECT_EQ(witness.use_count(), 2);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(witness.use_count(), 1);
}

}  // namespace
}  // namespace lorvan::ppapi
