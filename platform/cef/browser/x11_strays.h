// Internal: Chromium's other top-levels while a window of it is held, kept
// out of sight from their creation (in a never-mapped window of the
// embedder): dialogs of a window (WM_TRANSIENT_FOR) go to the desktop,
// windows whose class or title carries this run's token wait for their
// Embed, the rest are asked to close, as a window manager would, once they
// had time to turn out ours. Used on the embedder's thread only.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_X11_STRAYS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_X11_STRAYS_H_

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lorvan::cef {

// To the root as it was: managed once it maps (or, mapped already, as it
// lands).
void ToDesktop(xcb_connection_t* c, xcb_window_t root, uint32_t window);

class StrayWindows {
 public:
  using Clock = std::chrono::steady_clock;

  StrayWindows(xcb_connection_t* c, xcb_window_t root);

  // This run's token, in the class or title of windows of ours.
  void set_own_token(const std::string& token) { own_token_ = token; }
  // New ones are kept out of sight (not while they are being shown).
  bool Keeping() const { return Clock::now() >= show_until_; }
  void Keep(uint32_t window) { strays_[window] = Stray{Clock::now(), {}}; }
  void Forget(uint32_t window) { strays_.erase(window); }
  bool empty() const { return strays_.empty(); }
  // Those kept now, and those that appear in the next while, go to the
  // desktop (a popup the client lets open).
  void ShowAll();
  // It named its owner: a dialog, for the desktop.
  void OwnerNamed(uint32_t window);
  // Dialogs go to the desktop; the others are asked to close once their
  // grace is over.
  void CloseDue();

 private:
  struct Stray {
    Clock::time_point parked;
    std::optional<Clock::time_point> asked;
  };
  bool Ours(uint32_t window);

  xcb_connection_t* const c_;
  const xcb_window_t root_;
  xcb_atom_t name_atom_, protocols_atom_, delete_atom_;
  std::string own_token_;
  std::map<uint32_t, Stray> strays_;
  Clock::time_point show_until_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_X11_STRAYS_H_
