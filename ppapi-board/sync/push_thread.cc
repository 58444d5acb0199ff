/*
 * Calls one function at a steady period and another at the end, both on the stoppable thread that
 * Start launches.
 */
#include "ppapi-board/sync/push_thread.h"

#include <utility>

PushThread::~PushThread() {
  Stop();
}

void PushThread::Start(std::function<void()> pass,
                       std::function<void()> finish) {
  // A running thread keeps its own functions.
  thread_.Start([this, pass = std::move(pass), finish = std::move(finish)] {
    Run(pass, finish);
  });
}

bool PushThread::Stop() {
  return thread_.Stop();
}

void PushThread::Run(const std::function<void()>& pass,
                     const std::function<void()>& finish) {
  for (;;) {
    // Waiting before the pass means a stop seen here ends the loop with no further pass.
    if (thread_.WaitForStop(kPeriod)) {
      finish();
      return;
    }
    pass();
  }
}
