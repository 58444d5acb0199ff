/*
 * Runs the framework's UI tasks inside GTK's main loop. The runtime's hook calls ScheduleWork,
 * which adds an idle or timeout source to GLib's default context, and that source calls
 * CefDoMessageLoopWork. Quit takes the same way, so the loop is ended from within.
 */
#include "host/browser/window/main_message_loop_gtk.h"

#include <gtk/gtk.h>

#include "platform/cef/runtime/cef_task.h"

namespace client {

MainMessageLoopGtk::MainMessageLoopGtk() {
  cef_runtime::SetUiWorkScheduledHook(
      [this](int64_t delay_ms) { ScheduleWork(delay_ms); });
}

MainMessageLoopGtk::~MainMessageLoopGtk() {
  cef_runtime::SetUiWorkScheduledHook({});
}

bool MainMessageLoopGtk::InitializeGtk() {
  static const bool ok = [] {
    // The client's windows hold Chromium's X11 windows: X11 also under
    // Wayland (Xwayland).
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

void MainMessageLoopGtk::ScheduleWork(int64_t delay_ms) {
  auto work = [](gpointer data) -> gboolean {
    auto* self = static_cast<MainMessageLoopGtk*>(data);
    // Cleared before the work, so a task posted meanwhile gets another turn.
    self->idle_pending_ = false;
    CefDoMessageLoopWork();
    return G_SOURCE_REMOVE;
  };
  if (delay_ms <= 0) {
    // One pending turn serves every task posted before it runs.
    if (!idle_pending_.exchange(true))
      g_idle_add_full(G_PRIORITY_DEFAULT, work, this, nullptr);
    return;
  }
  // Each delay has its own source: sharing the flag would let a long delay hold back a shorter
  // one.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay_ms),
      [](gpointer) -> gboolean {
        CefDoMessageLoopWork();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

int MainMessageLoopGtk::Run() {
  CefDoMessageLoopWork();
  gtk_main();
  return 0;
}

void MainMessageLoopGtk::Quit() {
  g_idle_add(
      [](gpointer) -> gboolean {
        // gtk_main_quit is valid only while a gtk_main runs.
        if (gtk_main_level() > 0)
          gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void MainMessageLoopGtk::PostTask(CefRefPtr<CefTask> task) {
  CefPostTask(TID_UI, task);
}

bool MainMessageLoopGtk::RunsTasksOnCurrentThread() const {
  return CefCurrentlyOn(TID_UI);
}

}  // namespace client
