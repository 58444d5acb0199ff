#include "host/browser/start/install_running_window.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "host/browser/window/main_message_loop_gtk.h"
#include "host/browser/window/native_window.h"
#include "host/shared/termination.h"

namespace client {
namespace {

struct Watch {
  std::string bundle;
  InstallState state = InstallState::kRunning;
  guint timer = 0;
  bool destroyed = false;
};

}  // namespace

InstallState ShowInstallRunning(const std::string& bundle) {
  // The start's own bound on the display: a server that accepts and never
  // answers would hold GTK's opening of it for ever, deaf to signals.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display ||
      !KeepDisplayWhenReachable(&TerminationRequested()) ||
      !MainMessageLoopGtk::InitializeGtk())
    return InstallLockState(bundle);
  Watch watch{bundle};
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Lorvan");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window), 16);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(kInstallWindowText), TRUE,
                     TRUE, 0);
  GtkWidget* button = gtk_button_new_with_label(kInstallWindowButton);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  auto quit = +[](GtkWidget*, gpointer) { gtk_main_quit(); };
  g_signal_connect(button, "clicked", G_CALLBACK(quit), nullptr);
  const gulong closed = g_signal_connect(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        static_cast<Watch*>(data)->destroyed = true;
        gtk_main_quit();
      }),
      &watch);
  // The lock is looked at twice a second: the install over, stalled, or
  // the client asked to end (the updater stops the bundle's clients).
  watch.timer = g_timeout_add(
      500,
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        w->state = InstallLockState(w->bundle);
        if (w->state == InstallState::kRunning && !TerminationRequested())
          return G_SOURCE_CONTINUE;
        w->timer = 0;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &watch);
  gtk_widget_show_all(window);
  gtk_main();
  if (watch.timer)
    g_source_remove(watch.timer);
  if (!watch.destroyed) {
    g_signal_handler_disconnect(window, closed);
    gtk_widget_destroy(window);
  }
  while (gtk_events_pending())
    gtk_main_iteration();
  return watch.state;
}

}  // namespace client
