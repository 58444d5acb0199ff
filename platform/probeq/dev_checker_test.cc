/*
 * Runs the device checker against a fixture list of devices instead of the machine's. OnResult is
 * called on the checker's thread and copies each report into a Results, whose lock and condition
 * variable let the test thread wait for it. The tests cover order, status and thread of the
 * reports, empty lists and long names, and freeing a checker with checks still queued.
 */
#include "platform/probeq/dev_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/probeq/probeq_testing.h"
#include "platform/strova/testing/fixture_av_devices.h"

namespace {

// Written by the checker's thread and read by the test's, so lock guards both vectors while a
// checker is alive. It must outlive the checker that was given its address.
struct Results {
  std::mutex lock;
  std::condition_variable changed;
  // One per check: its type, then each device's name and status.
  std::vector<std::pair<int, std::vector<std::pair<std::string, int>>>> seen;
  // Grows together with seen, one id for each callback.
  std::vector<std::thread::id> threads;
};

void OnResult(void* context,
              dev_checker::CheckType type,
              dev_checker::DevNameResult* results,
              int count) {
  auto* r = static_cast<Results*>(context);
  std::lock_guard<std::mutex> hold(r->lock);
  // Holds the checker to passing null exactly when there are no devices.
  EXPECT_EQ(results == nullptr, count == 0);
  std::vector<std::pair<std::string, int>> devices;
  for (int i = 0; i < count; ++i) {
    const dev_checker::DevNameResult& result = results[i];
    // Bounded by the array size, because the record allows a name that fills all 512 bytes with no
    // zero. The copy is needed as the records are not kept after the callback.
    devices.emplace_back(
        std::string(result.name, strnlen(result.name, sizeof(result.name))),
        result.status);
  }
  r->seen.emplace_back(type, std::move(devices));
  r->threads.push_back(std::this_thread::get_id());
  r->changed.notify_all();
}

class DevCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override { probeq_testing::SetDeviceSource(&devices_); }
  // Gives the machine's devices back before devices_ is destroyed, so the source is not left
  // pointing at a dead fixture.
  void TearDown() override { probeq_testing::SetDeviceSource(nullptr); }

  // Runs the three checks on one checker and waits for their results.
  void CheckAll(Results& results) {
    auto* checker =
        dev_checker::DevCheckerInterface::CreateDevChecker(OnResult, &results);
    checker->StartMicCheck();
    checker->StartSpeakerCheck();
    checker->StartCameraCheck();
    {
      std::unique_lock<std::mutex> hold(results.lock);
      // The condition is the number of reports, so results that arrive before the wait starts
      // count too. The 30 seconds only bound a hang.
      ASSERT_TRUE(results.changed.wait_for(hold, std::chrono::seconds(30), [&] {
        return results.seen.size() == 3;
      }));
    }
    dev_checker::DevCheckerInterface::FreeDevChecker(checker);
    EXPECT_EQ(checker, nullptr);
  }

  strova_testing::FixtureAvDevices devices_;
};

using Devices = std::vector<std::pair<std::string, int>>;

TEST_F(DevCheckerTest,
       ChecksAnswerEveryListedDeviceInOrderOnTheCheckersThread) {
  Results results;
  CheckAll(results);
  // Read without the lock: CheckAll has freed the checker, which joined its thread, so nothing
  // writes any more.
  ASSERT_EQ(results.seen.size(), 3u);
  EXPECT_EQ(results.seen[0].first, dev_checker::kCheckMic);
  EXPECT_EQ(results.seen[0].second, (Devices{{"Onboard: Analog In", 0},
                                             {"USB Headset: Mic \"B\"", 1}}));
  EXPECT_EQ(results.seen[1].first, dev_checker::kCheckSpeaker);
  EXPECT_EQ(results.seen[1].second, (Devices{{"Onboard: Analog Out", 0}}));
  EXPECT_EQ(results.seen[2].first, dev_checker::kCheckCamera);
  EXPECT_EQ(results.seen[2].second,
            (Devices{{"Built-in Camera", 1}, {"USB Camera", 0}}));
  EXPECT_NE(results.threads[0], std::this_thread::get_id());
}

TEST_F(DevCheckerTest, NoDevicesAnswerEmptyResultsAndLongNamesAreCut) {
  devices_.microphones = {{"hw:0,0", std::string(600, 'm')}};
  devices_.speakers.clear();
  devices_.cameras.clear();
  Results results;
  CheckAll(results);
  ASSERT_EQ(results.seen.size(), 3u);
  // The name keeps its terminating zero inside the 512 bytes.
  EXPECT_EQ(results.seen[0].second, (Devices{{std::string(511, 'm'), 0}}));
  // A check that finds no devices still reports, so three entries arrive here as well.
  EXPECT_EQ(results.seen[1].second, Devices{});
  EXPECT_EQ(results.seen[2].second, Devices{});
}

TEST_F(DevCheckerTest, NoCallbackArrivesAfterFree) {
  Results results;
  // The free races with two queued checks, so the rounds can stop the worker at different points.
  for (int round = 0; round < 20; ++round) {
    auto* checker =
        dev_checker::DevCheckerInterface::CreateDevChecker(OnResult, &results);
    checker->StartMicCheck();
    checker->StartCameraCheck();
    dev_checker::DevCheckerInterface::FreeDevChecker(checker);
    std::lock_guard<std::mutex> hold(results.lock);
    size_t after_free = results.seen.size();
    results.seen.clear();
    // Zero, one or two reports are all right, depending on how far the worker got. A callback
    // running late could land in the following round and push its count above 2.
    EXPECT_LE(after_free, 2u);
  }
}

}  // namespace
