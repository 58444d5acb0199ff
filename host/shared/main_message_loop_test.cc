/*
 * Exercises the two kinds of main loop on a running runtime: the standard loop, and the external
 * pump that does framework work in slices. FakePump records requests and timers instead of
 * delivering them, so each pump rule shows as plain values after OnScheduleWork or OnTimerTimeout.
 * The last test drives the platform pump for real, through the runtime's hook and a second thread.
 */
#include "host/shared/main_message_loop.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/shared/main_message_loop_external_pump.h"
#include "host/shared/main_message_loop_std.h"

namespace client {
namespace {

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cef_runtime::StartThreads()); }
  void TearDown() override {
    // The hook goes first, so it no longer points at a pump while the threads are being stopped.
    cef_runtime::SetUiWorkScheduledHook(nullptr);
    cef_runtime::StopThreads();
  }
};

TEST_F(LoopTest, StdLoopRunsPostedClosuresOnTheMainThread) {
  // Constructing a loop registers it as the current one and destroying it clears that, as the
  // checks at both ends show.
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);
  auto loop = std::make_unique<MainMessageLoopStd>();
  ASSERT_EQ(MainMessageLoop::Get(), loop.get());
  EXPECT_EQ(MainMessageLoopExternalPump::Get(), nullptr);
  EXPECT_TRUE(loop->RunsTasksOnCurrentThread());

  bool ran_on_main = false;
  // The closure runs on the main thread inside Run, although another thread posts it; its Quit is
  // what lets Run return.
  std::thread other([&] {
    EXPECT_FALSE(MainMessageLoop::Get()->RunsTasksOnCurrentThread());
    MainMessageLoop::Get()->PostClosure([&] {
      ran_on_main = MainMessageLoop::Get()->RunsTasksOnCurrentThread();
      MainMessageLoop::Get()->Quit();
    });
  });
  EXPECT_EQ(loop->Run(), 0);
  // The thread reaches the loop through Get, so it must end before the loop is destroyed.
  other.join();
  EXPECT_TRUE(ran_on_main);
  loop.reset();
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);
}

// The pump's rules over a fake timer: requests are recorded, not delivered.
class FakePump : public MainMessageLoopExternalPump {
 public:
  using MainMessageLoopExternalPump::kMaxTimerDelay;
  using MainMessageLoopExternalPump::kTimerDelayPlaceholder;
  using MainMessageLoopExternalPump::OnScheduleWork;
  using MainMessageLoopExternalPump::OnTimerTimeout;

  void OnScheduleMessagePumpWork(int64_t delay_ms) override {
    requests.push_back(delay_ms);
  }
  void SetTimer(int64_t delay_ms) override { timer = delay_ms; }
  void KillTimer() override {
    // Only a kill that stops a pending timer counts; a call with no timer leaves kills unchanged.
    if (timer >= 0)
      ++kills;
    timer = -1;
  }
  bool IsTimerPending() override { return timer >= 0; }

  std::vector<int64_t> requests;
  // -1 means no timer; 0 and above is a pending delay in milliseconds.
  int64_t timer = -1;
  int kills = 0;
};

class PumpTest : public LoopTest {
 protected:
  // Counts framework slices: one UI task is due per slice.
  void ArmSliceCounter() {
    // The successor is posted while the current task runs and waits for the next slice, so slices_
    // grows by one per slice.
    CefPostTask(TID_UI, [this] {
      ++slices_;
      ArmSliceCounter();
    });
  }
  FakePump pump_;
  int slices_ = 0;
};

TEST_F(PumpTest, ZeroDelayRunsASliceThenAsksForThePlaceholder) {
  ArmSliceCounter();
  pump_.OnScheduleWork(0);
  EXPECT_EQ(slices_, 1);
  EXPECT_EQ(pump_.requests,
            (std::vector<int64_t>{FakePump::kTimerDelayPlaceholder}));
  EXPECT_EQ(pump_.timer, -1);
  // Delivered, the placeholder becomes a 33 ms timer.
  pump_.OnScheduleWork(FakePump::kTimerDelayPlaceholder);
  EXPECT_EQ(pump_.timer, 33);
  EXPECT_EQ(slices_, 1);
}

TEST_F(PumpTest, PositiveDelaysSetAClampedTimerWithoutWork) {
  ArmSliceCounter();
  // Each pair is a requested delay and the timer it gives: 34 is cut to 33, while 10 passes
  // unchanged. The cases share one pump, so each replaces the timer before it.
  const std::pair<int64_t, int64_t> cases[] = {
      {500, 33}, {10, 10}, {33, 33}, {34, 33}, {1, 1}};
  for (auto [delay, timer] : cases) {
    pump_.OnScheduleWork(delay);
    EXPECT_EQ(pump_.timer, timer) << delay;
  }
  EXPECT_EQ(slices_, 0);
  EXPECT_TRUE(pump_.requests.empty());
  EXPECT_EQ(FakePump::kMaxTimerDelay, 33);
}

TEST_F(PumpTest, PlaceholderKeepsAPendingTimer) {
  pump_.OnScheduleWork(10);
  const int kills = pump_.kills;
  pump_.OnScheduleWork(FakePump::kTimerDelayPlaceholder);
  EXPECT_EQ(pump_.timer, 10);
  EXPECT_EQ(pump_.kills, kills);
  // Any other request replaces the pending timer.
  pump_.OnScheduleWork(20);
  EXPECT_EQ(pump_.timer, 20);
  EXPECT_EQ(pump_.kills, kills + 1);
}

TEST_F(PumpTest, TimerTimeoutCancelsTheTimerAndRunsASlice) {
  ArmSliceCounter();
  pump_.OnScheduleWork(500);
  pump_.OnTimerTimeout();
  EXPECT_EQ(slices_, 1);
  EXPECT_EQ(pump_.timer, -1);
  EXPECT_EQ(pump_.requests,
            (std::vector<int64_t>{FakePump::kTimerDelayPlaceholder}));
}

TEST_F(PumpTest, ReentrantRequestsCauseExactlyOneImmediateFollowUp) {
  int nested = 0;
  // Three work requests arrive from inside one slice.
  for (int i = 0; i < 3; ++i) {
    // A request made inside a running slice does not start another one; it is only remembered.
    CefPostTask(TID_UI, [&] {
      ++nested;
      pump_.OnScheduleWork(0);
    });
  }
  pump_.OnScheduleWork(0);
  EXPECT_EQ(nested, 3);
  ASSERT_FALSE(pump_.requests.empty());
  // The follow-up takes the placeholder's place at the end: three nested requests fold into a
  // single 0.
  EXPECT_EQ(pump_.requests.back(), 0);
  int immediate = 0;
  for (int64_t r : pump_.requests)
    immediate += r == 0;
  EXPECT_EQ(immediate, 1);

  // The follow-up slice is not re-entrant: it ends with the placeholder.
  pump_.requests.clear();
  pump_.OnScheduleWork(0);
  EXPECT_EQ(pump_.requests,
            (std::vector<int64_t>{FakePump::kTimerDelayPlaceholder}));
}

TEST_F(PumpTest, GetAnswersThePumpWhileItExists) {
  EXPECT_EQ(MainMessageLoopExternalPump::Get(), &pump_);
  EXPECT_EQ(MainMessageLoop::Get(), &pump_);
  EXPECT_TRUE(pump_.RunsTasksOnCurrentThread());
}

// The platform pump, fed by the runtime's scheduling hook as the framework
// feeds it.
TEST_F(LoopTest, PlatformPumpServesPostedWorkAndDrainsAfterQuit) {
  std::unique_ptr<MainMessageLoopExternalPump> pump =
      MainMessageLoopExternalPump::Create();
  ASSERT_EQ(MainMessageLoopExternalPump::Get(), pump.get());
  MainMessageLoopExternalPump* raw = pump.get();
  cef_runtime::SetUiWorkScheduledHook(
      [raw](int64_t delay) { raw->OnScheduleMessagePumpWork(delay); });

  int after_quit = 0;
  bool quitting = false;
  // A std::function, so the body can name itself and post itself again every 5 ms. The first call
  // is made before Quit and already counts one.
  std::function<void()> tick = [&] {
    if (quitting)
      ++after_quit;
    CefPostDelayedTask(TID_UI, tick, 5);
  };
  std::thread other([&] {
    raw->PostClosure([&] {
      quitting = true;
      tick();
      raw->Quit();
    });
  });
  EXPECT_EQ(pump->Run(), 0);
  other.join();
  EXPECT_TRUE(quitting);
  // Each of the ten drain passes gives the framework a slice.
  EXPECT_GE(after_quit, 10);
  // The hook holds the raw pointer, so it is removed before the pump is destroyed.
  cef_runtime::SetUiWorkScheduledHook(nullptr);
  pump.reset();
  EXPECT_EQ(MainMessageLoopExternalPump::Get(), nullptr);
}

}  // namespace
}  // namespace client
