#include "ppapi/host/main_loop.h"

#include <vector>

namespace lorvan::ppapi {

MainLoop::MainLoop() : thread_([this] { loop_.Run(); }) {}

MainLoop::~MainLoop() {
  // Released once the thread is gone, as the loop's own tasks were.
  std::vector<lorvan::TaskLoop::Task> dropped = loop_.Close();
  if (thread_.joinable()) {
    if (RunsTasksOnCurrentThread())
      thread_.detach();
    else
      thread_.join();
  }
}

void MainLoop::PostTask(std::function<void()> task, int64_t delay_ms) {
  loop_.PostDelayedTask(std::move(task), delay_ms);
}

bool MainLoop::RunsTasksOnCurrentThread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void MainLoop::Sync() {
  if (RunsTasksOnCurrentThread())
    return;
  // A marker task runs after everything due before it; a second marker also
  // covers tasks that those posted without delay.
  for (int i = 0; i < 2; ++i)
    Invoke([] { return 0; });
}

}  // namespace lorvan::ppapi
