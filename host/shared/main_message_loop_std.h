// The standard loop: the framework runs the main thread's loop.
#ifndef LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_STD_H_
#define LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_STD_H_

#include "host/shared/main_message_loop.h"

namespace client {

class MainMessageLoopStd : public MainMessageLoop {
 public:
  MainMessageLoopStd();

  int Run() override;
  void Quit() override;
  // A task the framework refuses (after shutdown) is lost.
  void PostTask(CefRefPtr<CefTask> task) override;
  bool RunsTasksOnCurrentThread() const override;
};

}  // namespace client

#endif  // LORVAN_HOST_SHARED_MAIN_MESSAGE_LOOP_STD_H_
