// Internal: the host's own windows whose X focus goes on to a held window,
// as a window manager hands the focus to its client: the host's top-level
// above the held window's holder (the window with WM_PROTOCOLS, as a
// toolkit's top-level has) and the windows just inside it (GDK's focus
// window). Used on the embedder's thread only.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_X11_HOST_FOCUS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_X11_HOST_FOCUS_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <map>

namespace lorvan::cef {

class HostFocus {
 public:
  HostFocus(xcb_connection_t* c, xcb_window_t root, xcb_atom_t protocols);

  // Watches the host's windows around |parent| for |held|: their focus
  // events come to the connection too, besides what it already hears there.
  void Watch(uint32_t held, uint32_t parent);
  void Forget(uint32_t held);
  // The held window a focus that stops on one of the watched windows goes
  // on to (a focus passing on into a window inside it does not), else 0.
  uint32_t HeldFor(const xcb_focus_in_event_t& e) const;

 private:
  xcb_connection_t* const c_;
  const xcb_window_t root_;
  const xcb_atom_t protocols_;
  std::map<uint32_t, uint32_t> watched_;  // host window -> held window
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_X11_HOST_FOCUS_H_
