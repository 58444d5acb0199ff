#include "ppapi/host/main_loop.h"

namespace lorvan::ppapi {

MainLoop::MainLoop() : thread_([this] { Run(); }) {}

MainLoop::~MainLoop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (RunsTasksOnCurrentThread())
      thread_.detach();
    else
      thread_.join();
  }
}

void MainLoop::PostTask(std::function<void()> task, int64_t delay_ms) {
  auto due =
      Clock::now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.emplace(std::make_pair(due, sequence_++), std::move(task));
  }
  cv_.notify_all();
}

bool MainLoop::RunsTasksOnCurrentThread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void MainLoop::Sync() {
  if (RunsTasksOnCurrentThread())
    return;
  // A marker task runs after everything due before it; a second marker also
  // covers tasks that those posted without delay.
  for (int i = 0; i < 2; ++i)
    Invoke([] { return 0; });
}

void MainLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (tasks_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto it = tasks_.begin();
    if (it->first.first > Clock::now()) {
      cv_.wait_until(lock, it->first.first);
      continue;
    }
    std::function<void()> task = std::move(it->second);
    tasks_.erase(it);
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace lorvan::ppapi
