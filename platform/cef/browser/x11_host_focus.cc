/*
 * Finds which held window should get the keyboard when the X focus lands on one of the host's own
 * windows. Watch climbs from the holder to the host's top-level, selects focus events there and on
 * its direct children, and maps them to the held window; HeldFor looks an event up in that map,
 * and Forget drops the entries. The focus itself is not set here.
 */
#include "platform/cef/browser/x11_host_focus.h"

#include <stdlib.h>

#include <vector>

#include "platform/cef/browser/xcb_display.h"

namespace lorvan::cef {

HostFocus::HostFocus(xcb_connection_t* c,
                     xcb_window_t root,
                     xcb_atom_t protocols)
    : c_(c), root_(root), protocols_(protocols) {}

void HostFocus::Watch(uint32_t held, uint32_t parent) {
  uint32_t top = 0;
  for (uint32_t w = parent; w && w != root_; w = WindowParent(c_, w)) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, protocols_, XCB_ATOM_ATOM, 0, 0),
        nullptr);
    // A length of 0 fetches no data: the reply's type alone tells whether the property exists.
    const bool has_protocols = r && r->type != XCB_ATOM_NONE;
    free(r);
    if (has_protocols) {
      top = w;
      break;
    }
  }
  // Nothing is watched then, so HeldFor answers 0 for these windows.
  if (!top)
    return;
  std::vector<uint32_t> windows = {top};
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    windows.insert(windows.end(), children,
                   children + xcb_query_tree_children_length(tree));
    free(tree);
  }
  for (uint32_t w : windows) {
    // |held| is itself a child of |top| when |parent| is the top-level.
    if (w == held)
      continue;
    // Added to what this connection already hears there (a top-level
    // watched since its creation keeps its structure and properties).
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        c_, xcb_get_window_attributes(c_, w), nullptr);
    // The server replaces this connection's whole mask, so the old bits are sent again.
    const uint32_t mask =
        (a ? a->your_event_mask : 0) | XCB_EVENT_MASK_FOCUS_CHANGE;
    free(a);
    xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
    watched_[w] = held;
  }
}

// The event masks stay selected; later focus events there find no entry and give 0.
void HostFocus::Forget(uint32_t held) {
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (it->second == held)
      it = watched_.erase(it);
    else
      ++it;
  }
}

uint32_t HostFocus::HeldFor(const xcb_focus_in_event_t& e) const {
  auto watched = watched_.find(e.event);
  // These details mean the focus stopped on the event window itself. Focus coming from another
  // top-level to a child of |top| reaches |top| as NonlinearVirtual, which gives 0.
  const bool here = e.detail == XCB_NOTIFY_DETAIL_ANCESTOR ||
                    e.detail == XCB_NOTIFY_DETAIL_INFERIOR ||
                    e.detail == XCB_NOTIFY_DETAIL_NONLINEAR;
  const bool normal = e.mode == XCB_NOTIFY_MODE_NORMAL ||
                      e.mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
  return watched != watched_.end() && here && normal ? watched->second : 0;
}

}  // namespace lorvan::cef
