/*
 * Drives the laser through press, move and release, and compares page pixels and recorded sync
 * calls. A drag must leave neither a mark nor an object behind, and buttons other than the left
 * must cause no effect at all.
 */
#include "ppapi-board/tools/laser_tool.h"

#include <gtest/gtest.h>

#include "ppapi-board/tools/testing/tool_fixture.h"

namespace {

using Calls = std::vector<std::string>;
using LaserToolTest = ToolFixture;

TEST_F(LaserToolTest, TrailFollowsTheLatestPoints) {
  LaserTool laser(1, 1, kInk, 6);
  EXPECT_FALSE(Press(laser, 10, 75));
  PaintTool(laser);
  // Point i lies at x = 10 + (i - 1) * 7; with the press as point 1, the 24 moves end at 178.
  for (int i = 2; i <= 25; ++i)
    EXPECT_TRUE(Move(laser, 10 + (i - 1) * 7, 75)) << i;
  PaintTool(laser);
  // Point 25 at x = 178 glows, point 1 at x = 10 is long gone.
  EXPECT_NE(At(178, 75), kPageGrey);
  EXPECT_EQ(At(10, 75), kPageGrey);
  EXPECT_TRUE(Release(laser, 178, 75));
  PaintTool(laser);
  EXPECT_EQ(At(178, 75), kPageGrey);
  EXPECT_EQ(Objects(), 0u);
  const Calls calls = SyncCalls();
  // One add, 24 pushes and one remove.
  ASSERT_EQ(calls.size(), 26u);
  EXPECT_EQ(calls.front(), "DataToolManager::AddCommonToolContent(10)=k1");
  EXPECT_EQ(calls[1], "DataToolManager::PushLaserToolContent(k1)");
  EXPECT_EQ(calls.back(), "DataToolManager::RemoveLaserToolContent(k1)");
}

TEST_F(LaserToolTest, OtherButtonsStartNothing) {
  for (int32_t button :
       {PP_INPUTEVENT_MOUSEBUTTON_RIGHT, PP_INPUTEVENT_MOUSEBUTTON_MIDDLE}) {
    LaserTool laser(1, 1, kInk, 6);
    const std::vector<uint32_t> before = AllPixels();
    EXPECT_FALSE(Press(laser, 20, 20, button));
    EXPECT_FALSE(Move(laser, 60, 40, button));
    EXPECT_FALSE(Release(laser, 60, 40, button));
    PaintTool(laser);
    EXPECT_EQ(SyncCalls(), Calls{});
    EXPECT_EQ(Objects(), 0u);
    EXPECT_EQ(AllPixels(), before);
  }
}

}  // namespace
