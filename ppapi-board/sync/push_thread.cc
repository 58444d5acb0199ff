#include "ppapi-board/sync/push_thread.h"

#include <utility>

PushThread::~PushThread() {
  Stop();
}

void PushThread::Start(std::function<void()> pass,
                       std::function<void()> finish) {
  exit_.store(false);
  if (thread_.joinable())
    return;
  pass_ = std::move(pass);
  finish_ = std::move(finish);
  thread_ = std::thread(&PushThread::Run, this);
}

bool PushThread::Stop() {
  if (!thread_.joinable())
    return false;
  {
    std::lock_guard<std::mutex> hold(wake_lock_);
    exit_.store(true);
  }
  wake_.notify_all();
  thread_.join();
  return true;
}

void PushThread::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(wake_lock_);
      wake_.wait_until(hold, std::chrono::steady_clock::now() + kPeriod,
                       [this] { return exit_.load(); });
    }
    if (exit_.load()) {
      finish_();
      return;
    }
    pass_();
  }
}
