/*
 * Tests the format choice and the frame conversion with made-up data, so no camera is needed. The
 * choice is checked through a table of offers, requests and expected answers. For the conversion,
 * a two-coloured picture is encoded into each uncompressed format with libyuv, converted to planes
 * by the code under test, and turned back into ARGB to compare colours. Inputs that must be
 * refused follow at the end.
 */
#include "platform/lensor/v4l2_format.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <linux/videodev2.h>

#include <optional>
#include <string>
#include <vector>

namespace lensor {
namespace {

// A discrete size in the form of a range: minimum equals maximum, so the request is always clamped
// to it.
FrameSizeRange Size(uint32_t width, uint32_t height) {
  return {width, width, 1, height, height, 1};
}

// A pixel format outside the readable set, used to show that a nearer size does not help an
// unreadable format.
constexpr uint32_t kH264 = v4l2_fourcc('H', '2', '6', '4');

// Each row isolates one rule of the choice. For example, 320x240 is 560 away from 640x480 but 1440
// away from 1280x720, so the smallest size wins. The request 0x0 is raised to 1x1 and then clamped
// to the grid's minimum of 16x16, while 962x721 rounds to 960x720.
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
    // Names the failing row; since EXPECT_EQ does not stop the test, the remaining rows still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseCaptureFormat(c.offered, c.width, c.height), c.chosen);
  }
}

// A captured buffer of the red-left, blue-right picture in `fourcc`, rows
// padded to `bytes_per_line` (0: tight) with bytes no picture has.
std::vector<uint8_t> Captured(uint32_t fourcc,
                              int width,
                              int height,
                              uint32_t bytes_per_line) {
  std::vector<uint8_t> argb(size_t{4} * width * height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      uint8_t* p = &argb[(size_t{4} * row * width) + 4 * column];
      // The colours meet at column 32 of 64, an even column, so no chroma pair mixes red with
      // blue.
      bool left = column < width / 2;
      p[0] = left ? 0 : 0xff;  // B, G, R, A
      p[1] = 0;
      p[2] = left ? 0xff : 0;
      p[3] = 0xff;
    }
  }
  bool packed = fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY;
  // A tight packed row takes two bytes per pixel; for the planar formats this is the luma row, one
  // byte per pixel.
  size_t stride =
      bytes_per_line ? bytes_per_line : (packed ? 2 * width : width);
  // Planar formats add half as much again for chroma. The halving is exact only for even heights,
  // which the test uses.
  size_t size =
      packed ? stride * height : stride * height + stride * height / 2;
  // The filler remains in the row padding. If the converter took padding for pixels, the colours
  // at the row ends would come out wrong.
  std::vector<uint8_t> out(size, 0x7f);
  uint8_t* y = out.data();
  uint8_t* chroma = y + stride * height;
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      libyuv::ARGBToYUY2(argb.data(), width * 4, y, stride, width, height);
      break;
    case V4L2_PIX_FMT_UYVY:
      libyuv::ARGBToUYVY(argb.data(), width * 4, y, stride, width, height);
      break;
    case V4L2_PIX_FMT_NV12:
      libyuv::ARGBToNV12(argb.data(), width * 4, y, stride, chroma, stride,
                         width, height);
      break;
    case V4L2_PIX_FMT_YUV420:
      // The chroma rows are half a luma row long, padding included. With 96-byte rows and 48
      // lines, U starts at 4608 and V at 4608 + 48 * 24 = 5760, and the buffer ends at 6912.
      libyuv::ARGBToI420(argb.data(), width * 4, y, stride, chroma, stride / 2,
                         chroma + (stride / 2) * (height / 2), stride / 2,
                         width, height);
      break;
  }
  return out;
}

// Covers tight and padded rows. A tight YUYV row of 64 pixels has 128 bytes, so 192 leaves 64
// bytes of padding, and 96 leaves 32 for the planar formats. A wrong row length would shift each
// row further than the one before, which is why every row is checked.
TEST(V4l2FormatTest, ConvertsCapturedBuffersWithTheirRowLength) {
  struct Case {
    uint32_t fourcc;
    uint32_t bytes_per_line;
  };
  const int width = 64, height = 48;
  for (const Case& c :
       {Case{V4L2_PIX_FMT_YUYV, 0}, Case{V4L2_PIX_FMT_YUYV, 192},
        Case{V4L2_PIX_FMT_UYVY, 160}, Case{V4L2_PIX_FMT_NV12, 0},
        Case{V4L2_PIX_FMT_NV12, 96}, Case{V4L2_PIX_FMT_YUV420, 0},
        Case{V4L2_PIX_FMT_YUV420, 96}}) {
    SCOPED_TRACE(std::to_string(c.fourcc) + " " +
                 std::to_string(c.bytes_per_line));
    std::vector<uint8_t> data =
        Captured(c.fourcc, width, height, c.bytes_per_line);
    std::vector<uint8_t> planes;
    CapturedLayout layout{c.fourcc, width, height, c.bytes_per_line};
    std::optional<vexo::VideoFrame> frame =
        ConvertCapturedFrame(layout, data.data(), data.size(), &planes);
    // Fatal, because the lines below dereference the frame.
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, width);
    EXPECT_EQ(frame->height, height);
    EXPECT_EQ(frame->kind, vexo::kFrameI420);
    // The output rows are tight whatever the padding of the input.
    EXPECT_EQ(frame->stride_y, width);
    EXPECT_EQ(frame->stride_uv, width / 2);
    std::vector<uint8_t> argb(size_t{4} * width * height);
    libyuv::I420ToARGB(frame->plane_y, frame->stride_y, frame->plane_u,
                       frame->stride_uv, frame->plane_v, frame->stride_uv,
                       argb.data(), width * 4, width, height);
    // Every row: red at its start, blue at its end.
    for (int row = 0; row < height; ++row) {
      const uint8_t* first = &argb[size_t{4} * row * width];
      const uint8_t* last = first + 4 * (width - 1);
      // Index 2 is red and index 0 is blue in libyuv's ARGB byte order. The margins allow for
      // rounding on the way to YUV and back.
      ASSERT_GT(first[2], 230) << row;
      ASSERT_LT(first[0], 25) << row;
      ASSERT_LT(last[2], 25) << row;
      ASSERT_GT(last[0], 230) << row;
    }
    // One byte short of the layout: dropped.
    EXPECT_FALSE(
        ConvertCapturedFrame(layout, data.data(), data.size() - 1, &planes));
  }
  std::vector<uint8_t> planes;
  // Large enough that length is not what gets the next inputs refused: 32x32 RGB24 needs only 3072
  // bytes. The first fails because the bytes are no JPEG image, the second for its unsupported
  // format and the third for its zero width.
  std::vector<uint8_t> junk(4096, 0x55);
  EXPECT_FALSE(ConvertCapturedFrame({V4L2_PIX_FMT_MJPEG, 32, 32, 0},
                                    junk.data(), junk.size(), &planes));
  EXPECT_FALSE(ConvertCapturedFrame({V4L2_PIX_FMT_RGB24, 32, 32, 96},
                                    junk.data(), junk.size(), &planes));
  EXPECT_FALSE(ConvertCapturedFrame({V4L2_PIX_FMT_YUYV, 0, 32, 0}, junk.data(),
                                    junk.size(), &planes));
}

}  // namespace
}  // namespace lensor
