// Internal: the keys of Chromium's own that a held window keeps from it.
// App mode leaves Chromium the developer tools' keys (F12, Ctrl+Shift+I,
// J, C), which open a window of its own; none of them is an editing key of
// a text field.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_X11_CHORDS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_X11_CHORDS_H_

#include <xcb/xcb.h>

namespace lorvan::cef {

// While the keyboard is in |window|, those chords come to |c| instead (a
// passive grab), whatever Caps Lock and Num Lock say, and go nowhere.
void KeepChords(xcb_connection_t* c, xcb_window_t window);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_X11_CHORDS_H_
