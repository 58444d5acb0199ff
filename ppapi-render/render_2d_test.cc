// The 2D renderer of the built plug-in (the harness refuses 3D contexts):
// letterbox, colours, premultiplied alpha, full screen, tolerance, scale.
#include <gtest/gtest.h>

#include "ppapi-render/testing/render_test_support.h"

namespace {

using lorvan::ppapi::Frame;
using nlohmann::json;
using render_testing::ColourArg;
using render_testing::IsClear;
using render_testing::kBlue;
using render_testing::kRed;
using render_testing::TileTest;

class Render2DTest : public TileTest {
 protected:
  // The scaler's colour, premultiplied: within 4 of the shader's formula.
  Render2DTest() {
    tolerance_ = 4;
    // The frame's alpha reaches the buffer as it is: 128 stays 128, where blending it by itself
    // would leave 128 * 128 / 255 = 64.
    squared_alpha_ = false;
  }
  void SetUp() override {
    ASSERT_TRUE(host_.loaded());
    // Set before a test calls Open, since the instance has to find 3D contexts refused when it is
    // made.
    host_.host().SetRefuseGraphics3D(true);
  }
};

TEST_F(Render2DTest, LetterboxedUprightInTheFramesColours) {
  Open(399, 299);
  ExpectRedOverBlue();
}

TEST_F(Render2DTest, AlphaIsPremultiplied) {
  Open(399, 299);
  ExpectTranslucentRedOverBlue(128, 64);
}

TEST_F(Render2DTest, FullScreenDrawsTheLeft960Columns) {
  Open(479, 359);  // 480 x 360
  const std::vector<std::string> wide = {
      "--width=1280", "--height=720", "--split=cols:960",
      "--a=" + ColourArg(kRed), "--b=" + ColourArg(kBlue)};
  Frame frame;
  ASSERT_TRUE(Show(wide, &frame));
  // Whole: letterbox (0, 45, 480, 270), blue at the right.
  EXPECT_TRUE(IsClear(frame, 240, 20));
  // The colours meet at column 960 of 1280, which is 480 * 960 / 1280 = 360 in the view, so both
  // points lie well inside their halves.
  EXPECT_TRUE(Near(frame, 5, 180, kRed));
  EXPECT_TRUE(Near(frame, 475, 180, kBlue));
  // The same frame is sent again after the command, because the check needs a picture drawn in the
  // new mode.
  host_.Send(instance_, {{"command", "wbFullScreen"}, {"enable", true}});
  ASSERT_TRUE(Show(wide, &frame));
  // 960 x 720 fills 480 x 360: red to the right edge.
  EXPECT_TRUE(Near(frame, 240, 2, kRed));
  // Column 478 would be blue if the whole 1280 columns were still being drawn.
  EXPECT_TRUE(Near(frame, 478, 180, kRed));
  // A frame narrower than 960 is drawn whole.
  ASSERT_TRUE(Show({"--width=640", "--height=480", "--split=cols:320",
                    "--a=" + ColourArg(kRed), "--b=" + ColourArg(kBlue)},
                   &frame));
  // 640 x 480 has the view's shape and fills it, with the colours meeting at column 240. Blue at
  // the right shows that no columns were cut off.
  EXPECT_TRUE(Near(frame, 10, 180, kRed));
  EXPECT_TRUE(Near(frame, 470, 180, kBlue));
}

TEST_F(Render2DTest, ScratchScaleSlotOnlyAsADouble) {
  Open(659, 359);  // 660 x 360: letterbox (10, 0, 640, 360)
  const std::vector<std::string> frame_options = {"--width=640", "--height=360",
                                                  "--a=" + ColourArg(kRed),
                                                  "--b=" + ColourArg(kRed)};
  // The view's ratio is 1.833 and the frame's 1.778, 0.056 apart. The integer 1 would be loose
  // enough to fill the view if it were taken, so the letterbox shows that it is not. 0.01 comes
  // after 0.1 to show that a later double replaces an earlier one.
  struct {
    json slot;
    bool fills;
  } cases[] = {{1, false}, {0.1, true}, {0.01, false}};
  for (const auto& c : cases) {
    host_.Send(instance_, {{"command", "playAV"},
                           {"userNumber", user_.id()},
                           {"isSelf", false},
                           {"audioOnly", 1},
                           {"scratchScaleSlot", c.slot}});
    Frame frame;
    ASSERT_TRUE(Show(frame_options, &frame));
    // Column 5 lies in the left bar of 10 columns: clear when letterboxed, painted when the frame
    // fills the view.
    EXPECT_EQ(!IsClear(frame, 5, 180), c.fills) << c.slot;
    EXPECT_TRUE(Near(frame, 330, 180, kRed));
  }
}

TEST_F(Render2DTest, ViewSizeAtDeviceScale) {
  Open(299, 199, 2.0f);
  Frame frame;
  ASSERT_TRUE(Show({"--width=600", "--height=400", "--a=" + ColourArg(kRed),
                    "--b=" + ColourArg(kRed)},
                   &frame));
  EXPECT_EQ(frame.width, 600);
  EXPECT_EQ(frame.height, 400);
  EXPECT_FLOAT_EQ(frame.scale, 0.5f);
  EXPECT_TRUE(Near(frame, 599, 399, kRed));
}

}  // namespace
