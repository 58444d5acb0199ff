/*
 * Checks the tools that stand aside while something else is shown over the board. All three must
 * leave the page's objects and the sync queue untouched. What they pass on is seen in two places:
 * clicks for the PPT tool in the board's log, and mouse steps for the IC tool in seen_, filled by
 * an observer on the page.
 */
#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "ppapi-board/tools/ic_tool.h"
#include "ppapi-board/tools/ppt_tool.h"
#include "ppapi-board/tools/scs_tool.h"
#include "ppapi-board/tools/testing/tool_fixture.h"

namespace {

using Forwarded = std::vector<std::tuple<int, int, int>>;

class PassThroughToolsTest : public ToolFixture {
 protected:
  void SetUp() override {
    // The base goes first, because the observer below needs the page it makes.
    ToolFixture::SetUp();
    OnMain([&](WBInstanceTestPeer&) {
      page_->SetIcMouseObserverForTesting(
          [this](int x, int y, int type) { seen_.emplace_back(x, y, type); });
    });
  }
  // Press, move, release and a right press; nothing may be added or sent.
  void Gesture(BaseTool& tool) {
    EXPECT_FALSE(Press(tool, 20, 20));
    EXPECT_FALSE(Move(tool, 40, 30));
    EXPECT_FALSE(Release(tool, 40, 30));
    EXPECT_FALSE(Press(tool, 40, 30, PP_INPUTEVENT_MOUSEBUTTON_RIGHT));
    EXPECT_FALSE(Touch(tool, TOUCH_BEGIN, {5, 5}, 1));
    EXPECT_FALSE(PaintTool(tool));
    EXPECT_EQ(Objects(), 0u);
    EXPECT_EQ(SyncCalls(), std::vector<std::string>{});
  }
  Forwarded seen_;
};

TEST_F(PassThroughToolsTest, AddAndSendNothing) {
  PptTool ppt(1, 1);
  IcTool ic(1, 1);
  ScsTool scs(1, 1);
  EXPECT_EQ(ppt.GetToolType(), TOOL_PPT);
  EXPECT_EQ(ic.GetToolType(), TOOL_IC);
  EXPECT_EQ(scs.GetToolType(), TOOL_SCS);
  for (BaseTool* tool :
       {static_cast<BaseTool*>(&ppt), static_cast<BaseTool*>(&ic),
        static_cast<BaseTool*>(&scs)})
    Gesture(*tool);
}

TEST_F(PassThroughToolsTest, PptForwardsOnlyLeftPresses) {
  PptTool ppt(1, 1);
  // Taking the log empties it, so the next look shows just what these events wrote.
  board_.TakeLog();
  Press(ppt, 20, 20, PP_INPUTEVENT_MOUSEBUTTON_RIGHT);
  Release(ppt, 20, 20);
  EXPECT_EQ(board_.TakeLog(), "");
  Press(ppt, 20, 20);
  EXPECT_NE(board_.TakeLog().find("|SendPPTMouseClick|"), std::string::npos);
}

TEST_F(PassThroughToolsTest, IcForwardsReleasesOnceFlagged) {
  IcTool ic(2, 1.5f);
  Release(ic, 10, 20);
  // A release that follows neither a move nor a press is dropped.
  EXPECT_EQ(seen_, Forwarded{});
  Move(ic, 10, 20);
  Press(ic, 10, 20, PP_INPUTEVENT_MOUSEBUTTON_RIGHT);
  Press(ic, 10, 20);
  Release(ic, 10, 20);
  Release(ic, 11, 20);
  // The canvas scale never applies.
  EXPECT_EQ(seen_, (Forwarded{{20, 40, IcTool::kMove},
                              {20, 40, IcTool::kLeftDown},
                              {20, 40, IcTool::kLeftUp},
                              {22, 40, IcTool::kLeftUp}}));
  seen_.clear();
  OnMain([&](WBInstanceTestPeer&) {
    // With the unscaled flag set, the position passes through without the ratio.
    ic.HandleMouse(MouseEvent(PP_INPUTEVENT_TYPE_MOUSEMOVE, 10, 20, -1),
                   page_.get(), true);
  });
  EXPECT_EQ(seen_, (Forwarded{{10, 20, IcTool::kMove}}));
}

TEST_F(PassThroughToolsTest, IcCoordinatesStayInRange) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // The largest float below 2^31 is 2147483520, as floats there are 128 apart; a bound of
  // INT32_MAX would round up to 2^31 and overflow the conversion.
  EXPECT_EQ(IcTool::WindowCoordinate(kMax, 2), 2147483520);
  EXPECT_EQ(IcTool::WindowCoordinate(kMin, 2), -2147483520);
  // 4.5 is cut towards zero, giving 4 here and -4 for the negative case.
  EXPECT_EQ(IcTool::WindowCoordinate(3, 1.5f), 4);
  EXPECT_EQ(IcTool::WindowCoordinate(-3, 1.5f), -4);
  // Not-a-number has no integer value, so it must come out as 0.
  EXPECT_EQ(
      IcTool::WindowCoordinate(5, std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST_F(PassThroughToolsTest, WindowsInstallTheirTools) {
  OnMain([&](WBInstanceTestPeer&) {
    // Each load replaces the tool set by the one before, so the order also tests switching.
    page_->LoadIcUrl("https://example.test/ic", "");
    EXPECT_EQ(page_->CurrentToolType(), TOOL_IC);
    page_->LoadPPT("/tmp/none.pptx", 100);
    EXPECT_EQ(page_->CurrentToolType(), TOOL_PPT);
    page_->LoadScreenShare(false, false, false, false, true, false, 0, 0, false,
                           "", "");
    EXPECT_EQ(page_->CurrentToolType(), TOOL_SCS);
  });
}

TEST_F(PassThroughToolsTest, OnlyIcTakesTheWheel) {
  PptTool ppt(1, 1);
  IcTool ic(1, 1);
  ScsTool scs(1, 1);
  pp::WheelInputEvent wheel;
  EXPECT_FALSE(ppt.HandleMouseWheel(wheel, page_.get()));
  // True marks the wheel event as taken.
  EXPECT_TRUE(ic.HandleMouseWheel(wheel, page_.get()));
  EXPECT_FALSE(scs.HandleMouseWheel(wheel, page_.get()));
}

}  // namespace
