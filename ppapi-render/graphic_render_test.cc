/*
 * Checks the letterbox arithmetic and the view size calculation with fixed numbers, without a
 * plug-in or host.
 */
#include "ppapi-render/graphic_render.h"

#include <gtest/gtest.h>

namespace {

// The first row: 640 x 360 across 400 columns is 400 * 360 / 640 = 225 rows, and half of the 75
// left over is 37. In the next two, 660 / 360 and 640 / 360 differ by 0.056: over the default
// tolerance, under 0.1.
TEST(LetterBoxTest, Table) {
  struct {
    pp::Rect src, dst;
    double tolerance;
    pp::Rect expect;
  } cases[] = {
      {{640, 360}, {400, 300}, kDefaultAspectTolerance, {0, 37, 400, 225}},
      {{640, 360}, {660, 360}, kDefaultAspectTolerance, {10, 0, 640, 360}},
      {{640, 360}, {660, 360}, 0.1, {0, 0, 660, 360}},
      // The products need 64 bits.
      {{4'000'000, 1},
       {4000, 4000},
       kDefaultAspectTolerance,
       {0, 2000, 4000, 0}},
      {{640, 360}, {0, 300}, kDefaultAspectTolerance, {0, 0, 0, 300}},
      {{640, 360},
       {20, 10, 640, 360},
       kDefaultAspectTolerance,
       {20, 10, 640, 360}},
  };
  for (const auto& c : cases) {
    pp::Rect r = LetterBox(c.src, c.dst, c.tolerance);
    EXPECT_EQ(r, c.expect) << c.src.width() << "x" << c.src.height() << " in "
                           << c.dst.width() << "x" << c.dst.height() << ": "
                           << r.x() << "," << r.y() << "," << r.width() << ","
                           << r.height();
  }
  // This is the float 0.05 widened to a double.
  EXPECT_EQ(kDefaultAspectTolerance, 0.05000000074505806);
}

// (299 + 1) * 2 = 600 and (49 + 1) * 1.5 = 75.
TEST(ViewSizeTest, OneMoreCssPixelAtTheScaleRoundedUp) {
  EXPECT_EQ(ViewSizeOf(299, 199, 2.0f), pp::Size(600, 400));
  EXPECT_EQ(ViewSizeOf(399, 299, 1.0f), pp::Size(400, 300));
  EXPECT_EQ(ViewSizeOf(99, 49, 1.5f), pp::Size(150, 75));
}

}  // namespace
