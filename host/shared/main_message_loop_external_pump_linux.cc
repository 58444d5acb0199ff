// The platform pump: the owner thread waits on its own queue of work
// requests and its one-shot timer, and hands slices to the framework.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "host/shared/main_message_loop_external_pump.h"

namespace client {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDrainPasses = 10;
constexpr auto kDrainSlice = std::chrono::milliseconds(1);
constexpr auto kDrainSleep = std::chrono::milliseconds(50);

class MainMessageLoopExternalPumpLinux : public MainMessageLoopExternalPump {
 public:
  MainMessageLoopExternalPumpLinux() = default;
  ~MainMessageLoopExternalPumpLinux() override { KillTimer(); }

  int Run() override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_)
      HandleOne(&lock, std::nullopt);
    lock.unlock();

    KillTimer();
    for (int pass = 0; pass < kDrainPasses; ++pass) {
      lock.lock();
      HandleOne(&lock, Clock::now() + kDrainSlice);
      lock.unlock();
      CefDoMessageLoopWork();
      std::this_thread::sleep_for(kDrainSleep);
    }
    return 0;
  }

  void Quit() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

  void OnScheduleMessagePumpWork(int64_t delay_ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(static_cast<int32_t>(delay_ms));
    }
    wake_.notify_all();
  }

 protected:
  // The timer lives on the owner thread; Run's wait honours it.
  void SetTimer(int64_t delay_ms) override {
    timer_due_ = Clock::now() + std::chrono::milliseconds(delay_ms);
  }
  void KillTimer() override { timer_due_.reset(); }
  bool IsTimerPending() override { return timer_due_.has_value(); }

 private:
  // Waits (until the given time, or without end) for one work request, the
  // timer's expiry or Quit, and handles it outside the lock.
  void HandleOne(std::unique_lock<std::mutex>* lock,
                 std::optional<Clock::time_point> until) {
    for (;;) {
      if (!requests_.empty()) {
        int32_t delay = requests_.front();
        requests_.pop_front();
        lock->unlock();
        OnScheduleWork(delay);
        lock->lock();
        return;
      }
      if (timer_due_ && *timer_due_ <= Clock::now()) {
        lock->unlock();
        OnTimerTimeout();
        lock->lock();
        return;
      }
      if (stopped_ && !until)
        return;
      std::optional<Clock::time_point> wake_at = until;
      if (timer_due_ && (!wake_at || *timer_due_ < *wake_at))
        wake_at = timer_due_;
      if (wake_at) {
        if (wake_.wait_until(*lock, *wake_at) == std::cv_status::timeout &&
            until && Clock::now() >= *until && requests_.empty() &&
            !(timer_due_ && *timer_due_ <= Clock::now())) {
          return;
        }
      } else {
        wake_.wait(*lock);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int32_t> requests_;
  bool stopped_ = false;
  std::optional<Clock::time_point> timer_due_;
};

}  // namespace

std::unique_ptr<MainMessageLoopExternalPump>
MainMessageLoopExternalPump::Create() {
  return std::make_unique<MainMessageLoopExternalPumpLinux>();
}

}  // namespace client
