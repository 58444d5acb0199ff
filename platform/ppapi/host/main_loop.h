// The plug-in's main thread: a task loop with delayed tasks. Tasks due at
// the same time run in the order they were posted.
#ifndef LORVAN_PLATFORM_PPAPI_HOST_MAIN_LOOP_H_
#define LORVAN_PLATFORM_PPAPI_HOST_MAIN_LOOP_H_

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/task_loop.h"

namespace lorvan::ppapi {

class MainLoop {
 public:
  MainLoop();
  // Stops the thread; tasks not yet run are dropped.
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // From any thread.
  void PostTask(std::function<void()> task, int64_t delay_ms = 0);
  bool RunsTasksOnCurrentThread() const;

  // Runs `f` on the loop and returns its result; on the loop thread itself
  // it runs at once.
  template <typename F>
  auto Invoke(F f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (RunsTasksOnCurrentThread())
      return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> result = task->get_future();
    PostTask([task] { (*task)(); });
    return result.get();
  }

  // Waits until every task due now (and those they post without delay) ran.
  void Sync();

 private:
  lorvan::TaskLoop loop_;
  std::thread thread_;
};

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_MAIN_LOOP_H_
