#include "platform/cef/browser/x11_strays.h"

#include "base/log.h"
#include "platform/cef/browser/xcb_display.h"

namespace lorvan::cef {

namespace {

// A window of Chromium's own that is kept out of sight is asked to close
// once it has had this long to turn out ours (a later window gets its
// title just after it appears).
constexpr auto kStrayGrace = std::chrono::seconds(1);
// ... and asked again after this.
constexpr auto kStrayAskAgain = std::chrono::seconds(2);
// How long after ShowAll new ones go to the desktop too.
constexpr auto kShowStraysFor = std::chrono::seconds(2);

}  // namespace

void ToDesktop(xcb_connection_t* c, xcb_window_t root, uint32_t window) {
  const uint32_t override_redirect = 0;
  xcb_change_window_attributes(c, window, XCB_CW_OVERRIDE_REDIRECT,
                               &override_redirect);
  xcb_reparent_window(c, window, root, 0, 0);
}

StrayWindows::StrayWindows(xcb_connection_t* c, xcb_window_t root)
    : c_(c),
      root_(root),
      name_atom_(InternAtom(c, "_NET_WM_NAME")),
      protocols_atom_(InternAtom(c, "WM_PROTOCOLS")),
      delete_atom_(InternAtom(c, "WM_DELETE_WINDOW")) {}

void StrayWindows::ShowAll() {
  for (const auto& [w, stray] : strays_)
    ToDesktop(c_, root_, w);
  strays_.clear();
  show_until_ = Clock::now() + kShowStraysFor;
}

void StrayWindows::OwnerNamed(uint32_t window) {
  if (strays_.count(window) && IsTransient(c_, window)) {
    strays_.erase(window);
    ToDesktop(c_, root_, window);
  }
}

bool StrayWindows::Ours(uint32_t window) {
  if (own_token_.empty())
    return false;
  for (xcb_atom_t property :
       {static_cast<xcb_atom_t>(XCB_ATOM_WM_CLASS),
        static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME), name_atom_}) {
    if (WindowText(c_, window, property).find(own_token_) != std::string::npos)
      return true;
  }
  return false;
}

void StrayWindows::CloseDue() {
  const Clock::time_point now = Clock::now();
  for (auto it = strays_.begin(); it != strays_.end();) {
    // A dialog whose owner was named only after we looked.
    if (IsTransient(c_, it->first)) {
      ToDesktop(c_, root_, it->first);
      it = strays_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [window, stray] : strays_) {
    if (now - stray.parked < kStrayGrace ||
        (stray.asked && now - *stray.asked < kStrayAskAgain) || Ours(window))
      continue;
    if (!stray.asked) {
      LORVAN_LOG(kInfo, "closing a window of Chromium's own: %s",
                 WindowText(c_, window, name_atom_).c_str());
    }
    stray.asked = now;
    AskWindowToClose(c_, window, protocols_atom_, delete_atom_);
  }
}

}  // namespace lorvan::cef
