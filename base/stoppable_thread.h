// A worker thread with a stop flag its body waits on: Stop sets the flag,
// wakes a bounded wait at once and joins. Waits run on the steady clock, so
// a step of the wall clock neither ends nor stretches them.
#ifndef LORVAN_BASE_STOPPABLE_THREAD_H_
#define LORVAN_BASE_STOPPABLE_THREAD_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lorvan {

class StoppableThread {
 public:
  StoppableThread() = default;
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;
  // Stops a running thread.
  ~StoppableThread();

  // Clears the stop flag and, unless a thread exists, starts one running
  // `body`. False when a thread existed already.
  bool Start(std::function<void()> body);
  // Sets the stop flag, wakes the wait and joins the thread; false when
  // there was none. Not from the thread itself.
  bool Stop();

  // From the body: waits up to `bound` for Stop; true when it was asked.
  bool WaitForStop(std::chrono::milliseconds bound);
  bool StopRequested() const { return stop_.load(); }
  bool IsRunningOnCurrentThread() const {
    return std::this_thread::get_id() == thread_.get_id();
  }

 private:
  std::mutex wake_lock_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_STOPPABLE_THREAD_H_
