// Internal: an XCB connection of its own to the display DISPLAY names.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_XCB_DISPLAY_H_
#define LORVAN_PLATFORM_CEF_BROWSER_XCB_DISPLAY_H_

#include <xcb/xcb.h>

#include <string>

namespace lorvan::cef {

// The connection and the root window of its screen; null (and |root|
// untouched) without a DISPLAY or when it cannot be opened.
xcb_connection_t* ConnectToDisplay(xcb_window_t* root);
// The atom of |name|, XCB_ATOM_NONE when the server does not answer.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name);
// The process id |window| names in its |pid_atom| property (_NET_WM_PID),
// -1 where it names none.
int WindowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom);
// The 8-bit text |window| holds in |property| (a name, a class), empty where
// it holds none.
std::string WindowText(xcb_connection_t* c,
                       xcb_window_t window,
                       xcb_atom_t property);
// The parent of |window|, 0 when it is gone.
xcb_window_t WindowParent(xcb_connection_t* c, xcb_window_t window);
// Whether |window| says it is a dialog of another window (WM_TRANSIENT_FOR).
bool IsTransient(xcb_connection_t* c, xcb_window_t window);
// Asks |window| to close as a window manager does (WM_DELETE_WINDOW through
// WM_PROTOCOLS); the client may refuse.
void AskWindowToClose(xcb_connection_t* c,
                      xcb_window_t window,
                      xcb_atom_t protocols_atom,
                      xcb_atom_t delete_atom);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_XCB_DISPLAY_H_
