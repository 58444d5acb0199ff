#include "base/stoppable_thread.h"

#include <utility>

namespace lorvan {

StoppableThread::~StoppableThread() {
  Stop();
}

bool StoppableThread::Start(std::function<void()> body) {
  stop_.store(false);
  if (thread_.joinable())
    return false;
  thread_ = std::thread(std::move(body));
  return true;
}

bool StoppableThread::Stop() {
  if (!thread_.joinable())
    return false;
  {
    // Under the lock, so a body between its check and its wait cannot miss
    // the wake.
    std::lock_guard<std::mutex> hold(wake_lock_);
    stop_.store(true);
  }
  wake_.notify_all();
  thread_.join();
  return true;
}

bool StoppableThread::WaitForStop(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(wake_lock_);
  return wake_.wait_until(hold, std::chrono::steady_clock::now() + bound,
                          [this] { return stop_.load(); });
}

}  // namespace lorvan
