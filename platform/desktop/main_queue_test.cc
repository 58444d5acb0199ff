#include "platform/desktop/main_queue.h"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lorvan::desktop {
namespace {

TEST(MainQueueTest, WorkerRunsBlocksInOrderOffTheCallerAndNeverInline) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto record = [&](int value) {
    std::lock_guard<std::mutex> lock(mutex);
    order.push_back(value);
    threads.push_back(std::this_thread::get_id());
  };
  // The worker waits until everything below is queued: a block posted from
  // a running block goes after whatever was queued by then, so the order
  // checked here holds only when the caller has posted 999 before 1000's
  // block runs.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  PostToMainQueue([open] { open.wait(); });
  for (int i = 0; i < 50; ++i)
    PostToMainQueue([&, i] { record(i); });
  // A block posted from a running block waits for that block to finish.
  PostToMainQueue([&] {
    PostToMainQueue([&] { record(1001); });
    record(1000);
  });
  PostToMainQueue([&] { record(999); });
  gate.set_value();
  ASSERT_TRUE(WaitForMainQueueForTesting());
  ASSERT_TRUE(WaitForMainQueueForTesting());  // the nested block

  std::vector<int> expected;
  for (int i = 0; i < 50; ++i)
    expected.push_back(i);
  expected.insert(expected.end(), {1000, 999, 1001});
  EXPECT_EQ(order, expected);
  for (const auto& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());
  }
}

TEST(MainQueueTest, RegisteredPosterReceivesBlocksUntilUnregistered) {
  std::vector<MainQueueTask> host_queue;
  RegisterMainQueuePoster(
      [&](MainQueueTask task) { host_queue.push_back(std::move(task)); });
  std::vector<int> ran;
  PostToMainQueue([&] { ran.push_back(1); });
  PostToMainQueue([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  ASSERT_EQ(host_queue.size(), 2u);
  for (auto& task : host_queue)
    task();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  RegisterMainQueuePoster(nullptr);
  bool on_worker = false;
  PostToMainQueue([&] { on_worker = true; });
  ASSERT_TRUE(WaitForMainQueueForTesting());
  EXPECT_TRUE(on_worker);
  EXPECT_EQ(host_queue.size(), 2u);
}

TEST(MainQueueTest, SerialWorkerDrainsOnDestruction) {
  std::vector<int> ran;
  {
    SerialWorker worker;
    for (int i = 0; i < 20; ++i)
      worker.Post([&ran, i] { ran.push_back(i); });
  }
  ASSERT_EQ(ran.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(ran[i], i);
}

}  // namespace
}  // namespace lorvan::desktop
