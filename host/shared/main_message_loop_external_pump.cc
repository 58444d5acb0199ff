/*
 * Decides when the framework gets its next slice of work. A request either runs a slice at once or
 * sets a timer whose expiry runs one, and after each slice DoWork asks for the next, so the cycle
 * keeps itself going. The platform pump supplies the timer and the queue.
 */
#include "host/shared/main_message_loop_external_pump.h"

#include <algorithm>
#include <atomic>

namespace client {

namespace {
std::atomic<MainMessageLoopExternalPump*> g_external_message_pump{nullptr};
}  // namespace

MainMessageLoopExternalPump::MainMessageLoopExternalPump() {
  g_external_message_pump = this;
}

MainMessageLoopExternalPump::~MainMessageLoopExternalPump() {
  g_external_message_pump = nullptr;
}

MainMessageLoopExternalPump* MainMessageLoopExternalPump::Get() {
  return g_external_message_pump;
}

void MainMessageLoopExternalPump::OnScheduleWork(int64_t delay_ms) {
  if (delay_ms == kTimerDelayPlaceholder && IsTimerPending())
    return;
  KillTimer();
  if (delay_ms > 0) {
    // A delay of 10 stays 10, while 100 or the placeholder becomes 33.
    SetTimer(std::min(delay_ms, kMaxTimerDelay));
    return;
  }
  DoWork();
}

void MainMessageLoopExternalPump::OnTimerTimeout() {
  KillTimer();
  DoWork();
}

void MainMessageLoopExternalPump::DoWork() {
  if (PerformMessageLoopWork()) {
    OnScheduleMessagePumpWork(0);
  } else if (!IsTimerPending()) {
    OnScheduleMessagePumpWork(kTimerDelayPlaceholder);
  }
}

bool MainMessageLoopExternalPump::PerformMessageLoopWork() {
  if (is_active_) {
    // The framework called back into the pump from inside a slice.
    reentrancy_detected_ = true;
    // The nested call does no work; the outer slice then returns true and DoWork requests another
    // at once.
    return false;
  }
  reentrancy_detected_ = false;
  is_active_ = true;
  CefDoMessageLoopWork();
  is_active_ = false;
  return reentrancy_detected_;
}

}  // namespace client
