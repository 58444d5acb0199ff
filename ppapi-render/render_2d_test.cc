// The 2D renderer of the built plug-in (the harness refuses 3D contexts):
// letterbox, colours, premultiplied alpha, full screen, tolerance, scale.
#include <cstdlib>

#include <gtest/gtest.h>

#include "ppapi-render/testing/render_test_support.h"

namespace {

using lorvan::ppapi::Frame;
using lorvan::ppapi::Rgba;
using nlohmann::json;
using render_testing::Produce;
using render_testing::RenderHost;
using render_testing::Rgb;
using render_testing::ShaderColour;
using render_testing::TestUser;

constexpr int kRed[3] = {81, 90, 240};
constexpr int kBlue[3] = {41, 240, 110};

std::string Colour(const int c[3], int alpha = 255) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
         std::to_string(c[2]) + "," + std::to_string(alpha);
}

// The scaler's colour, premultiplied: within 4 of the shader's formula.
testing::AssertionResult Near(const Frame& frame,
                              int x,
                              int y,
                              const int yuv[3],
                              int alpha = 255) {
  Rgb c = ShaderColour(yuv[0], yuv[1], yuv[2]);
  Rgba want{static_cast<uint8_t>(c.r * alpha / 255),
            static_cast<uint8_t>(c.g * alpha / 255),
            static_cast<uint8_t>(c.b * alpha / 255),
            static_cast<uint8_t>(alpha)};
  Rgba got = frame.PixelAt(x, y);
  if (std::abs(got.r - want.r) <= 4 && std::abs(got.g - want.g) <= 4 &&
      std::abs(got.b - want.b) <= 4 && got.a == want.a)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "(" << x << "," << y << ") is " << int(got.r) << "," << int(got.g)
         << "," << int(got.b) << "," << int(got.a) << ", want " << int(want.r)
         << "," << int(want.g) << "," << int(want.b) << "," << int(want.a);
}

bool Clear(const Frame& frame, int x, int y) {
  return frame.PixelAt(x, y) == Rgba{0, 0, 0, 0};
}

class Render2DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded());
    host_.host().SetRefuseGraphics3D(true);
  }
  void Open(int css_width, int css_height, float scale = 1) {
    instance_ = host_.Create(css_width, css_height, scale);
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

TEST_F(Render2DTest, LetterboxedUprightInTheFramesColours) {
  Open(399, 299);
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kRed),
                    "--b=" + Colour(kBlue)},
                   &frame));
  ASSERT_EQ(frame.width, 400);
  ASSERT_EQ(frame.height, 300);
  for (int x : {1, 200, 398}) {
    EXPECT_TRUE(Near(frame, x, 40, kRed));
    EXPECT_TRUE(Near(frame, x, 140, kRed));
    EXPECT_TRUE(Near(frame, x, 160, kBlue));
    EXPECT_TRUE(Near(frame, x, 259, kBlue));
    EXPECT_TRUE(Clear(frame, x, 35));
    EXPECT_TRUE(Clear(frame, x, 263));
  }
}

TEST_F(Render2DTest, AlphaIsPremultiplied) {
  Open(399, 299);
  Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + Colour(kRed, 128),
                    "--b=" + Colour(kBlue, 64), "--alpha"},
                   &frame));
  EXPECT_TRUE(Near(frame, 200, 60, kRed, 128));
  EXPECT_TRUE(Near(frame, 200, 240, kBlue, 64));
  EXPECT_TRUE(Clear(frame, 200, 10));
}

TEST_F(Render2DTest, FullScreenDrawsTheLeft960Columns) {
  Open(479, 359);  // 480 x 360
  const std::vector<std::string> wide = {
      "--width=1280", "--height=720", "--split=cols:960", "--a=" + Colour(kRed),
      "--b=" + Colour(kBlue)};
  Frame frame;
  ASSERT_TRUE(Show(wide, &frame));
  // Whole: letterbox (0, 45, 480, 270), blue at the right.
  EXPECT_TRUE(Clear(frame, 240, 20));
  EXPECT_TRUE(Near(frame, 5, 180, kRed));
  EXPECT_TRUE(Near(frame, 475, 180, kBlue));
  host_.Send(instance_, {{"command", "wbFullScreen"}, {"enable", true}});
  ASSERT_TRUE(Show(wide, &frame));
  // 960 x 720 fills 480 x 360: red to the right edge.
  EXPECT_TRUE(Near(frame, 240, 2, kRed));
  EXPECT_TRUE(Near(frame, 478, 180, kRed));
  // A frame narrower than 960 is drawn whole.
  ASSERT_TRUE(Show({"--width=640", "--height=480", "--split=cols:320",
                    "--a=" + Colour(kRed), "--b=" + Colour(kBlue)},
                   &frame));
  EXPECT_TRUE(Near(frame, 10, 180, kRed));
  EXPECT_TRUE(Near(frame, 470, 180, kBlue));
}

TEST_F(Render2DTest, ScratchScaleSlotOnlyAsADouble) {
  Open(659, 359);  // 660 x 360: letterbox (10, 0, 640, 360)
  const std::vector<std::string> frame_options = {"--width=640", "--height=360",
                                                  "--a=" + Colour(kRed),
                                                  "--b=" + Colour(kRed)};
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
    EXPECT_EQ(!Clear(frame, 5, 180), c.fills) << c.slot;
    EXPECT_TRUE(Near(frame, 330, 180, kRed));
  }
}

TEST_F(Render2DTest, ViewSizeAtDeviceScale) {
  Open(299, 199, 2.0f);
  Frame frame;
  ASSERT_TRUE(Show({"--width=600", "--height=400", "--a=" + Colour(kRed),
                    "--b=" + Colour(kRed)},
                   &frame));
  EXPECT_EQ(frame.width, 600);
  EXPECT_EQ(frame.height, 400);
  EXPECT_FLOAT_EQ(frame.scale, 0.5f);
  EXPECT_TRUE(Near(frame, 599, 399, kRed));
}

}  // namespace
