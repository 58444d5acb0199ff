// A task loop with delayed tasks, run by whichever thread calls Run. Tasks
// run by due time; tasks due at the same time run in the order posted. A task
// is released outside the lock once it ran, since its destructor may post.
#ifndef LORVAN_BASE_TASK_LOOP_H_
#define LORVAN_BASE_TASK_LOOP_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

namespace lorvan {

class TaskLoop {
 public:
  using Task = std::function<void()>;

  // A closed loop refuses posts until Open.
  explicit TaskLoop(bool open = true) : open_(open), quit_(!open) {}
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  // Reopens a closed loop; false when it was open already.
  bool Open();
  // Refuses later posts, ends every Run for good and hands back what was
  // queued, so the caller picks where the tasks are released.
  std::vector<Task> Close();
  bool IsOpen();

  // From any thread. False (and `task` dropped) once closed.
  bool PostTask(Task task) { return PostDelayedTask(std::move(task), 0); }
  bool PostDelayedTask(Task task, int64_t delay_ms);

  // Runs tasks until Quit, QuitWhenIdle or Close.
  void Run();
  // Ends the Run calls in progress; without one it does nothing. Tasks still
  // queued stay for the next Run.
  void Quit();
  // Ends the Run calls in progress once the queue is empty, tasks posted by
  // the last ones included. Without a Run in progress it does nothing.
  void QuitWhenIdle();

  // Runs the tasks already due that were queued before the call. Answers the
  // delay of the next queued task in ms, or -1 when none is queued.
  int64_t RunDue();

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Clock::time_point due;
    uint64_t sequence;
    Task task;
  };
  struct LaterFirst {
    bool operator()(const Pending& a, const Pending& b) const {
      if (a.due != b.due)
        return a.due > b.due;
      return a.sequence > b.sequence;
    }
  };

  // Takes the top task and runs it outside the lock.
  void RunTop(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Pending, std::vector<Pending>, LaterFirst> queue_;
  uint64_t next_sequence_ = 0;
  bool open_;
  bool quit_;
  bool quit_when_idle_ = false;
  int running_ = 0;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_TASK_LOOP_H_
