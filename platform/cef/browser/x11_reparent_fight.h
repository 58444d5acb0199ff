// Internal: a held window that a window manager takes elsewhere comes
// back, unless the manager keeps taking it: the two would fight for ever.
// Take-backs this close after each other count as one fight (a manager
// that takes it in bursts, with pauses between them, is still fighting);
// after this many in a row the window is left where it went, for good.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_X11_REPARENT_FIGHT_H_
#define LORVAN_PLATFORM_CEF_BROWSER_X11_REPARENT_FIGHT_H_

#include <chrono>

namespace lorvan::cef {

class ReparentFight {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kWindow = std::chrono::seconds(10);
  static constexpr int kMostTakeBacks = 5;

  // Whether the window is taken back now; the fight given up is logged
  // once.
  bool TakeBack(Clock::time_point now);

 private:
  int take_backs_ = 0;  // in a row
  Clock::time_point last_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_X11_REPARENT_FIGHT_H_
