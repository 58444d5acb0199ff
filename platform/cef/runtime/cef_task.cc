/*
 * Routes tasks to the UI, file and IO threads, with one TaskLoop queue for each. Closures are
 * wrapped in a CefTask, and the posting functions meet in the CefTask overload of
 * CefPostDelayedTask, which queues the task and, for UI, tells the scheduling hook. StartThreads
 * opens the queues and starts the file and IO threads; the UI queue is drained by whichever thread
 * calls CefRunMessageLoop or CefDoMessageLoopWork. StopThreads closes the queues, joins the
 * threads and drops what is left. The state lives in a single Runtime that is never destroyed.
 */
#include "platform/cef/runtime/cef_task.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/task_loop.h"

namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(base::OnceClosure closure)
      : closure_(std::move(closure)) {}
  void Execute() override {
    if (closure_) {
      // Moved out and cleared before the call, so the closure runs at most once, even if it
      // executes this task again, and what it captured is freed on return although the task may
      // live longer.
      base::OnceClosure closure = std::move(closure_);
      closure_ = nullptr;
      closure();
    }
  }

 private:
  base::OnceClosure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

struct Runtime {
  // Closed until StartThreads.
  lorvan::TaskLoop queues[3]{lorvan::TaskLoop(false), lorvan::TaskLoop(false),
                             lorvan::TaskLoop(false)};
  // Serialises StartThreads and StopThreads.
  std::mutex state_mutex;
  std::thread io_thread;
  std::thread file_thread;
  std::atomic<std::thread::id> ui_id{std::this_thread::get_id()};
  // A default id matches no running thread, so CefCurrentlyOn answers false until the thread has
  // stored its own.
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

lorvan::TaskLoop* QueueFor(CefThreadId id) {
  // The id is used as an array index, so values outside TID_UI to TID_IO are refused first.
  if (id < TID_UI || id > TID_IO)
    return nullptr;
  return &GetRuntime().queues[id];
}

void NotifyUiScheduled(int64_t delay_ms) {
  Runtime& rt = GetRuntime();
  std::function<void(int64_t)> hook;
  {
    // The hook is copied under the lock and called outside it. A hook that posts to UI or replaces
    // itself takes hook_mutex again and would deadlock if it were still held.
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
    // Asks the other runner through its interface, so this works for other implementations too;
    // null is not the same.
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
  // A runner is given out for a valid id even while the queues are closed; whether a post succeeds
  // is decided at posting time.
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
  lorvan::TaskLoop* queue = QueueFor(thread_id);
  if (!queue || !task)
    return false;
  // The queued lambda owns a reference, keeping the task alive until it has run or been dropped.
  if (!queue->PostDelayedTask([task = std::move(task)] { task->Execute(); },
                              delay_ms))
    return false;
  // Notified only after queueing succeeded, so a hook that reacts at once finds the task in place.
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
  // An empty closure still makes a non-null task, which can be queued and does nothing when run.
  return new ClosureTask(std::move(closure));
}

void CefRunMessageLoop() {
  Runtime& rt = GetRuntime();
  if (!rt.queues[TID_UI].IsOpen())
    return;
  // The calling thread becomes the UI thread, whichever thread was recorded before.
  rt.ui_id.store(std::this_thread::get_id());
  rt.queues[TID_UI].Run();
}

void CefQuitMessageLoop() {
  GetRuntime().queues[TID_UI].Quit();
}

void CefDoMessageLoopWork() {
  Runtime& rt = GetRuntime();
  rt.ui_id.store(std::this_thread::get_id());
  // A result of zero or more is the delay passed on to the hook, so the host can call again in
  // time; a negative one schedules nothing.
  int64_t next = rt.queues[TID_UI].RunDue();
  if (next >= 0)
    NotifyUiScheduled(next);
}

namespace cef_runtime {

bool StartThreads() {
  Runtime& rt = GetRuntime();
  std::lock_guard<std::mutex> lock(rt.state_mutex);
  // The UI queue acts as the gate: if it doesn't open, no thread is started and the ids stay as
  // they were.
  if (!rt.queues[TID_UI].Open())
    return false;
  rt.ui_id.store(std::this_thread::get_id());
  rt.queues[TID_IO].Open();
  rt.queues[TID_FILE].Open();
  rt.io_thread = std::thread([&rt] {
    // Stored before Run, so tasks on this thread already see themselves as being on IO.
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
  // Declared after the lock, so the dropped tasks are destroyed while state_mutex is still held;
  // their destructors must not call StartThreads or StopThreads.
  std::vector<lorvan::TaskLoop::Task> dropped[3];
  // Closing comes before joining, because the joins wait for Run to return. Must not be called
  // from the IO or file thread, which would then join itself.
  for (int id = TID_UI; id <= TID_IO; ++id)
    dropped[id] = rt.queues[id].Close();
  if (rt.io_thread.joinable())
    rt.io_thread.join();
  if (rt.file_thread.joinable())
    rt.file_thread.join();
  // Cleared because the system may reuse a finished thread's id, and an unrelated thread would
  // then pass for IO or file. The UI id stays, so tasks dropped below still see the recorded UI
  // thread.
  rt.io_id.store(std::thread::id());
  rt.file_id.store(std::thread::id());
  // Dropped here, after the queues are closed: their destructors cannot
  // queue anything new.
}

bool ThreadsRunning() {
  // The UI queue stands for all three, being opened first and closed first.
  return GetRuntime().queues[TID_UI].IsOpen();
}

void SetUiWorkScheduledHook(std::function<void(int64_t delay_ms)> hook) {
  Runtime& rt = GetRuntime();
  std::lock_guard<std::mutex> lock(rt.hook_mutex);
  // An empty function removes the hook. A call already under way works on its own copy, so the old
  // hook may still be running after this returns.
  rt.hook = std::move(hook);
}

}  // namespace cef_runtime
