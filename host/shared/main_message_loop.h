// The host's way to run the main thread and to hand work to it.
#ifndef LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_H_
#define LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_H_

#include "platform/cef/runtime/cef_callback.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

// One loop per process; Get() answers it from construction to destruction.
class MainMessageLoop {
 public:
  // The current loop, or null when none exists.
  static MainMessageLoop* Get();

  // Runs the main thread's loop until Quit; answers the exit code.
  virtual int Run() = 0;
  virtual void Quit() = 0;
  // Any thread: queue the task on the main thread.
  virtual void PostTask(CefRefPtr<CefTask> task) = 0;
  // Any thread: whether the caller is the main thread.
  virtual bool RunsTasksOnCurrentThread() const = 0;

  virtual ~MainMessageLoop();

  // Any thread: queue the closure on the main thread.
  void PostClosure(const base::Closure& closure);

 protected:
  MainMessageLoop();

 private:
  MainMessageLoop(const MainMessageLoop&) = delete;
  MainMessageLoop& operator=(const MainMessageLoop&) = delete;
};

}  // namespace client

#endif  // LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_H_
