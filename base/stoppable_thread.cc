/*
 * Start hands the body to a std::thread, which Stop or Join must join before another can start. A
 * request stays set until it is cleared, so it counts whether it comes before or during a wait.
 */
#include "base/stoppable_thread.h"

#include <utility>

namespace lorvan {

void StopSignal::Request() {
  {
    // Under the lock, so a body between its check and its wait cannot miss
    // the wake.
    std::lock_guard<std::mutex> hold(wake_lock_);
    stop_.store(true);
  }
  wake_.notify_all();
}

bool StopSignal::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(wake_lock_);
  // The predicate is tested before sleeping and after each wakeup, so a spurious one goes back to
  // waiting for the same deadline.
  return wake_.wait_until(hold, std::chrono::steady_clock::now() + bound,
                          [this] { return stop_.load(); });
}

StoppableThread::~StoppableThread() {
  Stop();
}

bool StoppableThread::Start(std::function<void()> body) {
  if (signal_ == &own_)
    own_.Clear();
  if (thread_.joinable())
    return false;
  thread_ = std::thread(std::move(body));
  return true;
}

bool StoppableThread::Stop() {
  if (!thread_.joinable())
    return false;
  signal_->Request();
  thread_.join();
  return true;
}

bool StoppableThread::Join() {
  // A std::thread that joins itself would deadlock or throw.
  if (!thread_.joinable() || IsRunningOnCurrentThread())
    return false;
  thread_.join();
  return true;
}

}  // namespace lorvan
