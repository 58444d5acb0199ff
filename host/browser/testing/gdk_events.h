// GDK events for the off-screen view's tests, delivered as the toolkit
// delivers them (gtk_main_do_event) to a widget's window.
#ifndef LORVAN_HOST_BROWSER_TESTING_GDK_EVENTS_H_
#define LORVAN_HOST_BROWSER_TESTING_GDK_EVENTS_H_

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace client::testing {

class GdkEvents {
 public:
  explicit GdkEvents(GtkWidget* widget) : widget_(widget) {}

  // Presses and releases are a second apart: never a double click.
  void Button(GdkEventType type,
              unsigned button,
              double x,
              double y,
              unsigned state = 0);
  void Motion(double x, double y, unsigned state = 0);
  // The key's hardware code comes from the keyboard map.
  void Key(GdkEventType type, unsigned keyval, unsigned state = 0);
  // Press and release.
  void Type(unsigned keyval, unsigned state = 0);
  // A smooth scroll at (x, y) in |target|'s window (the widget's without
  // one); |stop| ends the gesture.
  void Scroll(double x,
              double y,
              double dx,
              double dy,
              bool stop = false,
              GtkWidget* target = nullptr);
  // A touch of finger |finger| (a number above 0).
  void Touch(GdkEventType type, int finger, double x, double y);

 private:
  GtkWidget* widget_;
  uint32_t time_ = 0;
};

// Runs GTK (and through it the framework's UI tasks) until |done| holds or
// |bound| passes; true when it held.
bool RunGtkUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_GDK_EVENTS_H_
