/*
 * Counts take-backs in a row and refuses once kMostTakeBacks is reached; a pause longer than
 * kWindow clears the count only before that.
 */
#include "platform/cef/browser/x11_reparent_fight.h"

#include "base/log.h"

namespace lorvan::cef {

bool ReparentFight::TakeBack(Clock::time_point now) {
  if (take_backs_ > 0 && take_backs_ < kMostTakeBacks && now - last_ > kWindow)
    take_backs_ = 0;
  if (take_backs_ >= kMostTakeBacks) {
    // Only the first refusal finds 5 here; the count then moves past it.
    if (take_backs_++ == kMostTakeBacks) {
      LORVAN_LOG(kWarning,
                 "Chromium's window was taken from the client's %d times "
                 "in a row: it is left where it is",
                 kMostTakeBacks);
    }
    return false;
  }
  ++take_backs_;
  last_ = now;
  return true;
}

}  // namespace lorvan::cef
