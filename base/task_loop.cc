/*
 * Queues tasks in a heap and runs them on the thread that calls Run or RunDue. Posting stamps each
 * task with a due time and a growing sequence number; both runners leave the top entry to RunTop,
 * which gives up the mutex while the task runs, so a task may itself post, quit or close. The
 * mutex guards the heap, the flags and the count of active Runs. Quit, QuitWhenIdle and Close set
 * flags and notify, and Run reads the flags between tasks.
 */
#include "base/task_loop.h"

#include <utility>

namespace lorvan {

bool TaskLoop::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_)
    return false;
  open_ = true;
  quit_ = false;
  return true;
}

std::vector<TaskLoop::Task> TaskLoop::Close() {
  std::vector<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    quit_ = true;
    while (!queue_.empty()) {
      dropped.push_back(std::move(const_cast<Pending&>(queue_.top()).task));
      queue_.pop();
    }
  }
  wake_.notify_all();
  return dropped;
}

bool TaskLoop::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool TaskLoop::PostDelayedTask(Task task, int64_t delay_ms) {
  if (!task)
    return false;
  if (delay_ms < 0)
    delay_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_)
      return false;
    queue_.push({Clock::now() + std::chrono::milliseconds(delay_ms),
                 next_sequence_++, std::move(task)});
  }
  // A waiting Run must look again, as the new task may be due before the one it waits for.
  wake_.notify_all();
  return true;
}

void TaskLoop::RunTop(std::unique_lock<std::mutex>& lock) {
  // The heap's top is const only so its order cannot change; the entry is
  // popped right after its task is taken.
  Task task = std::move(const_cast<Pending&>(queue_.top()).task);
  queue_.pop();
  lock.unlock();
  task();
  task = nullptr;
  lock.lock();
}

void TaskLoop::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++running_;
  while (!quit_) {
    if (queue_.empty()) {
      if (quit_when_idle_)
        break;
      wake_.wait(lock);
      continue;
    }
    // Copied, since the wait gives up the mutex and a post may then move the heap's entries.
    Clock::time_point due = queue_.top().due;
    if (due > Clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    RunTop(lock);
  }
  // A closed loop stays quit; an open one runs again on the next Run (an
  // outer Run, when this one was nested in a task, goes on).
  quit_ = !open_;
  // Cleared even when Quit ended this Run, so an old request cannot end the next one.
  quit_when_idle_ = false;
  --running_;
}

void TaskLoop::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ == 0)
      return;
    quit_ = true;
  }
  wake_.notify_all();
}

void TaskLoop::QuitWhenIdle() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ == 0)
      return;
    quit_when_idle_ = true;
  }
  wake_.notify_all();
}

int64_t TaskLoop::RunDue() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Tasks posted from here on get this number or a higher one, so a task that reposts itself
  // cannot keep the call going.
  const uint64_t limit = next_sequence_;
  const Clock::time_point now = Clock::now();
  std::vector<Pending> later;
  while (!queue_.empty()) {
    const Pending& top = queue_.top();
    if (top.due > now)
      break;
    if (top.sequence >= limit) {
      // Set aside so that an older due task below it is still reached.
      later.push_back(std::move(const_cast<Pending&>(top)));
      queue_.pop();
      continue;
    }
    RunTop(lock);
  }
  for (Pending& p : later)
    queue_.push(std::move(p));
  if (queue_.empty())
    return -1;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                  queue_.top().due - Clock::now())
                  .count();
  return wait < 0 ? 0 : wait;
}

}  // namespace lorvan
