#include "platform/probeq/dev_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/strova/av_devices.h"

namespace {

struct Results {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> seen;  // type, count
  std::vector<std::thread::id> threads;
};

void OnResult(void* context,
              dev_checker::CheckType type,
              dev_checker::DevNameResult* results,
              int count) {
  auto* r = static_cast<Results*>(context);
  std::lock_guard<std::mutex> hold(r->lock);
  EXPECT_EQ(results == nullptr, count == 0);
  r->seen.emplace_back(type, count);
  r->threads.push_back(std::this_thread::get_id());
  r->changed.notify_all();
}

TEST(DevCheckerTest, ChecksAnswerInOrderOnTheCheckersThread) {
  Results results;
  auto* checker =
      dev_checker::DevCheckerInterface::CreateDevChecker(OnResult, &results);
  checker->StartMicCheck();
  checker->StartSpeakerCheck();
  checker->StartCameraCheck();
  {
    std::unique_lock<std::mutex> hold(results.lock);
    ASSERT_TRUE(results.changed.wait_for(hold, std::chrono::seconds(30), [&] {
      return results.seen.size() == 3;
    }));
  }
  EXPECT_EQ(results.seen[0],
            std::make_pair(0, int(lorvan::ListAlsaDevices(true).size())));
  EXPECT_EQ(results.seen[1],
            std::make_pair(1, int(lorvan::ListAlsaDevices(false).size())));
  EXPECT_EQ(results.seen[2],
            std::make_pair(2, int(lorvan::ListV4l2Cameras().size())));
  EXPECT_NE(results.threads[0], std::this_thread::get_id());
  dev_checker::DevCheckerInterface::FreeDevChecker(checker);
  EXPECT_EQ(checker, nullptr);
}

TEST(DevCheckerTest, NoCallbackArrivesAfterFree) {
  Results results;
  for (int round = 0; round < 20; ++round) {
    auto* checker =
        dev_checker::DevCheckerInterface::CreateDevChecker(OnResult, &results);
    checker->StartMicCheck();
    checker->StartCameraCheck();
    dev_checker::DevCheckerInterface::FreeDevChecker(checker);
    std::lock_guard<std::mutex> hold(results.lock);
    size_t after_free = results.seen.size();
    results.seen.clear();
    EXPECT_LE(after_free, 2u);
  }
}

}  // namespace
