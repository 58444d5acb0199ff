/*
 * Builds GDK events by hand and feeds them straight to GTK's dispatcher, so widget handlers run
 * before the call returns. The methods fill in the fields for their kind of event, and Deliver
 * adds the window and device and frees it. Button, key, scroll and touch events share the clock
 * time_, which only moves forward. RunGtkUntil runs the main loop for effects that come later.
 */
#include "host/browser/testing/gdk_events.h"

namespace client::testing {

namespace {

GdkDevice* Pointer() {
  return gdk_seat_get_pointer(
      gdk_display_get_default_seat(gdk_display_get_default()));
}

// Delivers |e| to the widget's window from |device|, then frees it.
void Deliver(GdkEvent* e, GtkWidget* widget, GdkDevice* device) {
  // Freeing the event drops a reference to its window, so one is taken here. The widget must be
  // realized, or it has no window.
  e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  gdk_event_set_device(e, device);
  gtk_main_do_event(e);
  gdk_event_free(e);
}

}  // namespace

void GdkEvents::Button(GdkEventType type,
                       unsigned button,
                       double x,
                       double y,
                       unsigned state) {
  GdkEvent* e = gdk_event_new(type);
  e->button.x = x;
  e->button.y = y;
  e->button.button = button;
  e->button.state = state;
  // A full second per event, well past GTK's default double-click time of 400 ms, so separate
  // clicks do not merge by time; a double click is sent by its own type.
  time_ += 1000;
  e->button.time = time_;
  Deliver(e, widget_, Pointer());
}

void GdkEvents::Motion(double x, double y, unsigned state) {
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.x = x;
  e->motion.y = y;
  e->motion.state = state;
  Deliver(e, widget_, Pointer());
}

void GdkEvents::Key(GdkEventType type, unsigned keyval, unsigned state) {
  GdkEvent* e = gdk_event_new(type);
  e->key.keyval = keyval;
  e->key.state = state;
  e->key.time = ++time_;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Takes the first key that yields keyval. Without one, the keycode and group stay 0 and the
  // event still goes out.
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n) && n) {
    e->key.hardware_keycode = keys[0].keycode;
    e->key.group = keys[0].group;
  }
  g_free(keys);
  e->key.is_modifier = keyval == GDK_KEY_Shift_L || keyval == GDK_KEY_Shift_R ||
                       keyval == GDK_KEY_Control_L ||
                       keyval == GDK_KEY_Control_R || keyval == GDK_KEY_Alt_L ||
                       keyval == GDK_KEY_Super_L || keyval == GDK_KEY_Caps_Lock;
  Deliver(e, widget_,
          gdk_seat_get_keyboard(
              gdk_display_get_default_seat(gdk_display_get_default())));
}

void GdkEvents::Type(unsigned keyval, unsigned state) {
  Key(GDK_KEY_PRESS, keyval, state);
  Key(GDK_KEY_RELEASE, keyval, state);
}

void GdkEvents::Scroll(double x,
                       double y,
                       double dx,
                       double dy,
                       bool stop,
                       GtkWidget* target) {
  target = target ? target : widget_;
  GdkEvent* e = gdk_event_new(GDK_SCROLL);
  // The smooth direction is what makes GTK handlers read the deltas.
  e->scroll.direction = GDK_SCROLL_SMOOTH;
  e->scroll.x = x;
  e->scroll.y = y;
  // Root coordinates are the window's origin plus the point: origin 100, 50 and point 10, 20 give
  // 110, 70.
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(target), &ox, &oy);
  e->scroll.x_root = ox + x;
  e->scroll.y_root = oy + y;
  e->scroll.delta_x = dx;
  e->scroll.delta_y = dy;
  e->scroll.is_stop = stop;
  e->scroll.time = ++time_;
  Deliver(e, target, Pointer());
}

void GdkEvents::Touch(GdkEventType type, int finger, double x, double y) {
  GdkEvent* e = gdk_event_new(type);
  e->touch.x = x;
  e->touch.y = y;
  // The finger number itself serves as the sequence, so begin, update and end with the same number
  // form one touch. Count from 1, as 0 becomes a null sequence.
  e->touch.sequence =
      reinterpret_cast<GdkEventSequence*>(static_cast<uintptr_t>(finger));
  e->touch.time = ++time_;
  Deliver(e, widget_, Pointer());
}

bool RunGtkUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A wake-up now and then so that the bound is seen while nothing else
  // happens.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Tested before the loop, so a condition that already holds returns without handling any event.
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    // Blocks until something happens; the 20 ms tick ends the wait, so the bound is overrun by
    // little unless a handler is slow.
    gtk_main_iteration_do(TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

}  // namespace client::testing
