// Named threads and task posting.
//
// TID_UI is the main thread: the thread that runs the UI loop
// (CefRunMessageLoop or CefDoMessageLoopWork), by default the thread that
// started the runtime. TID_IO and TID_FILE are task loops on threads of
// their own. The threads accept tasks from cef_runtime::StartThreads() (called
// by CefInitialize) until cef_runtime::StopThreads() (called by CefShutdown);
// outside that time posting returns false and drops the task.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_TASK_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_TASK_H_

#include <cstdint>
#include <functional>

#include "platform/cef/runtime/cef_callback.h"
#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_types.h"

// A unit of work run once on a named thread.
class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// A handle for posting to one named thread.
class CefTaskRunner : public virtual CefBaseRefCounted {
 public:
  // The runner of the calling thread, or null on an unnamed thread.
  static CefRefPtr<CefTaskRunner> GetForCurrentThread();
  static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId thread_id);

  virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
  virtual bool BelongsToCurrentThread() = 0;
  virtual bool BelongsToThread(CefThreadId thread_id) = 0;
  virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
  virtual bool PostDelayedTask(CefRefPtr<CefTask> task, int64_t delay_ms) = 0;
};

// True when called on the named thread.
bool CefCurrentlyOn(CefThreadId thread_id);

// Queue a task on the named thread; false (task dropped) when the thread does
// not accept tasks. Tasks with the same due time run in posting order.
bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread_id,
                        CefRefPtr<CefTask> task,
                        int64_t delay_ms);
bool CefPostTask(CefThreadId thread_id, base::OnceClosure closure);
bool CefPostDelayedTask(CefThreadId thread_id,
                        base::OnceClosure closure,
                        int64_t delay_ms);

// A task that runs the closure.
CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure);

// The UI loop, run on the main thread. CefRunMessageLoop runs UI tasks until
// CefQuitMessageLoop (from any thread; ignored when no loop runs).
// CefDoMessageLoopWork runs the UI tasks that are due when it is called and
// returns without waiting. CefRunMessageLoop returns at once when the threads
// have not been started.
void CefRunMessageLoop();
void CefQuitMessageLoop();
void CefDoMessageLoopWork();

// Deleter for IMPLEMENT_REFCOUNTING_WITH_DELETER: the object is deleted on
// the named thread, at once when already there, else by a posted task. When
// the thread does not accept the task, or drops it at StopThreads, the object
// is deleted where that happens rather than leaked.
template <CefThreadId kThread>
struct CefDeleteOnThread {
  template <class T>
  static void Destruct(const T* x) {
    if (CefCurrentlyOn(kThread)) {
      delete x;
      return;
    }
    CefPostTask(kThread, new DeleteTask<T>(x));
  }

 private:
  template <class T>
  class DeleteTask : public CefTask {
   public:
    explicit DeleteTask(const T* x) : x_(x) {}
    ~DeleteTask() override { delete x_; }
    void Execute() override {
      delete x_;
      x_ = nullptr;
    }

   private:
    const T* x_;
    IMPLEMENT_REFCOUNTING(DeleteTask);
  };
};
using CefDeleteOnUIThread = CefDeleteOnThread<TID_UI>;
using CefDeleteOnIOThread = CefDeleteOnThread<TID_IO>;
using CefDeleteOnFileThread = CefDeleteOnThread<TID_FILE>;

namespace cef_runtime {

// Starts the IO and FILE threads and opens all three queues; the calling
// thread becomes the UI thread. False when already started.
bool StartThreads();
// Closes the queues, drops the tasks still queued, ends and joins the IO and
// FILE threads. Call on the UI thread. Safe when not started.
void StopThreads();
bool ThreadsRunning();

// Called with the task's delay whenever a task is posted to the UI thread,
// and after CefDoMessageLoopWork with the delay of the next queued task; an
// external message pump uses it to learn when to give the loop a slice.
// Called on the posting thread, outside the runtime's locks. Empty clears it.
void SetUiWorkScheduledHook(std::function<void(int64_t delay_ms)> hook);

}  // namespace cef_runtime

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_TASK_H_
