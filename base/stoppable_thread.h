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

// The stop flag and its wake. Several threads may share one, so that one
// request stops them all.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the flag and wakes every wait at once.
  void Request();
  void Clear() { stop_.store(false); }
  bool requested() const { return stop_.load(); }
  // Waits up to `bound` for a request; true when there was one.
  bool WaitFor(std::chrono::milliseconds bound);

 private:
  std::mutex wake_lock_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
};

class StoppableThread {
 public:
  StoppableThread() = default;
  // Stops with `shared` (which outlives it): its Stop requests the stop of
  // every thread on `shared`, and Start leaves the flag to the owner of
  // `shared` to clear.
  explicit StoppableThread(StopSignal& shared) : signal_(&shared) {}
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;
  // Stops a running thread.
  ~StoppableThread();

  // Clears the stop flag (its own one) and, unless a thread exists, starts
  // one running `body`. False when a thread existed already.
  bool Start(std::function<void()> body);
  // Sets the stop flag, wakes the wait and joins the thread; false when
  // there was none. Not from the thread itself.
  bool Stop();
  // Waits for the body to end without asking it to stop; false when there
  // was no thread, or from the thread itself.
  bool Join();
  // Started and not joined yet.
  bool joinable() const { return thread_.joinable(); }

  // From the body: waits up to `bound` for Stop; true when it was asked.
  bool WaitForStop(std::chrono::milliseconds bound) {
    return signal_->WaitFor(bound);
  }
  bool StopRequested() const { return signal_->requested(); }
  bool IsRunningOnCurrentThread() const {
    return std::this_thread::get_id() == thread_.get_id();
  }

 private:
  StopSignal own_;
  StopSignal* const signal_ = &own_;
  std::thread thread_;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_STOPPABLE_THREAD_H_
