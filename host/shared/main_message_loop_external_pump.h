// The external pump: the host runs the main thread's loop itself and gives
// the framework a slice of work whenever it asks, and at least every 33 ms.
#ifndef LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_EXTERNAL_PUMP_H_
#define LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_EXTERNAL_PUMP_H_

#include <cstdint>
#include <memory>

#include "host/shared/main_message_loop_std.h"

namespace client {

class MainMessageLoopExternalPump : public MainMessageLoopStd {
 public:
  // Creates the platform pump. Main thread only: the creating thread becomes
  // the pump's owner thread.
  static std::unique_ptr<MainMessageLoopExternalPump> Create();
  // The current pump, or null while the standard loop is in use.
  static MainMessageLoopExternalPump* Get();

  ~MainMessageLoopExternalPump() override;

  // Any thread: the framework wants a slice of work after delay_ms. Delivered
  // to the owner thread without waiting, where it reaches OnScheduleWork.
  virtual void OnScheduleMessagePumpWork(int64_t delay_ms) = 0;

 protected:
  // Asks for work later unless a timer is already pending.
  static constexpr int64_t kTimerDelayPlaceholder = 2147483647;
  // Every timer is clamped to this (1000 / 30).
  static constexpr int64_t kMaxTimerDelay = 1000 / 30;

  MainMessageLoopExternalPump();

  // Owner thread only.
  void OnScheduleWork(int64_t delay_ms);
  void OnTimerTimeout();

  // One-shot timer primitives of the platform pump; its expiry must call
  // OnTimerTimeout on the owner thread.
  virtual void SetTimer(int64_t delay_ms) = 0;
  virtual void KillTimer() = 0;
  virtual bool IsTimerPending() = 0;

 private:
  void DoWork();
  // Gives the framework one slice; true when a work request came in during
  // it.
  bool PerformMessageLoopWork();

  // A framework slice is running.
  bool is_active_ = false;
  // A work request arrived while the slice ran.
  bool reentrancy_detected_ = false;
};

}  // namespace client

#endif  // LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_EXTERNAL_PUMP_H_
