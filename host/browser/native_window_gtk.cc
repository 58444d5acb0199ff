/*
 * Drives a GTK top-level window through the NativeWindow interface. Calls go down to GTK and the
 * window manager, and signals come back through handlers that receive the object as their data.
 * The three state flags have two writers: the methods set them at once on a request, and the
 * window-state handler overwrites them with what the window manager reports. A user's close and a
 * caller's close meet in PerformClose(), which hides the window and closes the attached browser.
 */
#include "host/browser/native_window_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "host/browser/main_message_loop_gtk.h"

namespace client {

std::unique_ptr<NativeWindow> CreateGtkNativeWindow() {
  if (!MainMessageLoopGtk::InitializeGtk())
    return nullptr;
  return std::make_unique<GtkNativeWindow>();
}

GtkNativeWindow::GtkNativeWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK keeps its own reference to a top-level; this one keeps the pointer valid until the
  // destructor's unref, even after gtk_widget_destroy().
  g_object_ref_sink(window_);
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  gtk_widget_show(content_);
  g_signal_connect(
      window_, "delete-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        // The window stays until the observer agrees and it is hidden.
        static_cast<GtkNativeWindow*>(data)->PerformClose();
        // TRUE stops GTK's default handling, which would destroy the window whatever the observer
        // answered.
        return TRUE;
      }),
      this);
  auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer data) -> gboolean {
    auto* self = static_cast<GtkNativeWindow*>(data);
    if (self->observer_ && e->in)
      self->observer_->OnWindowDidBecomeKey();
    else if (self->observer_)
      self->observer_->OnWindowDidResignKey();
    return FALSE;
  };
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus), this);
  g_signal_connect(
      window_, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e,
                     gpointer data) -> gboolean {
        auto* self = static_cast<GtkNativeWindow*>(data);
        const bool was_minimized = self->minimized_;
        // Each mask test turns into a bool, and the event carries the whole state, so the three
        // flags are refreshed together.
        self->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        self->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        self->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        if (self->observer_ && was_minimized != self->minimized_) {
          if (self->minimized_)
            self->observer_->OnWindowDidMiniaturize();
          else
            self->observer_->OnWindowDidDeminiaturize();
        }
        return FALSE;
      }),
      this);
}

GtkNativeWindow::~GtkNativeWindow() {
  // Destroying the window can still emit signals, so the handlers must go first or they would run
  // on an object being torn down.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

bool GtkNativeWindow::IsVisible() {
  return gtk_widget_get_visible(window_);
}

void GtkNativeWindow::MakeKeyAndOrderFront() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::OrderOut() {
  gtk_widget_hide(window_);
}

void GtkNativeWindow::Miniaturize() {
  // Set ahead of the window manager, so IsMinimized() answers at once; the next state event has
  // the last word.
  minimized_ = true;
  gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkNativeWindow::Deminiaturize() {
  minimized_ = false;
  gtk_window_deiconify(GTK_WINDOW(window_));
}

void GtkNativeWindow::Zoom() {
  // Toggles from the last known state, so two calls in a row undo each other even before an event
  // arrives.
  maximized_ = !maximized_;
  if (maximized_)
    gtk_window_maximize(GTK_WINDOW(window_));
  else
    gtk_window_unmaximize(GTK_WINDOW(window_));
}

void GtkNativeWindow::ToggleFullScreen() {
  fullscreen_ = !fullscreen_;
  if (fullscreen_)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void GtkNativeWindow::SetTitle(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

std::string GtkNativeWindow::GetTitle() {
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  // GTK gives null for a title that was not set, and a std::string must not be built from null.
  return title ? title : "";
}

void GtkNativeWindow::SetMiniaturizeAndZoomEnabled(bool enabled) {
  gtk_window_set_resizable(GTK_WINDOW(window_), enabled);
}

void GtkNativeWindow::SetFrame(const CefRect& frame) {
  // GTK refuses sizes below 1, so a frame of 0 by 300 becomes 1 by 300.
  gtk_window_move(GTK_WINDOW(window_), frame.x, frame.y);
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, frame.width),
                    std::max(1, frame.height));
}

CefRect GtkNativeWindow::GetFrame() {
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return CefRect(x, y, w, h);
}

void GtkNativeWindow::Center() {
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

CefRect GtkNativeWindow::GetScreenVisibleFrame() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  // Before the window is realized it has no GdkWindow to locate, so the primary monitor stands in;
  // there may be none, which gives an empty rectangle.
  GdkMonitor* monitor = gtk_widget_get_window(window_)
                            ? gdk_display_get_monitor_at_window(
                                  display, gtk_widget_get_window(window_))
                            : gdk_display_get_primary_monitor(display);
  if (!monitor)
    return CefRect();
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return CefRect(area.x, area.y, area.width, area.height);
}

void GtkNativeWindow::SetFixedSize(const CefSize& size) {
  // A window that can't be resized takes its requested size, so the two calls together pin it.
  // Both sides must be positive: 800 by 0 lifts the limit, with -1 clearing the request.
  if (size.width > 0 && size.height > 0) {
    gtk_widget_set_size_request(window_, size.width, size.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  } else {
    gtk_widget_set_size_request(window_, -1, -1);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  }
}

bool GtkNativeWindow::PerformClose() {
  if (observer_ && !observer_->OnWindowShouldClose())
    return false;
  gtk_widget_hide(window_);
  // The window goes with its browser.
  CefRefPtr<CefBrowser> browser = browser_;
  // Cleared before CloseBrowser(), so a close that comes back in here finds no browser to close
  // again; the local reference keeps it alive for the call.
  browser_ = nullptr;
  if (browser && browser->GetHost())
    browser->GetHost()->CloseBrowser(true);
  return true;
}

CefWindowHandle GtkNativeWindow::GetContentView() {
  return reinterpret_cast<CefWindowHandle>(content_);
}

}  // namespace client
