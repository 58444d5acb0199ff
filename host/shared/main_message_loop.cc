/*
 * Tracks the live loop in one process-wide pointer and wraps closures as tasks, so they take the
 * same PostTask route that the concrete loop implements.
 */
#include "host/shared/main_message_loop.h"

#include <atomic>

namespace client {

namespace {
std::atomic<MainMessageLoop*> g_main_message_loop{nullptr};
}  // namespace

MainMessageLoop::MainMessageLoop() {
  g_main_message_loop = this;
}

MainMessageLoop::~MainMessageLoop() {
  g_main_message_loop = nullptr;
}

MainMessageLoop* MainMessageLoop::Get() {
  return g_main_message_loop;
}

void MainMessageLoop::PostClosure(const base::Closure& closure) {
  PostTask(CefCreateClosureTask(closure));
}

}  // namespace client
