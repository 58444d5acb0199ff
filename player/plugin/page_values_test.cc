/*
 * Pins how page values are converted or refused, with plain pp::Var inputs and no plugin instance.
 * Most weight is on the edges: wrong types, non-finite numbers and the last value inside each
 * limit.
 */
#include "player/plugin/page_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace player {
namespace {

// The fraction is cut toward zero after scaling: -0.0015 s is -1.5 ms and gives -1, where rounding
// down would give -2.
TEST(PageValuesTest, SeekMillis) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    pp::Var in;
    std::optional<int32_t> out;
  } cases[] = {
      {pp::Var(int32_t{12}), 12000},
      {pp::Var(1.5), 1500},
      {pp::Var(-0.0015), -1},
      {pp::Var(int32_t{2147483}), 2147483000},
      {pp::Var(int32_t{2147484}), std::nullopt},  // past int32 ms
      {pp::Var(-2147484.0), std::nullopt},
      {pp::Var(std::nan("")), std::nullopt},
      {pp::Var(inf), std::nullopt},
      {pp::Var("12"), std::nullopt},
      {pp::Var(true), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.DebugString());
    EXPECT_EQ(SeekMillis(c.in), c.out);
  }
}

TEST(PageValuesTest, PlaybackRate) {
  EXPECT_EQ(PlaybackRateOf(pp::Var(int32_t{2})), 2.0);
  EXPECT_EQ(PlaybackRateOf(pp::Var(0.5)), 0.5);
  EXPECT_FALSE(PlaybackRateOf(pp::Var(int32_t{0})));
  EXPECT_FALSE(PlaybackRateOf(pp::Var(-1.0)));
  EXPECT_FALSE(PlaybackRateOf(pp::Var(std::nan(""))));
  EXPECT_FALSE(
      PlaybackRateOf(pp::Var(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(PlaybackRateOf(pp::Var("2")));
}

TEST(PageValuesTest, Hosts) {
  EXPECT_EQ(HostRefusal("media.example:8080"), nullptr);
  // The limit is inclusive: 255 bytes pass and 256 do not.
  EXPECT_EQ(HostRefusal(std::string(255, 'h')), nullptr);
  EXPECT_NE(HostRefusal(std::string(256, 'h')), nullptr);
  EXPECT_NE(HostRefusal("a\r\nX-Injected: 1"), nullptr);
  EXPECT_NE(HostRefusal("a\nb"), nullptr);
  // Without the length 3 the string would end at the NUL and become the acceptable host "a".
  EXPECT_NE(HostRefusal(std::string("a\0b", 3)), nullptr);
}

}  // namespace
}  // namespace player
