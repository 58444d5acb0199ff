// The OpenGL ES device under the real host (EGL surfaceless): pictures are
// read back from the swapped frames.
#include "player/cef/gles_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "player/testing/device_harness.h"

namespace {

using lorvan::ppapi::Frame;
using player_testing::DeviceHarness;
using player_testing::YuvPicture;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

class GLESDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.ok()); }

  // Opens the preferred device (0) on the worker; must be the GL one.
  GLESDevice* Open(FFWindow* window,
                   const YuvPicture& picture,
                   GrayBmp* bmp = nullptr,
                   float alpha = 0) {
    FFDeviceParam param = h.VideoParam(window, picture, 0, bmp, alpha);
    FFDevice* device = h.Open(&param);
    EXPECT_EQ(param.deviceId, 0);
    return dynamic_cast<GLESDevice*>(device);
  }
  int32_t Write(FFDevice* device, YuvPicture* picture) {
    return h.Write(device, picture->frame());
  }
  void Close(FFDevice* device) { h.Close(device); }
  Frame WaitFrame(uint64_t serial) { return h.WaitFrame(serial); }

  DeviceHarness h;
};

void ExpectNear(const lorvan::ppapi::Rgba& got,
                const player_testing::Bar& want,
                int tolerance,
                const std::string& where) {
  EXPECT_NEAR(got.r, want.r, tolerance) << where;
  EXPECT_NEAR(got.g, want.g, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
  EXPECT_EQ(got.a, 255) << where;
}

// The shader's matrix uses wide-gamut coefficients, so saturated bars land
// up to 30 levels from their BT.601 values (greys are exact); each bar still
// lies nearest its own colour.
constexpr int kBarTolerance = 32;

int NearestBar(const lorvan::ppapi::Rgba& p) {
  const auto& bars = player_testing::Bars();
  int best = -1, best_d = 1 << 30;
  for (int i = 0; i < static_cast<int>(bars.size()); ++i) {
    const int d = (p.r - bars[i].r) * (p.r - bars[i].r) +
                  (p.g - bars[i].g) * (p.g - bars[i].g) +
                  (p.b - bars[i].b) * (p.b - bars[i].b);
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

TEST_F(GLESDeviceTest, ColourBarsAndPaddingStayHidden) {
  struct Case {
    int32_t width, line, view_w, view_h;
  } cases[] = {{320, 320, 320, 90}, {1270, 1280, 1270, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    YuvPicture picture(c.width, 90, c.line, c.line / 2);
    picture.Fill(16, 128, 128);
    PaintBars(&picture);
    // Loud magenta-green: anything of it on screen is the padding.
    picture.PaintPadding(255, 255, 0);
    FFWindow* window = h.NewWindow(c.view_w, c.view_h);
    GLESDevice* device = Open(window, picture);
    ASSERT_NE(device, nullptr);
    const uint64_t serial = h.Shown() + 1;
    Write(device, &picture);
    Frame frame = WaitFrame(serial);
    ASSERT_EQ(frame.width, c.view_w);
    ASSERT_EQ(frame.height, c.view_h);
    const auto& bars = player_testing::Bars();
    const int n = static_cast<int>(bars.size());
    for (int i = 0; i < n; ++i) {
      const int x = (2 * i + 1) * c.view_w / (2 * n);
      for (int y : {5, c.view_h / 2, c.view_h - 5}) {
        ExpectNear(frame.PixelAt(x, y), bars[i], kBarTolerance,
                   "bar " + std::to_string(i) + " y " + std::to_string(y));
        EXPECT_EQ(NearestBar(frame.PixelAt(x, y)), i);
      }
    }
    // The right edge shows the last (black) bar, never the padding.
    for (int x = c.view_w - 3; x < c.view_w; ++x) {
      for (int y : {0, c.view_h / 2, c.view_h - 1})
        ExpectNear(frame.PixelAt(x, y), bars[n - 1], kBarTolerance,
                   "edge " + std::to_string(x));
    }
    Close(device);
  }
}

// Tiles of a tenth of the width and 0.08 of the height, the bitmap
// stretched over each (the tile-part bounds of 0.5 pass for every tile
// coordinate, which stays below 0.1 and 0.08).
TEST_F(GLESDeviceTest, WatermarkDarkensMaskedPixelsOfEveryTile) {
  const int W = 800, H = 400;
  GrayBmp* bmp = createGrayBmp("abc", 3);
  ASSERT_NE(bmp, nullptr);
  incRef(bmp);
  YuvPicture picture(320, 180, 320, 160);
  picture.Fill(180, 128, 128);
  FFWindow* window = h.NewWindow(W, H);
  GLESDevice* device = Open(window, picture, bmp, 0.5f);
  ASSERT_NE(device, nullptr);
  Write(device, &picture);
  Frame frame = WaitFrame(1);
  // Y 180 with neutral chroma.
  const int plain = 191;
  const double tile_w = 0.1 * W, tile_h = 0.08 * H;
  const double texel_w = tile_w / bmp->stride;
  const double texel_h = tile_h / bmp->height;
  int darkened = 0, kept = 0;
  for (int tx : {0, 3, 9}) {
    for (int ty : {0, 5, 12}) {
      SCOPED_TRACE(std::to_string(tx) + "," + std::to_string(ty));
      for (int by = 0; by < bmp->height; ++by) {
        for (int bx = 0; bx < bmp->stride; ++bx) {
          const int x = static_cast<int>(tx * tile_w + (bx + 0.5) * texel_w);
          const int y = static_cast<int>(ty * tile_h + (by + 0.5) * texel_h);
          if (y >= H)
            continue;
          // Filtering blends neighbours in: judge only clear cases.
          bool set = false, near = false;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              const int sx = bx + dx, sy = by + dy;
              if (sx < 0 || sy < 0 || sx >= bmp->stride || sy >= bmp->height)
                continue;
              const bool on = bmp->data[sy * bmp->stride + sx] != 0;
              near |= on;
              if (dx == 0 && dy == 0)
                set = on;
            }
          }
          const int got = frame.PixelAt(x, y).r;
          if (set) {
            EXPECT_NEAR(got, plain / 2, 3) << bx << "," << by;
            ++darkened;
          } else if (!near) {
            EXPECT_NEAR(got, plain, 2) << bx << "," << by;
            ++kept;
          }
        }
      }
    }
  }
  EXPECT_GT(darkened, 100);
  EXPECT_GT(kept, 100);
  Close(device);
  GrayBmp* mine = bmp;
  if (decRef(mine) == 0)
    destroyGrayBmp(mine);
}

// Refused as busy, so that the core offers the picture again.
TEST_F(GLESDeviceTest, FramesWhileASwapIsPendingAreRefusedAsBusy) {
  YuvPicture picture = YuvPicture::Flat();
  GLESDevice* device = Open(h.NewWindow(64, 36), picture);
  ASSERT_NE(device, nullptr);
  auto release = h.HoldMainThread();
  EXPECT_EQ(Write(device, &picture), 0);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(Write(device, &picture), kFFWriteBusy);
  EXPECT_TRUE(device->mBusy.load());
  release();
  h.host().Sync();
  EXPECT_EQ(h.Shown(), 1u);
  EXPECT_FALSE(device->mBusy.load());
  Write(device, &picture);
  EXPECT_EQ(WaitFrame(2).serial, 2u);
  Close(device);
}

TEST_F(GLESDeviceTest, CloseWithASwapPendingLeavesTheDeviceToTheCallback) {
  YuvPicture picture = YuvPicture::Flat();
  // Closed before the main thread posted the swap, and after it.
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    GLESDevice* device = Open(h.NewWindow(64, 36), picture);
    ASSERT_NE(device, nullptr);
    const uint64_t shown = h.Shown();
    const int destroyed = Count(h.Trace(), "GLESDevice destory");
    std::function<void()> release = h.HoldMainThread();
    Write(device, &picture);
    if (swapped) {
      // Held again behind the swap, before its completion.
      DeviceHarness::MainHold second = h.QueueHold();
      release();
      second.entered.wait();
      release = second.release;
    }
    Close(device);
    EXPECT_EQ(Count(h.Trace(), "GLESDevice destory"), destroyed);
    release();
    h.host().Sync();
    h.host().Sync();
    EXPECT_EQ(Count(h.Trace(), "GLESDevice destory"), destroyed + 1);
    EXPECT_EQ(h.Shown(), shown + (swapped ? 1 : 0));
  }
}

TEST_F(GLESDeviceTest, LostContextDoesNotLeaveTheDeviceBusy) {
  YuvPicture picture = YuvPicture::Flat();
  GLESDevice* device = Open(h.NewWindow(64, 36), picture);
  ASSERT_NE(device, nullptr);
  Write(device, &picture);
  WaitFrame(1);
  h.host().LoseGraphics3DContexts(h.instance());
  for (int i = 0; i < 3; ++i) {
    Write(device, &picture);
    h.host().Sync();
    EXPECT_FALSE(device->mBusy.load());
  }
  Close(device);
}

TEST_F(GLESDeviceTest, NewWindowRedrawsTheLastPictureAtItsSize) {
  YuvPicture picture = YuvPicture::Flat();
  GLESDevice* device = Open(h.NewWindow(64, 36), picture);
  ASSERT_NE(device, nullptr);
  Write(device, &picture);
  EXPECT_EQ(WaitFrame(1).width, 64);
  h.host().Sync();
  FFWindow* bigger = h.NewWindow(128, 72);
  h.worker().Run([&] { ff_device_set(device, kFFOptionWindow, bigger); });
  Frame frame = WaitFrame(2);
  EXPECT_EQ(frame.width, 128);
  EXPECT_EQ(frame.height, 72);
  EXPECT_NEAR(frame.PixelAt(100, 60).r, 98, 2);  // Y 100, neutral chroma
  Close(device);
}

// The core opens the device ahead of the first picture, its geometry
// unknown (0): nothing is drawn until a picture comes, which then sets it.
TEST_F(GLESDeviceTest, OpenedAheadOfItsFirstPictureItDrawsNothingUntilOne) {
  YuvPicture picture = YuvPicture::Flat();
  FFDeviceParam param = h.VideoParam(h.NewWindow(64, 36), picture, 0);
  param.video.width = param.video.height = 0;
  for (int32_t& line : param.video.lineSizes)
    line = 0;
  auto* device = dynamic_cast<GLESDevice*>(h.Open(&param));
  ASSERT_NE(device, nullptr);
  FFWindow* bigger = h.NewWindow(128, 72);
  h.worker().Run([&] {
    ff_device_set(device, kFFOptionWindow, bigger);
    ff_device_write(device, nullptr);
  });
  h.host().Sync();
  EXPECT_EQ(h.Shown(), 0u);
  Write(device, &picture);
  Frame frame = WaitFrame(1);
  EXPECT_EQ(frame.width, 128);
  EXPECT_NEAR(frame.PixelAt(100, 60).r, 98, 2);  // Y 100, neutral chroma
  Close(device);
}

// New picture sizes rebuild the textures; bad frames are dropped.
TEST_F(GLESDeviceTest, PictureSizeChangesAndBadFrames) {
  YuvPicture small = YuvPicture::Flat();
  GLESDevice* device = Open(h.NewWindow(160, 90), small);
  ASSERT_NE(device, nullptr);
  Write(device, &small);
  WaitFrame(1);
  h.host().Sync();
  YuvPicture bars(320, 90, 352, 176);
  bars.Fill(16, 128, 128);
  PaintBars(&bars);
  Write(device, &bars);
  Frame frame = WaitFrame(2);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(NearestBar(frame.PixelAt((2 * i + 1) * 160 / 16, 45)), i);
  h.host().Sync();
  FFFrame bad = bars.frame();
  bad.lineSizes[2] = 100;  // below half the width
  h.worker().Run([&] { ff_device_write(device, &bad); });
  h.host().Sync();
  EXPECT_EQ(h.Shown(), 2u);
  EXPECT_FALSE(device->mBusy.load());
  EXPECT_NE(h.Trace().find("drop bad frame"), std::string::npos);
  Close(device);
}

// A context the host cannot make (larger than it allows): the 2D row opens.
TEST_F(GLESDeviceTest, WithoutA3DContextThe2DRowOpens) {
  YuvPicture picture(64, 36, 64, 32);
  FFWindow* window = h.NewWindow(20000, 36);
  FFDeviceParam param = h.VideoParam(window, picture, 0);
  FFDevice* device = h.Open(&param);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(param.deviceId, 2);
  EXPECT_EQ(dynamic_cast<GLESDevice*>(device), nullptr);
  Close(device);
}

}  // namespace
