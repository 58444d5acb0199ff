/*
 * Shows an off-screen browser in a GTK drawing area and feeds it the user's input. Realizing the
 * widget creates an EGL context on its X11 window; each draw makes that context current, lets the
 * renderer paint, swaps and releases it. Input handlers turn GDK events into the framework's
 * events, scaling positions by device_scale_factor_ and undoing the shift of a moved popup. Key
 * presses pass through an input method context created on the first press. After Detach()
 * GetBrowser() returns null, and the handlers then have nothing to send to.
 */
#include "host/browser/osr/browser_opengl_view.h"

#include <GL/gl.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

#include "host/browser/osr/browser_window_osr.h"
#include "host/browser/osr/osr_accessibility_helper.h"
#include "host/browser/osr/osr_ax_atk.h"
#include "host/browser/osr/osr_renderer.h"
#include "host/browser/osr/text_input_client_osr.h"
#include "host/shared/geometry_util.h"
#include "host/shared/main_context.h"

// Last: X11's headers define names (Success, None, ...) the others use.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <gdk/gdkx.h>

namespace client {

namespace {

// Pixels of one step of a wheel without smooth scrolling, and of one unit
// of a smooth-scroll delta.
constexpr double kScrollPixels = 40.0;

BrowserOpenGLView* ViewOf(gpointer data) {
  return static_cast<BrowserOpenGLView*>(data);
}

// A drawing area whose accessible answers for the page's tree.
GType ViewWidgetType() {
  // The static registers the type once per process, as GObject refuses a second type of the same
  // name. The accessible type belongs to the widget class, so it has to be set in the class
  // initializer, before an instance exists.
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_DRAWING_AREA, "LorvanOsrView", sizeof(GtkDrawingAreaClass),
      +[](gpointer klass, gpointer) {
        gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass),
                                             OsrAXViewAccessibleType());
        gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass),
                                             ATK_ROLE_PANEL);
      },
      sizeof(GtkDrawingArea), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

// Each mask is tested on its own, so flags add up: Control and Shift held with the left button
// down give three flags.
uint32_t ModifiersFromGdkState(unsigned int state) {
  uint32_t flags = 0;
  if (state & GDK_LOCK_MASK)
    flags |= EVENTFLAG_CAPS_LOCK_ON;
  if (state & GDK_SHIFT_MASK)
    flags |= EVENTFLAG_SHIFT_DOWN;
  if (state & GDK_CONTROL_MASK)
    flags |= EVENTFLAG_CONTROL_DOWN;
  if (state & GDK_MOD1_MASK)
    flags |= EVENTFLAG_ALT_DOWN;
  // One physical key may report several of these masks at once; they all lead to the same flag.
  if (state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK))
    flags |= EVENTFLAG_COMMAND_DOWN;
  if (state & GDK_BUTTON1_MASK)
    flags |= EVENTFLAG_LEFT_MOUSE_BUTTON;
  if (state & GDK_BUTTON2_MASK)
    flags |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
  if (state & GDK_BUTTON3_MASK)
    flags |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
  return flags;
}

// Relies on the keypad keyvals being contiguous: the range takes in the keypad's Enter, arrows,
// operators and digits, both ends included.
bool IsKeyPadKeyval(unsigned int keyval) {
  return keyval >= GDK_KEY_KP_Space && keyval <= GDK_KEY_KP_9;
}

BrowserOpenGLView::BrowserOpenGLView(BrowserWindowOsr* window,
                                     OsrRenderer* renderer,
                                     const CefRect& frame)
    : window_(window), renderer_(renderer) {
  widget_ = GTK_WIDGET(g_object_new(ViewWidgetType(), nullptr));
  // A new widget's reference is floating. Sinking it makes it ours, so the widget outlives its
  // removal from a container, until the destructor's unref.
  g_object_ref_sink(widget_);
  // The way back from widget to view for FromWidget(); the destructor clears it, as the widget may
  // live on in a container.
  g_object_set_data(G_OBJECT(widget_), "lorvan-view", this);
  atk_bridge_ = std::make_unique<OsrAXAtkBridge>(widget_);
  gtk_widget_set_size_request(widget_, frame.width, frame.height);
  gtk_widget_set_hexpand(widget_, TRUE);
  gtk_widget_set_vexpand(widget_, TRUE);
  gtk_widget_set_can_focus(widget_, TRUE);
  gtk_widget_set_app_paintable(widget_, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // GL draws the window; GTK must not paint over it.
  gtk_widget_set_double_buffered(widget_, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_add_events(widget_,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                            GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                            GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                            GDK_KEY_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                            GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);

  // The plus turns a captureless lambda into a plain function pointer, which G_CALLBACK needs. The
  // view arrives as the last argument instead of a capture.
  auto button = +[](GtkWidget*, GdkEventButton* e, gpointer d) -> gboolean {
    return ViewOf(d)->OnButton(e);
  };
  g_signal_connect(widget_, "button-press-event", G_CALLBACK(button), this);
  g_signal_connect(widget_, "button-release-event", G_CALLBACK(button), this);
  g_signal_connect(
      widget_, "motion-notify-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer d) -> gboolean {
        return ViewOf(d)->OnMotion(e);
      }),
      this);
  auto crossing = +[](GtkWidget*, GdkEventCrossing* e, gpointer d) -> gboolean {
    return ViewOf(d)->OnCrossing(e);
  };
  g_signal_connect(widget_, "enter-notify-event", G_CALLBACK(crossing), this);
  g_signal_connect(widget_, "leave-notify-event", G_CALLBACK(crossing), this);
  g_signal_connect(
      widget_, "scroll-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer d) -> gboolean {
        return ViewOf(d)->OnScroll(e);
      }),
      this);
  auto key = +[](GtkWidget*, GdkEventKey* e, gpointer d) -> gboolean {
    return e->type == GDK_KEY_PRESS ? ViewOf(d)->OnKeyPress(e)
                                    : ViewOf(d)->OnKeyRelease(e);
  };
  g_signal_connect(widget_, "key-press-event", G_CALLBACK(key), this);
  g_signal_connect(widget_, "key-release-event", G_CALLBACK(key), this);
  g_signal_connect(
      widget_, "touch-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventTouch* e, gpointer d) -> gboolean {
        return ViewOf(d)->OnTouch(e);
      }),
      this);
  auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer d) -> gboolean {
    ViewOf(d)->OnFocus(e->in);
    return FALSE;
  };
  g_signal_connect(widget_, "focus-in-event", G_CALLBACK(focus), this);
  g_signal_connect(widget_, "focus-out-event", G_CALLBACK(focus), this);
  g_signal_connect(widget_, "size-allocate",
                   G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer d) {
                     ViewOf(d)->OnSizeAllocate();
                   }),
                   this);
  // GTK runs its own realize step before this handler and its own unrealize step after ours. The
  // GdkWindow therefore exists in both, and the EGL surface goes before the window it draws on.
  g_signal_connect(widget_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     ViewOf(d)->OnRealize();
                   }),
                   this);
  g_signal_connect(
      widget_, "unrealize",
      G_CALLBACK(+[](GtkWidget*, gpointer d) { ViewOf(d)->OnUnrealize(); }),
      this);
  g_signal_connect(
      widget_, "draw",
      G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
        ViewOf(d)->OnDraw();
        return TRUE;
      }),
      this);
  g_signal_connect(widget_, "notify::scale-factor",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer d) {
                     ViewOf(d)->ResetDeviceScaleFactor();
                   }),
                   this);
  ConnectDragSignals();
  ResetDragDrop();

  // The group is inserted under the prefix "edit", so menus and shortcuts reach these as
  // "edit.copy", "edit.paste" and so on.
  static const struct {
    const char* name;
    EditCommand command;
  } kEditActions[] = {
      {"undo", EditCommand::kUndo},
      {"redo", EditCommand::kRedo},
      {"cut", EditCommand::kCut},
      {"copy", EditCommand::kCopy},
      {"paste", EditCommand::kPaste},
      {"delete", EditCommand::kDelete},
      {"select-all", EditCommand::kSelectAll},
  };
  GSimpleActionGroup* edit = g_simple_action_group_new();
  for (const auto& entry : kEditActions) {
    GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
    // The command rides on the action as an integer packed into a pointer, which lets one callback
    // serve every entry.
    g_object_set_data(G_OBJECT(action), "lorvan-edit-command",
                      GINT_TO_POINTER(static_cast<int>(entry.command)));
    g_signal_connect(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer d) {
          ViewOf(d)->Edit(static_cast<EditCommand>(GPOINTER_TO_INT(
              g_object_get_data(G_OBJECT(a), "lorvan-edit-command"))));
        }),
        this);
    g_action_map_add_action(G_ACTION_MAP(edit), G_ACTION(action));
    // The map took its own reference, so ours is dropped; the group below is handled the same way.
    g_object_unref(action);
  }
  gtk_widget_insert_action_group(widget_, "edit", G_ACTION_GROUP(edit));
  g_object_unref(edit);
}

// Gives null for a null widget, for one that carries no view, and for one whose view is already
// gone.
BrowserOpenGLView* BrowserOpenGLView::FromWidget(GtkWidget* widget) {
  return widget ? static_cast<BrowserOpenGLView*>(
                      g_object_get_data(G_OBJECT(widget), "lorvan-view"))
                : nullptr;
}

BrowserOpenGLView::~BrowserOpenGLView() {
  // The way back and the signals are cut before anything is freed, so that GTK can't call into a
  // half-destroyed view.
  g_object_set_data(G_OBJECT(widget_), "lorvan-view", nullptr);
  g_signal_handlers_disconnect_by_data(widget_, this);
  StopWatchingGestureEnd();
  // The actions also hold this view as callback data, but they are objects of their own, which
  // disconnecting the widget's handlers doesn't reach.
  gtk_widget_insert_action_group(widget_, "edit", nullptr);
  // Called by hand because the unrealize handler was just disconnected. It does nothing if the
  // widget was unrealized earlier.
  OnUnrealize();
  // The objects clients hold turn defunct while the widget is still there.
  accessibility_helper_.reset();
  // The bridge still holds a plain pointer to the helper just freed, so it must be cleared before
  // TreeUpdated() makes the bridge look at the tree.
  atk_bridge_->SetHelper(nullptr);
  atk_bridge_->TreeUpdated();
  atk_bridge_.reset();
  text_input_client_.reset();
  if (im_context_)
    g_object_unref(im_context_);
  g_object_unref(widget_);
}

// For a window or renderer that goes away before the widget does: later events find null pointers
// and are swallowed or ignored.
void BrowserOpenGLView::Detach() {
  window_ = nullptr;
  renderer_ = nullptr;
  if (text_input_client_)
    text_input_client_->Detach();
}

CefRefPtr<CefBrowser> BrowserOpenGLView::GetBrowser() const {
  return window_ ? window_->GetBrowser() : nullptr;
}

// In GTK's logical units, as height() is; multiply by device_scale_factor_ for the pixels GL works
// in.
int BrowserOpenGLView::width() const {
  return gtk_widget_get_allocated_width(widget_);
}

int BrowserOpenGLView::height() const {
  return gtk_widget_get_allocated_height(widget_);
}

// Any early return leaves egl_display_ null, and MakeCurrent() then fails, so the view goes on
// taking input without drawing.
void BrowserOpenGLView::OnRealize() {
  GdkWindow* window = gtk_widget_get_window(widget_);
  // SetAcceptsTouchEvents() can only record the choice while there is no window; this applies it
  // to the new one.
  if (window && accepts_touch_events_)
    SetAcceptsTouchEvents(true);
  if (!window || !GDK_IS_X11_WINDOW(window))
    return;
  // A GdkWindow may exist on the client side alone. EGL needs a real X window with an id of its
  // own.
  gdk_window_ensure_native(window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  EGLDisplay display =
      eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(xdisplay));
  // EGL starts out bound to OpenGL ES; the bind makes eglCreateContext() below return a desktop GL
  // context.
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) ||
      !eglBindAPI(EGL_OPENGL_API))
    return;
  // Name and value pairs closed by EGL_NONE. The sizes are minimums, and a search without a match
  // still succeeds, so the count has to be checked too.
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               EGL_WINDOW_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_DEPTH_SIZE,
                               16,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1)
    return;
  // No profile asked for: a compatibility context, which the renderer's
  // fixed-function drawing needs.
  EGLContext context =
      eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT)
    return;
  EGLSurface surface = eglCreateWindowSurface(
      display, config, static_cast<EGLNativeWindowType>(GDK_WINDOW_XID(window)),
      nullptr);
  // The members aren't set yet, so OnUnrealize() would not find this context; it has to be
  // destroyed here.
  if (surface == EGL_NO_SURFACE) {
    eglDestroyContext(display, context);
    return;
  }
  // Stored together once everything exists, so a non-null egl_display_ vouches for the context and
  // the surface as well.
  egl_display_ = display;
  egl_context_ = context;
  egl_surface_ = surface;
  egl_config_ = config;
  ResetDeviceScaleFactor();
}

// Releases the context first, since EGL puts off destroying what is still current. The display
// stays initialized: EGL returns the same one to other users of this X connection. Clearing the
// fields makes a second call harmless.
void BrowserOpenGLView::OnUnrealize() {
  if (!egl_display_)
    return;
  eglMakeCurrent(egl_display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(egl_display_, egl_surface_);
  eglDestroyContext(egl_display_, egl_context_);
  egl_display_ = egl_context_ = egl_surface_ = egl_config_ = nullptr;
}

// False before realization, after it ends, or when EGL setup failed. Callers must not touch GL
// then.
bool BrowserOpenGLView::MakeCurrent() {
  return egl_display_ &&
         eglMakeCurrent(egl_display_, egl_surface_, egl_surface_, egl_context_);
}

void BrowserOpenGLView::ClearCurrent() {
  if (egl_display_)
    eglMakeCurrent(egl_display_, EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
}

void BrowserOpenGLView::SwapBuffers() {
  if (egl_display_)
    eglSwapBuffers(egl_display_, egl_surface_);
}

// Draws a fresh frame and returns it top row first, in device pixels. On failure the vector is
// empty and both sizes are 0.
std::vector<uint32_t> BrowserOpenGLView::ReadPixels(int* w, int* h) {
  std::vector<uint32_t> out;
  *w = *h = 0;
  if (!renderer_ || !MakeCurrent())
    return out;
  renderer_->Render();
  *w = renderer_->GetViewWidth();
  *h = renderer_->GetViewHeight();
  // The cast comes before the product, so a large view is multiplied as size_t and not as int.
  std::vector<uint32_t> rows(static_cast<size_t>(*w) * *h);
  // Nothing has been swapped since Render(), so the new frame is still in the back buffer.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // This format and type pack each pixel as 0xAARRGGBB whatever the byte order, so opaque red
  // reads 0xFFFF0000.
  glReadPixels(0, 0, *w, *h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
  out.resize(rows.size());
  // GL's first row is the bottom one. With a height of 3, output rows 0, 1 and 2 come from rows 2,
  // 1 and 0.
  for (int y = 0; y < *h; ++y) {
    std::copy_n(rows.data() + static_cast<size_t>(*h - 1 - y) * *w, *w,
                out.data() + static_cast<size_t>(y) * *w);
  }
  ClearCurrent();
  return out;
}

void BrowserOpenGLView::OnDraw() {
  if (!MakeCurrent())
    return;
  // Until the renderer has a view size, or once the browser is gone, the window is cleared to the
  // background colour instead of showing stale contents.
  if (GetBrowser() && renderer_ && renderer_->GetViewWidth() > 0) {
    renderer_->Render();
  } else {
    cef_color_t background = MainContext::Get()
                                 ? MainContext::Get()->GetBackgroundColor()
                                 : 0xFFFFFFFF;
    // The viewport counts device pixels: a widget 400 wide at scale 2 needs 800. Alpha is fixed at
    // 1 below, so the cleared view is opaque.
    glViewport(0, 0, static_cast<int>(width() * device_scale_factor_),
               static_cast<int>(height() * device_scale_factor_));
    glClearColor(CefColorGetR(background) / 255.0f,
                 CefColorGetG(background) / 255.0f,
                 CefColorGetB(background) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The swap has to come before the release, as EGL expects the surface to be bound to the current
  // context.
  SwapBuffers();
  ClearCurrent();
}

// WasResized() makes the browser ask for the view's size again and repaint to match.
void BrowserOpenGLView::OnSizeAllocate() {
  if (CefRefPtr<CefBrowser> browser = GetBrowser())
    browser->GetHost()->WasResized();
}

void BrowserOpenGLView::SetDeviceScaleFactor(float scale) {
  // Written as a negated range so that NaN, which fails both comparisons, is turned away too. An
  // unchanged scale returns early and spares the browser a needless repaint.
  if (scale == device_scale_factor_ || !(scale >= 1.0f && scale <= 4.0f))
    return;
  device_scale_factor_ = scale;
  if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
    // The screen info goes first, so that the resize is worked out with the new scale.
    browser->GetHost()->NotifyScreenInfoChanged();
    browser->GetHost()->WasResized();
  }
}

void BrowserOpenGLView::ResetDeviceScaleFactor() {
  SetDeviceScaleFactor(
      static_cast<float>(gtk_widget_get_scale_factor(widget_)));
}

// Takes device pixels. The right and bottom edges are outside: a popup at 10 with a width of 20
// covers 10 to 29.
bool BrowserOpenGLView::IsOverPopup(int x, int y) const {
  if (!renderer_)
    return false;
  const CefRect& r = renderer_->popup_rect();
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// The renderer may show a popup away from where the page put it; this maps a point on the shown
// popup back to the page's place. With the original at 900 and the shown one at 800, a click at
// 850 becomes 950. Points elsewhere stay as they are.
void BrowserOpenGLView::ApplyPopupOffset(int* x, int* y) const {
  if (!IsOverPopup(*x, *y))
    return;
  *x += renderer_->original_popup_rect().x - renderer_->popup_rect().x;
  *y += renderer_->original_popup_rect().y - renderer_->popup_rect().y;
}

CefMouseEvent BrowserOpenGLView::MouseEvent(double x,
                                            double y,
                                            unsigned int state) const {
  // GDK's positions are the widget's, top-left, in points.
  int dx = static_cast<int>(x * device_scale_factor_);
  // The popup rectangles are in device pixels, so the position is scaled up, shifted, and then
  // brought back to logical units. At scale 2, 100.5 becomes 201 before the shift.
  int dy = static_cast<int>(y * device_scale_factor_);
  ApplyPopupOffset(&dx, &dy);
  CefMouseEvent event;
  event.x = DeviceToLogical(dx, device_scale_factor_);
  event.y = DeviceToLogical(dy, device_scale_factor_);
  event.modifiers = ModifiersFromGdkState(state);
  return event;
}

bool BrowserOpenGLView::OnButton(GdkEventButton* e) {
  // GDK adds 2- and 3-press events after the presses; the count is ours.
  if (e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS)
    return TRUE;
  const bool up = e->type == GDK_BUTTON_RELEASE;
  // The focus grab sends later keys here and, through the focus-in handler, tells the browser it
  // has the focus.
  if (!up)
    gtk_widget_grab_focus(widget_);
  // Shift with the right button spins the drawn view instead of clicking the page, so the browser
  // gets neither this press nor its release.
  if (e->button == 3 && !up && (e->state & GDK_SHIFT_MASK)) {
    rotating_ = true;
    last_x_ = e->x;
    last_y_ = e->y;
    return TRUE;
  }
  // Tests rotating_ and not Shift, so the spin ends properly even when Shift is let go before the
  // button.
  if (e->button == 3 && up && rotating_) {
    if (renderer_)
      renderer_->SetSpin(0, 0);
    rotating_ = false;
    gtk_widget_queue_draw(widget_);
    return TRUE;
  }
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return TRUE;
  cef_mouse_button_type_t type = e->button == 2   ? MBT_MIDDLE
                                 : e->button == 3 ? MBT_RIGHT
                                                  : MBT_LEFT;
  // GDK's state is the one just before the event, so a press doesn't yet show its own button; that
  // is added next.
  CefMouseEvent event = MouseEvent(e->x, e->y, e->state);
  // The button of the event is down during its press and release.
  event.modifiers |= type == MBT_LEFT     ? EVENTFLAG_LEFT_MOUSE_BUTTON
                     : type == MBT_MIDDLE ? EVENTFLAG_MIDDLE_MOUSE_BUTTON
                                          : EVENTFLAG_RIGHT_MOUSE_BUTTON;
  const int dx = static_cast<int>(e->x * device_scale_factor_);
  const int dy = static_cast<int>(e->y * device_scale_factor_);
  if (!up) {
    // Kept for the release: a press on the page may bring up a popup under the pointer, and
    // letting go there must not count as a click on it.
    was_last_mouse_down_on_view_ = !IsOverPopup(dx, dy);
    GtkSettings* settings = gtk_widget_get_settings(widget_);
    gint interval = 400, distance = 5;
    g_object_get(settings, "gtk-double-click-time", &interval,
                 "gtk-double-click-distance", &distance, nullptr);
    // Each press is compared with the one before it, not with the first: same button, soon enough,
    // near enough. The limits are the desktop's own settings.
    const bool again =
        e->button == last_button_ &&
        e->time - last_press_time_ <= static_cast<guint>(interval) &&
        std::abs(e->x - last_press_x_) <= distance &&
        std::abs(e->y - last_press_y_) <= distance;
    // Three quick presses count 1, 2, 3 and a fourth stays at 3; a slow, distant or different one
    // starts again at 1.
    click_count_ = again ? std::min(click_count_ + 1, 3) : 1;
    last_button_ = e->button;
    last_press_time_ = e->time;
    last_press_x_ = e->x;
    last_press_y_ = e->y;
  } else if (was_last_mouse_down_on_view_ && IsOverPopup(dx, dy) && renderer_ &&
             (renderer_->original_popup_rect().x != renderer_->popup_rect().x ||
              renderer_->original_popup_rect().y !=
                  renderer_->popup_rect().y)) {
    // A press on the page released over a moved popup.
    return TRUE;
  }
  // A release carries the count of its press. The lower bound covers a release whose press did not
  // reach this view.
  browser->GetHost()->SendMouseClickEvent(event, type, up,
                                          std::max(1, click_count_));
  return TRUE;
}

bool BrowserOpenGLView::OnMotion(GdkEventMotion* e) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return TRUE;
  if (rotating_) {
    if (renderer_)
      renderer_->IncrementSpin(static_cast<float>(e->x - last_x_),
                               static_cast<float>(e->y - last_y_));
    // Moving the reference point makes each step relative: 100, 104, 110 spins by 4 and then by 6.
    last_x_ = e->x;
    last_y_ = e->y;
    gtk_widget_queue_draw(widget_);
    return TRUE;
  }
  browser->GetHost()->SendMouseMoveEvent(MouseEvent(e->x, e->y, e->state),
                                         false);
  return TRUE;
}

bool BrowserOpenGLView::OnCrossing(GdkEventCrossing* e) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser || rotating_)
    return TRUE;
  // An entry is sent as an ordinary move; a leave sets the last argument, which lets the page drop
  // its hover state.
  browser->GetHost()->SendMouseMoveEvent(MouseEvent(e->x, e->y, e->state),
                                         e->type == GDK_LEAVE_NOTIFY);
  return TRUE;
}

bool BrowserOpenGLView::OnScroll(GdkEventScroll* e) {
  if (!GetBrowser())
    return TRUE;
  if (e->direction == GDK_SCROLL_SMOOTH) {
    // The gesture's end reaches the page once: here when it comes to the
    // view, else through the watch on every widget's events.
    if (e->is_stop)
      StopWatchingGestureEnd();
    else
      WatchGestureEnd();
  }
  SendWheel(e->x, e->y, e);
  return TRUE;
}

// The position is passed apart from the event, because the hook below hands over events whose own
// coordinates belong to another widget's window.
void BrowserOpenGLView::SendWheel(double x, double y, GdkEventScroll* e) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return;
  double dx = 0, dy = 0;
  switch (e->direction) {
    case GDK_SCROLL_UP:
      dy = kScrollPixels;
      break;
    case GDK_SCROLL_DOWN:
      dy = -kScrollPixels;
      break;
    case GDK_SCROLL_LEFT:
      dx = kScrollPixels;
      break;
    case GDK_SCROLL_RIGHT:
      dx = -kScrollPixels;
      break;
    case GDK_SCROLL_SMOOTH:
      // GDK's deltas grow right and down; the framework's left and up.
      dx = -e->delta_x * kScrollPixels;
      // A downward delta of 1.5 becomes -60, the same sign as a step down on a plain wheel.
      dy = -e->delta_y * kScrollPixels;
      break;
  }
  // Rounds to the nearest pixel alike in both directions. A stop with no movement is still sent,
  // as 0 and 0, so the page learns that the gesture ended.
  browser->GetHost()->SendMouseWheelEvent(MouseEvent(x, y, e->state),
                                          static_cast<int>(std::lround(dx)),
                                          static_cast<int>(std::lround(dy)));
}

// Needed because the pointer may have moved to another widget by the time the fingers lift, and
// the stop event goes there. One hook is enough, so later deltas of the same gesture return early.
void BrowserOpenGLView::WatchGestureEnd() {
  if (gesture_end_hook_)
    return;
  // Every widget's "event" passes here before the widget has it, as long as
  // the hook stays.
  auto hook = +[](GSignalInvocationHint*, guint count, const GValue* values,
                  gpointer d) -> gboolean {
    BrowserOpenGLView* self = ViewOf(d);
    // The signal's first value is the widget and its second the event. Returning TRUE for anything
    // unwanted keeps the hook in place.
    auto* event = count > 1
                      ? static_cast<GdkEvent*>(g_value_get_boxed(&values[1]))
                      : nullptr;
    if (!event || event->type != GDK_SCROLL)
      return TRUE;
    GdkEventScroll* e = &event->scroll;
    // A stop on our own window is left to OnScroll(); handling it here too would send the end
    // twice.
    if (e->direction != GDK_SCROLL_SMOOTH || !e->is_stop ||
        e->window == gtk_widget_get_window(self->widget_))
      return TRUE;
    // Returning false removes the hook.
    self->gesture_end_hook_ = 0;
    gint x = 0;
    gint y = 0;
    // The event's position is relative to another window, so it is rebuilt from the root position:
    // 500 on the root with our window at 120 gives 380. It may lie outside the view.
    if (GdkWindow* window = gtk_widget_get_window(self->widget_))
      gdk_window_get_origin(window, &x, &y);
    self->SendWheel(e->x_root - x, e->y_root - y, e);
    return FALSE;
  };
  // The hook borrows this view without a reference, so the destructor must remove it.
  gesture_end_hook_ = g_signal_add_emission_hook(
      g_signal_lookup("event", GTK_TYPE_WIDGET), 0, hook, this, nullptr);
}

void BrowserOpenGLView::StopWatchingGestureEnd() {
  if (!gesture_end_hook_)
    return;
  g_signal_remove_emission_hook(g_signal_lookup("event", GTK_TYPE_WIDGET),
                                gesture_end_hook_);
  gesture_end_hook_ = 0;
}

// Leaves the type to the caller: OnKeyRelease() sets key-up, and OnKeyPress() hands the event to
// the text input client.
CefKeyEvent BrowserOpenGLView::KeyEvent(GdkEventKey* e) const {
  CefKeyEvent event;
  event.native_key_code = e->hardware_keycode;
  event.modifiers = ModifiersFromGdkState(e->state);
  if (IsKeyPadKeyval(e->keyval))
    event.modifiers |= EVENTFLAG_IS_KEY_PAD;
  if (!e->is_modifier) {
    gunichar c = gdk_keyval_to_unicode(e->keyval);
    // The field holds one UTF-16 unit, so a character beyond U+FFFF, such as U+1F600, is reported
    // as 0 and not cut to a wrong one.
    event.character = c <= 0xFFFF ? static_cast<char16_t>(c) : 0;
    guint plain = e->keyval;
    GdkKeymap* keymap =
        gdk_keymap_get_for_display(gtk_widget_get_display(widget_));
    // Translates the same physical key again without modifiers but in the same layout group: Shift
    // with A gives "A" as the character and "a" as the unmodified one.
    gdk_keymap_translate_keyboard_state(
        keymap, e->hardware_keycode, static_cast<GdkModifierType>(0), e->group,
        &plain, nullptr, nullptr, nullptr);
    gunichar u = gdk_keyval_to_unicode(plain);
    event.unmodified_character = u <= 0xFFFF ? static_cast<char16_t>(u) : 0;
  }
  return event;
}

// Waits for the first key press, when OnKeyPress() has made sure there is a browser for the client
// to be built with.
void BrowserOpenGLView::EnsureTextInputClient() {
  if (text_input_client_)
    return;
  im_context_ = gtk_im_multicontext_new();
  text_input_client_ = std::make_unique<CefTextInputClientOSR>(GetBrowser());
  text_input_client_->AttachContext(im_context_);
  if (GdkWindow* window = gtk_widget_get_window(widget_))
    gtk_im_context_set_client_window(im_context_, window);
  // The focus usually arrived before this context existed, so its focus-in has to be made up for
  // here.
  if (gtk_widget_has_focus(widget_))
    gtk_im_context_focus_in(im_context_);
}

bool BrowserOpenGLView::OnKeyPress(GdkEventKey* e) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return TRUE;
  // From here on both the context and the client exist, so the code below uses them without a
  // check.
  EnsureTextInputClient();
  // Caps lock switches touch events on and off; the press turns the lock
  // over, so the new state is the opposite of the event's.
  if (e->keyval == GDK_KEY_Caps_Lock && MainContext::Get() &&
      MainContext::Get()->TouchEventsEnabled())
    SetAcceptsTouchEvents(!(e->state & GDK_LOCK_MASK));
  // A modifier's press sends nothing, its release the key-up; the input
  // method still sees both (its hex entry ends on their release).
  if (e->is_modifier) {
    gtk_im_context_filter_keypress(im_context_, e);
    return TRUE;
  }
  // The filter may emit committed or composing text while it runs. The calls before and after
  // bracket it, so the client can tell that text from the key itself, and "took" says whether the
  // input method used the key.
  text_input_client_->HandleKeyEventBeforeTextInputClient();
  const bool took = gtk_im_context_filter_keypress(im_context_, e);
  text_input_client_->HandleKeyEventAfterTextInputClient(KeyEvent(e), took);
  return TRUE;
}

bool BrowserOpenGLView::OnKeyRelease(GdkEventKey* e) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser)
    return TRUE;
  // No context exists before the first press. A release the input method used stays away from the
  // page, except for a modifier's, which is still sent so the page doesn't think it is held.
  if (im_context_ && gtk_im_context_filter_keypress(im_context_, e) &&
      !e->is_modifier)
    return TRUE;
  CefKeyEvent event = KeyEvent(e);
  event.type = KEYEVENT_KEYUP;
  browser->GetHost()->SendKeyEvent(event);
  return TRUE;
}

void BrowserOpenGLView::SetAcceptsTouchEvents(bool accept) {
  accepts_touch_events_ = accept;
  GdkWindow* window = gtk_widget_get_window(widget_);
  if (!window)
    return;
  // Changes the touch bit alone; setting a bare mask would switch off the other events the widget
  // asked for.
  GdkEventMask events = gdk_window_get_events(window);
  gdk_window_set_events(
      window, static_cast<GdkEventMask>(accept ? events | GDK_TOUCH_MASK
                                               : events & ~GDK_TOUCH_MASK));
}

bool BrowserOpenGLView::OnTouch(GdkEventTouch* e) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  // FALSE leaves the event for other handlers, as touch is switched off or has nowhere to go.
  if (!accepts_touch_events_ || !browser)
    return FALSE;
  CefTouchEvent touch;
  // The sequence stands for the finger while it touches.
  touch.id = static_cast<int>(reinterpret_cast<uintptr_t>(e->sequence));
  switch (e->type) {
    case GDK_TOUCH_BEGIN:
      touch.type = CEF_TET_PRESSED;
      break;
    case GDK_TOUCH_UPDATE:
      touch.type = CEF_TET_MOVED;
      break;
    case GDK_TOUCH_CANCEL:
      touch.type = CEF_TET_CANCELLED;
      break;
    // The end of a touch lands here.
    default:
      touch.type = CEF_TET_RELEASED;
      break;
  }
  touch.x = static_cast<float>(DeviceToLogical(
      static_cast<int>(e->x * device_scale_factor_), device_scale_factor_));
  touch.y = static_cast<float>(DeviceToLogical(
      static_cast<int>(e->y * device_scale_factor_), device_scale_factor_));
  // These values aren't read from the event, so they are sent as 0.
  touch.radius_x = touch.radius_y = touch.rotation_angle = touch.pressure = 0;
  touch.modifiers = ModifiersFromGdkState(e->state);
  touch.pointer_type = CEF_POINTER_TYPE_TOUCH;
  browser->GetHost()->SendTouchEvent(touch);
  return TRUE;
}

void BrowserOpenGLView::Edit(EditCommand command) {
  // Indexed by EditCommand.
  static constexpr void (CefFrame::*kCalls[])() = {
      &CefFrame::Undo,      &CefFrame::Redo,  &CefFrame::Cut,
      &CefFrame::Copy,      &CefFrame::Paste, &CefFrame::Delete,
      &CefFrame::SelectAll,
  };
  // Catches a command added at the end without its call, but not a changed order: the table has to
  // follow the enum entry by entry.
  static_assert(std::size(kCalls) ==
                static_cast<size_t>(EditCommand::kSelectAll) + 1);
  // Acts on the frame that has the focus, which may be a subframe. Without a browser or a focused
  // frame the command is dropped.
  CefRefPtr<CefBrowser> browser = GetBrowser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetFocusedFrame() : nullptr;
  if (frame)
    (frame.get()->*kCalls[static_cast<size_t>(command)])();
}

void BrowserOpenGLView::OnFocus(bool in) {
  // The input method follows the focus even when there is no browser left to tell.
  if (im_context_) {
    if (in)
      gtk_im_context_focus_in(im_context_);
    else
      gtk_im_context_focus_out(im_context_);
  }
  if (CefRefPtr<CefBrowser> browser = GetBrowser())
    browser->GetHost()->SendFocusEvent(in);
}

void BrowserOpenGLView::ChangeCompositionRange(
    const CefRange& range,
    const std::vector<CefRect>& bounds) {
  // Without a client there is no input method to place, so ranges that come before the first key
  // press are dropped.
  if (text_input_client_)
    text_input_client_->ChangeCompositionRange(range, bounds);
}

void BrowserOpenGLView::UpdateAccessibilityTree(CefRefPtr<CefValue> value) {
  // The first tree creates the helper and gives it to the bridge; later ones update the same
  // helper, so the bridge's pointer stays valid.
  if (!accessibility_helper_) {
    accessibility_helper_ = std::make_unique<OsrAccessibilityHelper>(
        value, GetBrowser(), atk_bridge_.get());
    atk_bridge_->SetHelper(accessibility_helper_.get());
  } else {
    accessibility_helper_->UpdateAccessibilityTree(value);
  }
  // Comes last, so that the bridge sees the new tree and not the one before it.
  atk_bridge_->TreeUpdated();
}

void BrowserOpenGLView::UpdateAccessibilityLocation(CefRefPtr<CefValue> value) {
  // Locations mean nothing without a tree to apply them to, so early ones are dropped.
  if (accessibility_helper_)
    accessibility_helper_->UpdateAccessibilityLocation(value);
}

void BrowserOpenGLView::SetCursorName(const char* css_name) {
  GdkWindow* window = gtk_widget_get_window(widget_);
  if (!window)
    return;
  GdkCursor* cursor =
      gdk_cursor_new_from_name(gdk_window_get_display(window), css_name);
  // A name the cursor theme lacks gives null, and the window then shows its parent's cursor. The
  // window keeps its own reference, so ours is released afterwards.
  gdk_window_set_cursor(window, cursor);
  if (cursor)
    g_object_unref(cursor);
}

}  // namespace client
