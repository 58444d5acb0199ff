#include "platform/cef/browser/x11_reparent_fight.h"

#include "gtest/gtest.h"

namespace lorvan::cef {
namespace {

using std::chrono::seconds;

// Five take-backs in a row, then the window is left for good; a pause
// longer than the fight's window before that starts the count again.
TEST(ReparentFightTest, FiveTakeBacksInARowThenNoMore) {
  const ReparentFight::Clock::time_point t0{};
  ReparentFight fight;
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(fight.TakeBack(t0 + seconds(i)));
  // A pause: the fight so far is over.
  const auto later = t0 + seconds(3) + ReparentFight::kWindow + seconds(1);
  for (int i = 0; i < ReparentFight::kMostTakeBacks; ++i)
    EXPECT_TRUE(fight.TakeBack(later + seconds(i))) << i;
  EXPECT_FALSE(fight.TakeBack(later + seconds(5)));
  // Given up for good, pause or not.
  EXPECT_FALSE(fight.TakeBack(later + seconds(100)));
}

}  // namespace
}  // namespace lorvan::cef
