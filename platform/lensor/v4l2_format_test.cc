#include "platform/lensor/v4l2_format.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <optional>
#include <string>
#include <vector>

namespace lensor {
namespace {

FrameSizeRange Size(uint32_t width, uint32_t height) {
  return {width, width, 1, height, height, 1};
}

constexpr uint32_t kH264 = v4l2_fourcc('H', '2', '6', '4');

TEST(V4l2FormatTest, ChoosesTheReadableFormatNearestTheRequestedSize) {
  const std::vector<OfferedFormat> webcam = {
      {V4L2_PIX_FMT_MJPEG, {Size(1280, 720), Size(1920, 1080)}},
      {V4L2_PIX_FMT_YUYV, {Size(640, 480), Size(1280, 720), Size(1920, 1080)}},
  };
  const std::vector<OfferedFormat> stepwise = {
      {V4L2_PIX_FMT_NV12, {{16, 1920, 8, 16, 1080, 8}}},
  };
  struct Case {
    std::string name;
    std::vector<OfferedFormat> offered;
    uint32_t width, height;
    std::optional<ChosenFormat> chosen;
  };
  const Case cases[] = {
      {"4:3 page takes the nearer 16:9 size", webcam, 960, 720,
       ChosenFormat{V4L2_PIX_FMT_YUYV, 1280, 720}},
      {"exact size, raw before compressed", webcam, 1920, 1080,
       ChosenFormat{V4L2_PIX_FMT_YUYV, 1920, 1080}},
      {"small request takes the smallest", webcam, 320, 240,
       ChosenFormat{V4L2_PIX_FMT_YUYV, 640, 480}},
      {"only compressed is readable",
       {{kH264, {Size(640, 480)}}, {V4L2_PIX_FMT_MJPEG, {Size(1280, 720)}}},
       640,
       480,
       ChosenFormat{V4L2_PIX_FMT_MJPEG, 1280, 720}},
      {"nothing readable",
       {{kH264, {Size(640, 480)}}, {V4L2_PIX_FMT_RGB24, {Size(640, 480)}}},
       640,
       480,
       std::nullopt},
      {"nothing offered", {}, 640, 480, std::nullopt},
      {"step grid rounds to the nearest step", stepwise, 962, 721,
       ChosenFormat{V4L2_PIX_FMT_NV12, 960, 720}},
      {"step grid clamps to its maximum", stepwise, 4000, 3000,
       ChosenFormat{V4L2_PIX_FMT_NV12, 1920, 1080}},
      {"step grid clamps to its minimum", stepwise, 0, 0,
       ChosenFormat{V4L2_PIX_FMT_NV12, 16, 16}},
      {"equal distance takes the larger size",
       {{V4L2_PIX_FMT_UYVY, {Size(960, 720), Size(1040, 720)}}},
       1000,
       720,
       ChosenFormat{V4L2_PIX_FMT_UYVY, 1040, 720}},
      {"same size: planar 4:2:0 needs least work",
       {{V4L2_PIX_FMT_YUYV, {Size(640, 480)}},
        {V4L2_PIX_FMT_NV12, {Size(640, 480)}},
        {V4L2_PIX_FMT_YUV420, {Size(640, 480)}}},
       640,
       480,
       ChosenFormat{V4L2_PIX_FMT_YUV420, 640, 480}},
      {"an empty size is never chosen",
       {{V4L2_PIX_FMT_YUYV, {Size(0, 0), Size(320, 240)}}},
       1,
       1,
       ChosenFormat{V4L2_PIX_FMT_YUYV, 320, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseCaptureFormat(c.offered, c.width, c.height), c.chosen);
  }
}

}  // namespace
}  // namespace lensor
