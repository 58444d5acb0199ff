/*
 * Hands the main loop's calls straight to CEF: Run blocks until Quit ends the loop, and tasks go
 * to the UI thread.
 */
#include "host/shared/main_message_loop_std.h"

namespace client {

MainMessageLoopStd::MainMessageLoopStd() = default;

int MainMessageLoopStd::Run() {
  CefRunMessageLoop();
  return 0;
}

void MainMessageLoopStd::Quit() {
  CefQuitMessageLoop();
}

void MainMessageLoopStd::PostTask(CefRefPtr<CefTask> task) {
  CefPostTask(TID_UI, task);
}

bool MainMessageLoopStd::RunsTasksOnCurrentThread() const {
  return CefCurrentlyOn(TID_UI);
}

}  // namespace client
