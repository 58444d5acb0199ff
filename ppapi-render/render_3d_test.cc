// The OpenGL ES 2 renderer of the built plug-in, read back through the
// harness: letterbox placement, orientation, the shader's colours and alpha.
#include <cstdlib>

#include <gtest/gtest.h>

#include "ppapi-render/testing/render_test_support.h"

namespace {

using lorvan::ppapi::Frame;
using lorvan::ppapi::Rgba;
using render_testing::Produce;
using render_testing::RenderHost;
using render_testing::Rgb;
using render_testing::ShaderColour;
using render_testing::TestUser;

// Limited-range colours: a red and a blue.
constexpr int kRed[3] = {81, 90, 240};
constexpr int kBlue[3] = {41, 240, 110};

std::string Colour(const int c[3], int alpha = 255) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
         std::to_string(c[2]) + "," + std::to_string(alpha);
}

// The pixel is the shader's colour at `alpha`, blended onto the cleared
// (transparent) buffer with source-alpha blending: colour * a, alpha * a.
testing::AssertionResult Near(const Frame& frame,
                              int x,
                              int y,
                              const int yuv[3],
                              int alpha = 255) {
  Rgb c = ShaderColour(yuv[0], yuv[1], yuv[2]);
  Rgba want{static_cast<uint8_t>(c.r * alpha / 255),
            static_cast<uint8_t>(c.g * alpha / 255),
            static_cast<uint8_t>(c.b * alpha / 255),
            static_cast<uint8_t>(alpha * alpha / 255)};
  Rgba got = frame.PixelAt(x, y);
  if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 &&
      std::abs(got.b - want.b) <= 3 && std::abs(got.a - want.a) <= 3)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "(" << x << "," << y << ") is " << int(got.r) << "," << int(got.g)
         << "," << int(got.b) << "," << int(got.a) << ", want " << int(want.r)
         << "," << int(want.g) << "," << int(want.b) << "," << int(want.a);
}

bool Clear(const Frame& frame, int x, int y) {
  return frame.PixelAt(x, y) == Rgba{0, 0, 0, 0};
}

class Render3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded());
    instance_ = host_.Create(399, 299);  // a view of 400 x 300
    ASSERT_NE(instance_, 0);
    ASSERT_TRUE(host_.Play(instance_, user_.id()));
  }
  bool Show(const std::vector<std::string>& options, Frame* frame) {
    return Produce(user_.id(), options) &&
           host_.NextFrame(instance_, &serial_, frame);
  }

  TestUser user_;
  RenderHost host_;
  PP_Instance instance_ = 0;
  uint64_t serial_ = 0;
};

TEST_F(Render3DTest, LetterboxedUprightInTheShadersColours) {
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kRed),
                    "--b=" + Colour(kBlue)},
                   &frame));
  ASSERT_EQ(frame.width, 400);
  ASSERT_EQ(frame.height, 300);
  // Letterbox (0, 37, 400, 225): red above row 149, blue below.
  for (int x : {1, 200, 398}) {
    EXPECT_TRUE(Near(frame, x, 40, kRed));
    EXPECT_TRUE(Near(frame, x, 140, kRed));
    EXPECT_TRUE(Near(frame, x, 160, kBlue));
    EXPECT_TRUE(Near(frame, x, 259, kBlue));
    EXPECT_TRUE(Clear(frame, x, 35));
    EXPECT_TRUE(Clear(frame, x, 263));
  }
}

TEST_F(Render3DTest, AlphaPlaneBlendsOntoTheClearedBuffer) {
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kRed, 128),
                    "--b=" + Colour(kBlue, 255), "--alpha"},
                   &frame));
  EXPECT_TRUE(Near(frame, 200, 60, kRed, 128));
  EXPECT_TRUE(Near(frame, 200, 240, kBlue, 255));
  EXPECT_TRUE(Clear(frame, 200, 10));
}

TEST_F(Render3DTest, NewFrameSizeAndNewViewSizeAreApplied) {
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kRed),
                    "--b=" + Colour(kRed)},
                   &frame));
  // A square frame: letterbox (50, 0, 300, 300).
  ASSERT_TRUE(Show({"--width=320", "--height=320", "--a=" + Colour(kBlue),
                    "--b=" + Colour(kBlue)},
                   &frame));
  EXPECT_EQ(frame.width, 400);
  EXPECT_TRUE(Clear(frame, 45, 150));
  EXPECT_TRUE(Near(frame, 55, 150, kBlue));
  EXPECT_TRUE(Near(frame, 344, 150, kBlue));
  EXPECT_TRUE(Clear(frame, 355, 150));
  // A view of 200 x 100 from the next frame on: letterbox (11, 0, 177, 100).
  host_.host().ChangeView(instance_, PP_Rect{{0, 0}, {199, 99}}, 1.0f);
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kRed),
                    "--b=" + Colour(kRed)},
                   &frame));
  EXPECT_EQ(frame.width, 200);
  EXPECT_EQ(frame.height, 100);
  EXPECT_TRUE(Clear(frame, 5, 50));
  EXPECT_TRUE(Near(frame, 100, 50, kRed));
  EXPECT_TRUE(Clear(frame, 194, 50));
}

TEST_F(Render3DTest, LostContextIsRemadeAndDrawsTheNextFrame) {
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kRed),
                    "--b=" + Colour(kRed)},
                   &frame));
  host_.host().LoseGraphics3DContexts(instance_);
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kBlue),
                    "--b=" + Colour(kBlue)},
                   &frame));
  EXPECT_TRUE(Near(frame, 200, 150, kBlue));
}

}  // namespace
