// Reading ATK objects in the off-screen view's tests.
#ifndef LORVAN_HOST_BROWSER_TESTING_ATK_OBJECTS_H_
#define LORVAN_HOST_BROWSER_TESTING_ATK_OBJECTS_H_

#include <atk/atk.h>
#include <gdk/gdk.h>

#include <vector>

namespace client::testing {

// x, y, width and height.
inline std::vector<int> AtkExtents(AtkObject* object, AtkCoordType coords) {
  gint x = 0, y = 0, w = 0, h = 0;
  atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &w, &h, coords);
  return {x, y, w, h};
}

// The origin of a widget's window on the screen.
inline std::vector<int> WindowOrigin(GdkWindow* window) {
  gint x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  return {x, y};
}

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_ATK_OBJECTS_H_
