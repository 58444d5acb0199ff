#include "platform/cef/runtime/cef_task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure closure)
      : closure_(std::move(closure)) {}
  void Execute() override {
    if (closure_) {
      base::OnceClosure closure = std::move(closure_);
      closure_ = nullptr;
      closure();
    }
  }

 private:
  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

struct PendingTask {
  Clock::time_point due;
  uint64_t sequence;
  CefRefPtr<CefTask> task;
};

struct LaterFirst {
  bool operator()(const PendingTask& a, const PendingTask& b) const {
    if (a.due != b.due)
      return a.due > b.due;
    return a.sequence > b.sequence;
  }
};

// One named thread's queue. Tasks are released outside the lock, since a
// task's destructor may post again.
class TaskQueue {
 public:
  bool Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_)
      return false;
    open_ = true;
    quit_ = false;
    return true;
  }

  // Closes the queue and hands back what was queued.
  std::vector<CefRefPtr<CefTask>> Close() {
    std::vector<CefRefPtr<CefTask>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = false;
      quit_ = true;
      while (!queue_.empty()) {
        dropped.push_back(queue_.top().task);
        queue_.pop();
      }
    }
    wake_.notify_all();
    return dropped;
  }

  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

  bool Post(CefRefPtr<CefTask> task, int64_t delay_ms) {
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
    wake_.notify_all();
    return true;
  }

  // Runs tasks until Quit or Close. With quit_on_request false only Close
  // ends it (the IO and FILE loops).
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++running_;
    while (!quit_) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      Clock::time_point due = queue_.top().due;
      if (due > Clock::now()) {
        wake_.wait_until(lock, due);
        continue;
      }
      CefRefPtr<CefTask> task = queue_.top().task;
      queue_.pop();
      lock.unlock();
      task->Execute();
      task = nullptr;
      lock.lock();
    }
    quit_ = !open_;
    --running_;
  }

  void Quit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_ == 0)
        return;
      quit_ = true;
    }
    wake_.notify_all();
  }

  // Runs the tasks due now that were queued before the call. Answers the
  // delay of the next queued task in ms, or -1 when the queue is empty.
  int64_t RunDue() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t limit = next_sequence_;
    const Clock::time_point now = Clock::now();
    std::vector<PendingTask> later;
    while (!queue_.empty()) {
      const PendingTask& top = queue_.top();
      if (top.due > now)
        break;
      if (top.sequence >= limit) {
        later.push_back(top);
        queue_.pop();
        continue;
      }
      CefRefPtr<CefTask> task = top.task;
      queue_.pop();
      lock.unlock();
      task->Execute();
      task = nullptr;
      lock.lock();
    }
    for (PendingTask& p : later)
      queue_.push(std::move(p));
    if (queue_.empty())
      return -1;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    queue_.top().due - Clock::now())
                    .count();
    return wait < 0 ? 0 : wait;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<PendingTask, std::vector<PendingTask>, LaterFirst> queue_;
  uint64_t next_sequence_ = 0;
  bool open_ = false;
  bool quit_ = false;
  int running_ = 0;
};

struct Runtime {
  TaskQueue queues[3];
  std::mutex state_mutex;
  std::thread io_thread;
  std::thread file_thread;
  std::atomic<std::thread::id> ui_id{std::this_thread::get_id()};
  std::atomic<std::thread::id> io_id{};
  std::atomic<std::thread::id> file_id{};
  std::mutex hook_mutex;
  std::function<void(int64_t)> hook;
};

Runtime& GetRuntime() {
  // Never destroyed: threads may post while the process exits.
  static Runtime* runtime = new Runtime;
  return *runtime;
}

// Records the main thread while static initialisers run.
const bool g_main_recorded = [] {
  GetRuntime();
  return true;
}();

TaskQueue* QueueFor(CefThreadId id) {
  if (id < TID_UI || id > TID_IO)
    return nullptr;
  return &GetRuntime().queues[id];
}

void NotifyUiScheduled(int64_t delay_ms) {
  Runtime& rt = GetRuntime();
  std::function<void(int64_t)> hook;
  {
    std::lock_guard<std::mutex> lock(rt.hook_mutex);
    hook = rt.hook;
  }
  if (hook)
    hook(delay_ms < 0 ? 0 : delay_ms);
}

class TaskRunnerImpl : public CefTaskRunner {
 public:
  explicit TaskRunnerImpl(CefThreadId id) : id_(id) {}
  bool IsSame(CefRefPtr<CefTaskRunner> that) override {
    return that && that->BelongsToThread(id_);
  }
  bool BelongsToCurrentThread() override { return CefCurrentlyOn(id_); }
  bool BelongsToThread(CefThreadId thread_id) override {
    return thread_id == id_;
  }
  bool PostTask(CefRefPtr<CefTask> task) override {
    return CefPostTask(id_, task);
  }
  bool PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms) override {
    return CefPostDelayedTask(id_, task, delay_ms);
  }

 private:
  const CefThreadId id_;
  IMPLEMENT_REFCOUNTING(TaskRunnerImpl);
};

}  // namespace

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() {
  for (CefThreadId id : {TID_UI, TID_FILE, TID_IO}) {
    if (CefCurrentlyOn(id))
      return new TaskRunnerImpl(id);
  }
  return nullptr;
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId thread_id) {
  if (!QueueFor(thread_id))
    return nullptr;
  return new TaskRunnerImpl(thread_id);
}

bool CefCurrentlyOn(CefThreadId thread_id) {
  Runtime& rt = GetRuntime();
  const std::thread::id self = std::this_thread::get_id();
  switch (thread_id) {
    case TID_UI:
      return rt.ui_id.load() == self;
    case TID_IO:
      return rt.io_id.load() == self;
    case TID_FILE:
      return rt.file_id.load() == self;
  }
  return false;
}

bool CefPostDelayedTask(CefThreadId thread_id,
                        CefRefPtr<CefTask> task,
                        int64_t delay_ms) {
  TaskQueue* queue = QueueFor(thread_id);
  if (!queue || !queue->Post(std::move(task), delay_ms))
    return false;
  if (thread_id == TID_UI)
    NotifyUiScheduled(delay_ms);
  return true;
}

bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(thread_id, std::move(task), 0);
}

bool CefPostTask(CefThreadId thread_id, base::OnceClosure closure) {
  return CefPostDelayedTask(thread_id, CefCreateClosureTask(std::move(closure)),
                            0);
}

bool CefPostDelayedTask(CefThreadId thread_id,
                        base::OnceClosure closure,
                        int64_t delay_ms) {
  return CefPostDelayedTask(thread_id, CefCreateClosureTask(std::move(closure)),
                            delay_ms);
}

CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure) {
  return new ClosureTask(std::move(closure));
}

void CefRunMessageLoop() {
  Runtime& rt = GetRuntime();
  if (!rt.queues[TID_UI].IsOpen())
    return;
  rt.ui_id.store(std::this_thread::get_id());
  rt.queues[TID_UI].Run();
}

void CefQuitMessageLoop() {
  GetRuntime().queues[TID_UI].Quit();
}

void CefDoMessageLoopWork() {
  Runtime& rt = GetRuntime();
  rt.ui_id.store(std::this_thread::get_id());
  int64_t next = rt.queues[TID_UI].RunDue();
  if (next >= 0)
    NotifyUiScheduled(next);
}

namespace cef_runtime {

bool StartThreads() {
  Runtime& rt = GetRuntime();
  std::lock_guard<std::mutex> lock(rt.state_mutex);
  if (!rt.queues[TID_UI].Open())
    return false;
  rt.ui_id.store(std::this_thread::get_id());
  rt.queues[TID_IO].Open();
  rt.queues[TID_FILE].Open();
  rt.io_thread = std::thread([&rt] {
    rt.io_id.store(std::this_thread::get_id());
    rt.queues[TID_IO].Run();
  });
  rt.file_thread = std::thread([&rt] {
    rt.file_id.store(std::this_thread::get_id());
    rt.queues[TID_FILE].Run();
  });
  return true;
}

void StopThreads() {
  Runtime& rt = GetRuntime();
  std::lock_guard<std::mutex> lock(rt.state_mutex);
  std::vector<CefRefPtr<CefTask>> dropped[3];
  for (int id = TID_UI; id <= TID_IO; ++id)
    dropped[id] = rt.queues[id].Close();
  if (rt.io_thread.joinable())
    rt.io_thread.join();
  if (rt.file_thread.joinable())
    rt.file_thread.join();
  rt.io_id.store(std::thread::id());
  rt.file_id.store(std::thread::id());
  // Dropped here, after the queues are closed: their destructors cannot
  // queue anything new.
}

bool ThreadsRunning() {
  return GetRuntime().queues[TID_UI].IsOpen();
}

void SetUiWorkScheduledHook(std::function<void(int64_t delay_ms)> hook) {
  Runtime& rt = GetRuntime();
  std::lock_guard<std::mutex> lock(rt.hook_mutex);
  rt.hook = std::move(hook);
}

}  // namespace cef_runtime
