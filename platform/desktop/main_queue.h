// The main queue: blocks that must run after the current page call has
// answered, on the thread that owns the engine's main-thread state.
//
// The host registers a poster for its UI thread at start-up. Without one (as
// in tests) a process-wide serial worker thread runs the blocks in order.
// A block is never run inline by PostToMainQueue.
#ifndef LORVAN_PLATFORM_DESKTOP_MAIN_QUEUE_H_
#define LORVAN_PLATFORM_DESKTOP_MAIN_QUEUE_H_

#include <chrono>
#include <functional>
#include <thread>

#include "base/task_loop.h"

namespace lorvan::desktop {

using MainQueueTask = std::function<void()>;
// Must queue the task for later and return; never run it before returning.
using MainQueuePoster = std::function<void(MainQueueTask)>;

// Installs the host's poster (an empty function goes back to the worker).
// Tasks already handed to the worker still run there.
void RegisterMainQueuePoster(MainQueuePoster poster);

// Queues `task` on the host's UI thread, else on the serial worker.
void PostToMainQueue(MainQueueTask task);

// Tests: waits until every task posted before this call has run. Only for use
// off the thread that runs the queue. False when `bound` passed first.
bool WaitForMainQueueForTesting(
    std::chrono::milliseconds bound = std::chrono::seconds(30));

// One thread running tasks in the order posted. Destruction runs what is
// still queued, then joins.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Post(MainQueueTask task);
  bool RunsTasksOnCurrentThread() const;

 private:
  TaskLoop loop_;
  std::thread thread_;
};

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_MAIN_QUEUE_H_
