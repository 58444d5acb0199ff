// The pass thread the two pushers share: a pass every 33 ms until Stop,
// which wakes the wait at once. The wait runs on the steady clock, so a
// step of the wall clock neither stops nor hurries the passes.
#ifndef LORVAN_PPAPI_BOARD_SYNC_PUSH_THREAD_H_
#define LORVAN_PPAPI_BOARD_SYNC_PUSH_THREAD_H_

#include <chrono>
#include <functional>

#include "base/stoppable_thread.h"

class PushThread {
 public:
  static constexpr std::chrono::milliseconds kPeriod{33};

  PushThread() = default;
  PushThread(const PushThread&) = delete;
  PushThread& operator=(const PushThread&) = delete;
  // Stops a running thread.
  ~PushThread();

  // Clears the exit flag and, unless a thread exists, starts one that
  // calls `pass` after each wait and `finish` once when it sees the flag.
  void Start(std::function<void()> pass, std::function<void()> finish);
  // Sets the exit flag, wakes the wait and joins the thread; false when
  // there was none.
  bool Stop();

 private:
  void Run(const std::function<void()>& pass,
           const std::function<void()>& finish);

  lorvan::StoppableThread thread_;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_PUSH_THREAD_H_
