/*
 * Keeps one process-wide maker function and calls it to build windowless windows; the pointer is
 * atomic, so installing and asking may happen on different threads.
 */
#include "host/browser/window/windowless_window.h"

#include <atomic>

namespace client {

namespace {
std::atomic<WindowlessWindowMaker> g_maker{nullptr};
}  // namespace

void SetWindowlessWindowMaker(WindowlessWindowMaker maker) {
  g_maker = maker;
}

std::unique_ptr<BrowserWindow> MakeWindowlessWindow(
    BrowserWindow::Delegate* delegate,
    const std::string& startup_url) {
  const WindowlessWindowMaker maker = g_maker;
  return maker ? maker(delegate, startup_url) : nullptr;
}

}  // namespace client
