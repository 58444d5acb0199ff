#include "host/browser/window/native_window_gtk.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "host/browser/window/main_message_loop_gtk.h"
#include "platform/cef/browser/chromium_window.h"

namespace client {

std::unique_ptr<NativeWindow> CreateGtkNativeWindow(bool holds_chromium) {
  if (!MainMessageLoopGtk::InitializeGtk())
    return nullptr;
  return std::make_unique<GtkNativeWindow>(holds_chromium);
}

GtkNativeWindow::GtkNativeWindow(bool holds_chromium)
    : holds_chromium_(holds_chromium) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  gtk_widget_show(content_);
  if (holds_chromium_) {
    // A native X window of its own, into which Chromium's goes.
    page_ = gtk_drawing_area_new();
    gtk_widget_set_hexpand(page_, TRUE);
    gtk_widget_set_vexpand(page_, TRUE);
    gtk_box_pack_end(GTK_BOX(content_), page_, TRUE, TRUE, 0);
    gtk_widget_show(page_);
    gtk_widget_realize(window_);
    gtk_widget_realize(page_);
    gdk_window_ensure_native(gtk_widget_get_window(page_));
    g_signal_connect(
        page_, "size-allocate",
        G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer data) {
          auto* self = static_cast<GtkNativeWindow*>(data);
          if (self->browser_)
            lorvan::cef::ResizeEmbeddedWindow(self->browser_, area->width,
                                              area->height);
        }),
        this);
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*,
                                    gpointer data) -> gboolean {
                       auto* self = static_cast<GtkNativeWindow*>(data);
                       if (self->browser_)
                         lorvan::cef::NotifyEmbeddedWindowMoved(self->browser_);
                       return FALSE;
                     }),
                     this);
  }
  g_signal_connect(
      window_, "delete-event",
      G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        // The window stays until the observer agrees and it is hidden.
        static_cast<GtkNativeWindow*>(data)->PerformClose();
        return TRUE;
      }),
      this);
  auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer data) -> gboolean {
    static_cast<GtkNativeWindow*>(data)->OnFocus(e->in);
    return FALSE;
  };
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus), this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<GtkNativeWindow*>(data);
                     // Only what changed: a late report of one change must not
                     // undo a state asked for since.
                     const bool was_minimized = self->minimized_;
                     const auto changed = e->changed_mask;
                     const auto state = e->new_window_state;
                     if (changed & GDK_WINDOW_STATE_ICONIFIED)
                       self->minimized_ = state & GDK_WINDOW_STATE_ICONIFIED;
                     if (changed & GDK_WINDOW_STATE_MAXIMIZED)
                       self->maximized_ = state & GDK_WINDOW_STATE_MAXIMIZED;
                     if (changed & GDK_WINDOW_STATE_FULLSCREEN)
                       self->fullscreen_ = state & GDK_WINDOW_STATE_FULLSCREEN;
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

namespace {

constexpr int kBarHeight = 32;
constexpr int kButtonWidth = 72;
constexpr int kButtonHeight = 22;
constexpr int kFieldX = 304;

}  // namespace

void GtkNativeWindow::AddControls() {
  if (bar_)
    return;
  // Fixed places: buttons 72 x 22 at 8, 80, 152, 224; the field from 304 to
  // 8 short of the right edge; 5 from the bar's top.
  // A layout rather than a fixed box: its children do not widen it, so the
  // window can still be made as narrow as compact mode wants.
  bar_ = gtk_layout_new(nullptr, nullptr);
  gtk_widget_set_size_request(bar_, -1, kBarHeight);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "button, entry { min-height: 0; padding-top: 0; padding-bottom: 0; }"
      "button { padding-left: 2px; padding-right: 2px; }",
      -1, nullptr);
  static const char* const kTitles[] = {"Back", "Forward", "Reload", "Stop"};
  for (int i = 0; i < 5; ++i) {
    GtkWidget* part =
        i < 4 ? gtk_button_new_with_label(kTitles[i]) : gtk_entry_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(part),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_size_request(part, i < 4 ? kButtonWidth : 100,
                                kButtonHeight);
    gtk_widget_set_sensitive(part, FALSE);
    gtk_widget_set_can_focus(part, i == 4);
    gtk_layout_put(GTK_LAYOUT(bar_), part,
                   i < 4 ? 8 + i * kButtonWidth : kFieldX, 5);
    g_object_set_data(G_OBJECT(part), "lorvan-control", GINT_TO_POINTER(i));
    controls_[i] = part;
  }
  g_object_unref(css);
  for (int i = 0; i < 4; ++i) {
    g_signal_connect(controls_[i], "clicked",
                     G_CALLBACK(+[](GtkWidget* button, gpointer data) {
                       auto* self = static_cast<GtkNativeWindow*>(data);
                       const int index = GPOINTER_TO_INT(g_object_get_data(
                           G_OBJECT(button), "lorvan-control"));
                       if (self->observer_)
                         self->observer_->OnControlAction(
                             static_cast<ControlAction>(index), "");
                     }),
                     this);
  }
  g_signal_connect(
      controls_[4], "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        const std::string text = gtk_entry_get_text(entry);
        // The keyboard goes back to the page.
        gtk_window_set_focus(GTK_WINDOW(self->window_), nullptr);
        if (self->holds_chromium_ && self->browser_ &&
            self->browser_->GetHost())
          self->browser_->GetHost()->SetFocus(true);
        if (self->observer_)
          self->observer_->OnControlAction(ControlAction::kLoadUrl, text);
      }),
      this);
  // Typing into the field needs the keyboard, which is Chromium's while
  // its window holds it.
  g_signal_connect(
      controls_[4], "button-press-event",
      G_CALLBACK(
          +[](GtkWidget* entry, GdkEventButton*, gpointer data) -> gboolean {
            auto* self = static_cast<GtkNativeWindow*>(data);
            // Chromium's window no longer wants it: the focus landing on the
            // top-level stays there.
            if (self->holds_chromium_ && self->browser_ &&
                self->browser_->GetHost())
              self->browser_->GetHost()->SetFocus(false);
            if (GdkWindow* top = gtk_widget_get_window(self->window_)) {
              GdkDisplay* display = gdk_window_get_display(top);
              gdk_x11_display_error_trap_push(display);
              // Not the click's time: a focus handed to Chromium since (a
              // window manager focuses the window before the click reaches us)
              // would make the server drop this one as older.
              XSetInputFocus(GDK_DISPLAY_XDISPLAY(display),
                             gdk_x11_window_get_xid(top), RevertToParent,
                             CurrentTime);
              gdk_x11_display_error_trap_pop_ignored(display);
            }
            gtk_widget_grab_focus(entry);
            return FALSE;
          }),
      this);
  // The field follows the bar's width.
  g_signal_connect(
      bar_, "size-allocate",
      G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer data) {
        auto* self = static_cast<GtkNativeWindow*>(data);
        const int width = std::max(1, area->width - kFieldX - 8);
        int current = 0;
        gtk_widget_get_size_request(self->controls_[4], &current, nullptr);
        if (current != width)
          gtk_widget_set_size_request(self->controls_[4], width, kButtonHeight);
      }),
      this);
  gtk_box_pack_start(GTK_BOX(content_), bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
}

void GtkNativeWindow::UpdateControls(const ControlsState& state) {
  if (!bar_)
    return;
  const bool enabled[] = {state.back_enabled, state.forward_enabled,
                          state.reload_enabled, state.stop_enabled,
                          state.url_enabled};
  for (int i = 0; i < 5; ++i)
    gtk_widget_set_sensitive(controls_[i], enabled[i]);
  // Not while the user is typing there.
  if (!gtk_widget_has_focus(controls_[4]) ||
      !gtk_window_is_active(GTK_WINDOW(window_)))
    gtk_entry_set_text(GTK_ENTRY(controls_[4]), state.url_text.c_str());
}

void GtkNativeWindow::OnFocus(bool in) {
  // The keyboard goes on to Chromium's window, as a window manager hands
  // it to its client; not while one of our own widgets (the address field)
  // holds it. Asked of the window, not of the widget: this runs before GTK
  // marks the window active, and a window manager's focus may come first.
  const bool typing = gtk_window_get_focus(GTK_WINDOW(window_)) != nullptr;
  if (in && !typing && holds_chromium_ && browser_ && browser_->GetHost())
    browser_->GetHost()->SetFocus(true);
  if (!observer_)
    return;
  if (in)
    observer_->OnWindowDidBecomeKey();
  else
    observer_->OnWindowDidResignKey();
}

void GtkNativeWindow::AttachBrowser(CefRefPtr<CefBrowser> browser) {
  if (browser_ && holds_chromium_) {
    lorvan::cef::SetWindowCloseHandler(browser_, nullptr);
    lorvan::cef::SetWindowFocusHandler(browser_, nullptr);
  }
  browser_ = browser;
  if (!browser_ || !holds_chromium_)
    return;
  GtkAllocation area;
  gtk_widget_get_allocation(page_, &area);
  if (area.width > 1 && area.height > 1)
    lorvan::cef::ResizeEmbeddedWindow(browser_, area.width, area.height);
  // The window was focused before its browser existed.
  if (gtk_window_has_toplevel_focus(GTK_WINDOW(window_)) && browser_->GetHost())
    browser_->GetHost()->SetFocus(true);
  // Chromium's own keyboard close of its window (it never sees the window
  // manager's) runs the close decision too.
  lorvan::cef::SetWindowCloseHandler(browser_, [this](CefRefPtr<CefBrowser>) {
    return !observer_ || observer_->OnWindowShouldClose();
  });
  // A click in the page took the keyboard from our widgets: they let go.
  // Only when the page really holds it now: its report may be one from
  // just before the user clicked into the field.
  lorvan::cef::SetWindowFocusHandler(
      browser_, [this](CefRefPtr<CefBrowser>, bool focused) {
        if (focused && KeyboardInPage())
          gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
      });
}

bool GtkNativeWindow::KeyboardInPage() {
  GdkWindow* page = page_ ? gtk_widget_get_window(page_) : nullptr;
  if (!page)
    return false;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(page));
  const ::Window holder = gdk_x11_window_get_xid(page);
  ::Window w = 0;
  int revert = 0;
  gdk_x11_display_error_trap_push(gdk_window_get_display(page));
  XGetInputFocus(display, &w, &revert);
  bool inside = false;
  for (int depth = 0; w > PointerRoot && depth < 16 && !inside; ++depth) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &n))
      break;
    if (children)
      XFree(children);
    inside = parent == holder;
    w = parent == root ? 0 : parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(page));
  return inside;
}

GtkNativeWindow::~GtkNativeWindow() {
  if (browser_ && holds_chromium_) {
    lorvan::cef::SetWindowCloseHandler(browser_, nullptr);
    lorvan::cef::SetWindowFocusHandler(browser_, nullptr);
  }
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

bool GtkNativeWindow::IsVisible() {
  // A minimised window is not on screen.
  return gtk_widget_get_visible(window_) && !minimized_;
}

void GtkNativeWindow::MakeKeyAndOrderFront() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::OrderOut() {
  gtk_widget_hide(window_);
}

void GtkNativeWindow::Miniaturize() {
  minimized_ = true;
  gtk_window_iconify(GTK_WINDOW(window_));
}

void GtkNativeWindow::Deminiaturize() {
  minimized_ = false;
  gtk_window_deiconify(GTK_WINDOW(window_));
  // A window manager restores an iconic window when it is activated.
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::Zoom() {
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
  return title ? title : "";
}

void GtkNativeWindow::SetMiniaturizeAndZoomEnabled(bool enabled) {
  gtk_window_set_resizable(GTK_WINDOW(window_), enabled);
}

void GtkNativeWindow::SetFrame(const CefRect& given) {
  frame_ = given;
  if (fixed_size_.width > 0 && fixed_size_.height > 0) {
    frame_.width = fixed_size_.width;
    frame_.height = fixed_size_.height;
  }
  frame_.width = std::max(1, frame_.width);
  frame_.height = std::max(1, frame_.height);
  gtk_window_move(GTK_WINDOW(window_), frame_.x, frame_.y);
  gtk_window_resize(GTK_WINDOW(window_), frame_.width, frame_.height);
}

CefRect GtkNativeWindow::GetFrame() {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  // The size last asked for: the window manager's answer may still be on
  // its way.
  return CefRect(x, y, frame_.width, frame_.height);
}

void GtkNativeWindow::Center() {
  const CefRect screen = GetScreenVisibleFrame();
  if (screen.width <= 0 || screen.height <= 0)
    return;
  frame_.x = screen.x + (screen.width - frame_.width) / 2;
  frame_.y = screen.y + (screen.height - frame_.height) / 2;
  gtk_window_move(GTK_WINDOW(window_), frame_.x, frame_.y);
}

CefRect GtkNativeWindow::GetScreenVisibleFrame() {
  GdkDisplay* display = gtk_widget_get_display(window_);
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
  fixed_size_ = size;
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
  // The window goes with its browser, whose handlers let go of it first: a
  // focus report still on its way would otherwise reach a window destroyed.
  CefRefPtr<CefBrowser> browser = browser_;
  AttachBrowser(nullptr);
  if (browser && browser->GetHost())
    browser->GetHost()->CloseBrowser(true);
  return true;
}

CefWindowHandle GtkNativeWindow::GetContentView() {
  if (holds_chromium_) {
    GdkWindow* area = gtk_widget_get_window(page_);
    if (!area)
      return 0;
    // Another connection puts Chromium's window into it: the server must
    // have made it first.
    gdk_display_sync(gdk_window_get_display(area));
    return static_cast<CefWindowHandle>(gdk_x11_window_get_xid(area));
  }
  return reinterpret_cast<CefWindowHandle>(content_);
}

}  // namespace client
