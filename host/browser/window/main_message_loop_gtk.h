// The main loop of windowless mode: GLib's default main context runs GTK and
// gives the framework's UI tasks their turns, so one loop serves both.
#ifndef LORVAN_HOST_BROWSER_MAIN_MESSAGE_LOOP_GTK_H_
#define LORVAN_HOST_BROWSER_MAIN_MESSAGE_LOOP_GTK_H_

#include <atomic>

#include "host/shared/main_message_loop.h"

namespace client {

class MainMessageLoopGtk : public MainMessageLoop {
 public:
  MainMessageLoopGtk();
  ~MainMessageLoopGtk() override;

  // Initialises GTK (false without a display).
  static bool InitializeGtk();

  int Run() override;
  void Quit() override;
  void PostTask(CefRefPtr<CefTask> task) override;
  bool RunsTasksOnCurrentThread() const override;

 private:
  // Called by the runtime whenever UI work is due (any thread).
  void ScheduleWork(int64_t delay_ms);

  std::atomic<bool> idle_pending_{false};
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_MAIN_MESSAGE_LOOP_GTK_H_
