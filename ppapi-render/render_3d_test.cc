// The OpenGL ES 2 renderer of the built plug-in, read back through the
// harness: letterbox placement, orientation, the shader's colours and alpha.
#include <gtest/gtest.h>

#include "ppapi-render/testing/render_test_support.h"

namespace {

using lorvan::ppapi::Frame;
using render_testing::ColourArg;
using render_testing::IsClear;
using render_testing::kBlue;
using render_testing::kRed;
using render_testing::TileTest;

class Render3DTest : public TileTest {
 protected:
  // The shader's colour at `alpha`, blended onto the cleared (transparent)
  // buffer with source-alpha blending: colour * a, alpha * a.
  Render3DTest() {
    tolerance_ = 3;
    squared_alpha_ = true;
  }
  void SetUp() override { Open(399, 299); }  // a view of 400 x 300
};

TEST_F(Render3DTest, LetterboxedUprightInTheShadersColours) {
  ExpectRedOverBlue();
}

TEST_F(Render3DTest, AlphaPlaneBlendsOntoTheClearedBuffer) {
  ExpectTranslucentRedOverBlue(128, 255);
}

TEST_F(Render3DTest, NewFrameSizeAndNewViewSizeAreApplied) {
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + ColourArg(kRed),
                    "--b=" + ColourArg(kRed)},
                   &frame));
  // A square frame: letterbox (50, 0, 300, 300).
  ASSERT_TRUE(Show({"--width=320", "--height=320", "--a=" + ColourArg(kBlue),
                    "--b=" + ColourArg(kBlue)},
                   &frame));
  EXPECT_EQ(frame.width, 400);
  EXPECT_TRUE(IsClear(frame, 45, 150));
  EXPECT_TRUE(Near(frame, 55, 150, kBlue));
  EXPECT_TRUE(Near(frame, 344, 150, kBlue));
  EXPECT_TRUE(IsClear(frame, 355, 150));
  // A view of 200 x 100 from the next frame on: letterbox (11, 0, 177, 100).
  host_.host().ChangeView(instance_, PP_Rect{{0, 0}, {199, 99}}, 1.0f);
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + ColourArg(kRed),
                    "--b=" + ColourArg(kRed)},
                   &frame));
  EXPECT_EQ(frame.width, 200);
  EXPECT_EQ(frame.height, 100);
  EXPECT_TRUE(IsClear(frame, 5, 50));
  EXPECT_TRUE(Near(frame, 100, 50, kRed));
  EXPECT_TRUE(IsClear(frame, 194, 50));
}

TEST_F(Render3DTest, LostContextIsRemadeAndDrawsTheNextFrame) {
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + ColourArg(kRed),
                    "--b=" + ColourArg(kRed)},
                   &frame));
  host_.host().LoseGraphics3DContexts(instance_);
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + ColourArg(kBlue),
                    "--b=" + ColourArg(kBlue)},
                   &frame));
  EXPECT_TRUE(Near(frame, 200, 150, kBlue));
}

}  // namespace
