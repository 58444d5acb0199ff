#include "platform/desktop/main_queue.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace lorvan::desktop {

SerialWorker::SerialWorker() : thread_([this] { loop_.Run(); }) {}

SerialWorker::~SerialWorker() {
  // Queued behind everything posted so far; the loop then drains what those
  // tasks post before it ends.
  loop_.PostTask([this] { loop_.QuitWhenIdle(); });
  thread_.join();
}

void SerialWorker::Post(MainQueueTask task) {
  if (!task)
    return;
  loop_.PostTask(std::move(task));
}

bool SerialWorker::RunsTasksOnCurrentThread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

namespace {

std::mutex& PosterMutex() {
  static std::mutex m;
  return m;
}

MainQueuePoster& Poster() {
  static MainQueuePoster poster;
  return poster;
}

// Never destroyed: blocks may still be queued while static destructors run,
// and a block must not outlive the objects it touches on a joining thread.
SerialWorker& Worker() {
  static SerialWorker* worker = new SerialWorker;
  return *worker;
}

}  // namespace

void RegisterMainQueuePoster(MainQueuePoster poster) {
  std::lock_guard<std::mutex> lock(PosterMutex());
  Poster() = std::move(poster);
}

void PostToMainQueue(MainQueueTask task) {
  if (!task)
    return;
  MainQueuePoster poster;
  {
    std::lock_guard<std::mutex> lock(PosterMutex());
    poster = Poster();
  }
  // Called outside the lock: the host's poster may post back into us.
  if (poster)
    poster(std::move(task));
  else
    Worker().Post(std::move(task));
}

bool WaitForMainQueueForTesting(std::chrono::milliseconds bound) {
  struct Marker {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto marker = std::make_shared<Marker>();
  PostToMainQueue([marker] {
    std::lock_guard<std::mutex> lock(marker->mutex);
    marker->done = true;
    marker->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(marker->mutex);
  return marker->cv.wait_for(lock, bound, [&] { return marker->done; });
}

}  // namespace lorvan::desktop
