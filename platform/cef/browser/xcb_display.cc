/*
 * Small helpers over XCB for opening the display and reading window properties. The queries block
 * for a server round trip, free the reply themselves and turn a failed request into a neutral
 * value (None, -1, 0, false or empty text). AskWindowToClose waits for nothing: its event leaves
 * with the next flush or the next wait for a reply.
 */
#include "platform/cef/browser/xcb_display.h"

#include <stdlib.h>

#include <cstring>

namespace lorvan::cef {

xcb_connection_t* ConnectToDisplay(xcb_window_t* root) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display)
    return nullptr;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  // A failed connect still returns an object, in an error state, that has to be disconnected to be
  // freed.
  if (!c || xcb_connection_has_error(c)) {
    if (c)
      xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // DISPLAY ":0.1" gives screen_number 1, so one step reaches the second screen; |rem| at 0 means
  // there is no such screen.
  for (int i = 0; i < screen_number && it.rem; ++i)
    xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return nullptr;
  }
  *root = it.data->root;
  return c;
}

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  // The 0 is only_if_exists: a name not yet known gets a new atom.
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
  xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return atom;
}

int WindowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1),
      nullptr);
  int pid = -1;
  // The request counts in 4-byte units, the reply's length in bytes. A property of another type
  // comes back with no value, so the length check rejects it too.
  if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
    pid = static_cast<int>(
        *static_cast<const uint32_t*>(xcb_get_property_value(r)));
  free(r);
  return pid;
}

std::string WindowText(xcb_connection_t* c,
                       xcb_window_t window,
                       xcb_atom_t property) {
  // 4096 units are 16384 bytes; longer text is cut there.
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c,
      xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                       4096),
      nullptr);
  std::string text;
  if (r && r->format == 8) {
    // Assigned by length because WM_CLASS holds two strings with a NUL between them: a search
    // covers both.
    text.assign(static_cast<const char*>(xcb_get_property_value(r)),
                xcb_get_property_value_length(r));
  }
  free(r);
  return text;
}

void AskWindowToClose(xcb_connection_t* c,
                      xcb_window_t window,
                      xcb_atom_t protocols_atom,
                      xcb_atom_t delete_atom) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = protocols_atom;
  message.data.data32[0] = delete_atom;
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers this to the client that created the window.
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
}

xcb_window_t WindowParent(xcb_connection_t* c, xcb_window_t window) {
  xcb_query_tree_reply_t* r =
      xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  // The root's parent is 0 as well, so a walk upwards ends either way.
  const xcb_window_t parent = r ? r->parent : 0;
  free(r);
  return parent;
}

bool IsTransient(xcb_connection_t* c, xcb_window_t window) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c,
      xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                       0, 1),
      nullptr);
  // An owner of 0 counts as none.
  const bool transient =
      r && r->format == 32 && xcb_get_property_value_length(r) >= 4 &&
      *static_cast<uint32_t*>(xcb_get_property_value(r)) != 0;
  free(r);
  return transient;
}

}  // namespace lorvan::cef
