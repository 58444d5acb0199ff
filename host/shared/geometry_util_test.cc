/*
 * Checks both directions of the pixel conversion, with negative values that tell rounding down
 * from cutting off: -5 / 2 must give -3, not -2.
 */
#include "host/shared/geometry_util.h"

#include <gtest/gtest.h>

namespace client {
namespace {

TEST(GeometryUtilTest, ConversionsRoundDown) {
  struct Case {
    int value;
    float factor;
    int to_device;
    int to_logical;
  };
  const Case cases[] = {
      {3, 1.5f, 4, 2},     {-3, 1.5f, -5, -2}, {5, 2.0f, 10, 2},
      {-5, 2.0f, -10, -3}, {0, 3.0f, 0, 0},    {7, 1.0f, 7, 7},
      {10, 1.25f, 12, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " @ " << c.factor);
    EXPECT_EQ(LogicalToDevice(c.value, c.factor), c.to_device);
    EXPECT_EQ(DeviceToLogical(c.value, c.factor), c.to_logical);
  }
}

TEST(GeometryUtilTest, RectConvertsEachFieldOnItsOwn) {
  // The logical right edge 1 + 3 = 4 would scale to 6, but the converted fields add up to 1 + 4 =
  // 5.
  EXPECT_EQ(LogicalToDevice(CefRect(1, 1, 3, 3), 1.5f), CefRect(1, 1, 4, 4));
  EXPECT_EQ(LogicalToDevice(CefRect(-1, 2, 5, 0), 2.0f), CefRect(-2, 4, 10, 0));
}

}  // namespace
}  // namespace client
