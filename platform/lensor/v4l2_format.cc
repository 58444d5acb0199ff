/*
 * Picks a capture format and turns captured buffers into 4:2:0 planes, without touching a device.
 * The choice walks every readable format and size range, fits the request into each range and
 * keeps the candidate with the smallest key. The conversion first works out how many bytes the
 * layout needs, refuses shorter buffers, and then lets libyuv write into a vector the caller owns.
 * One table, kPreference, decides both which formats are readable and which wins a tie, so a
 * format added there also needs a case in the conversion's switch.
 */
#include "platform/lensor/v4l2_format.h"

#include <libyuv/convert.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <tuple>

namespace lensor {
namespace {

constexpr uint32_t kPreference[] = {
    V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_YUYV,
    V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_MJPEG,
};

// The position in kPreference, or 5, the table's length, for a format that is not in it.
int Rank(uint32_t fourcc) {
  const uint32_t* end = std::end(kPreference);
  return static_cast<int>(std::find(std::begin(kPreference), end, fourcc) -
                          std::begin(kPreference));
}

// The value of [min, max] on the step grid from min nearest `want`.
uint32_t Nearest(uint32_t want, uint32_t min, uint32_t max, uint32_t step) {
  if (max < min)
    max = min;
  // Held in 64 bits so that rounding up near the top of the 32-bit range cannot wrap.
  uint64_t value = std::clamp(want, min, max);
  if (step > 1) {
    // Half a step is added to round to the nearest. Wanting 962 from 16 to 1920 by 8 gives (946 +
    // 4) / 8 = 118 steps, hence 960.
    uint64_t steps = (value - min + step / 2) / step;
    value = min + steps * step;
    // Rounding can pass a maximum that is off the grid: for 16 to 30 by 8, wanting 30 gives 32,
    // which steps back to 24.
    if (value > max)
      value -= step;
  }
  return static_cast<uint32_t>(value);
}

uint64_t Distance(uint32_t a, uint32_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

bool ReadablePixelFormat(uint32_t fourcc) {
  return Rank(fourcc) < static_cast<int>(std::size(kPreference));
}

std::optional<ChosenFormat> ChooseCaptureFormat(
    const std::vector<OfferedFormat>& offered,
    uint32_t width,
    uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  std::optional<ChosenFormat> best;
  // Smaller is better: distance, then the negated area, then the rank.
  std::tuple<uint64_t, int64_t, int> best_key;
  for (const OfferedFormat& format : offered) {
    if (!ReadablePixelFormat(format.fourcc))
      continue;
    for (const FrameSizeRange& range : format.sizes) {
      uint32_t w =
          Nearest(width, range.min_width, range.max_width, range.step_width);
      uint32_t h = Nearest(height, range.min_height, range.max_height,
                           range.step_height);
      if (w == 0 || h == 0)
        continue;
      // For 960x720, the size 1280x720 has distance 320 and 640x480 has 560, so the first wins.
      // For 1000x720, 960x720 and 1040x720 are both 40 away and the larger area, negated, sorts
      // first.
      std::tuple<uint64_t, int64_t, int> key{
          Distance(w, width) + Distance(h, height),
          -static_cast<int64_t>(uint64_t{w} * h), Rank(format.fourcc)};
      // The test of best is needed because the initial all-zero key would beat every real
      // candidate.
      if (!best || key < best_key) {
        best = ChosenFormat{format.fourcc, w, h};
        best_key = key;
      }
    }
  }
  return best;
}

std::optional<vexo::VideoFrame> ConvertCapturedFrame(
    const CapturedLayout& layout,
    const uint8_t* data,
    size_t used,
    std::vector<uint8_t>* planes) {
  int width = static_cast<int>(layout.width);
  int height = static_cast<int>(layout.height);
  if (width < 1 || height < 1 || width > 16384 || height > 16384)
    return std::nullopt;
  // libyuv counts a source row in pixels and crops it to the picture, so
  // padded rows count as wider pictures.
  int source_width = width;
  // Stays 0 for MJPEG, whose compressed length cannot be predicted; only an empty buffer is
  // refused up front and the decoder judges the rest.
  size_t needed = 0;
  switch (layout.fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      // Packed formats spend two bytes per pixel, so rows of 192 bytes count as 96 pixels; at 48
      // rows that needs 9216 bytes.
      source_width = std::max<int>(layout.bytes_per_line / 2, width);
      needed = size_t{2} * source_width * height;
      break;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
      source_width = std::max<int>(layout.bytes_per_line, width);
      // The chroma of either layout takes a luma row's bytes per two rows.
      needed = static_cast<size_t>(source_width) * (height + (height + 1) / 2);
      break;
    case V4L2_PIX_FMT_MJPEG:
      break;
    default:
      return std::nullopt;
  }
  if (!data || used < needed || used == 0)
    return std::nullopt;
  // Rounded up so that an odd last column or row still gets a chroma sample.
  int half_width = (width + 1) / 2;
  size_t chroma = static_cast<size_t>(half_width) * ((height + 1) / 2);
  size_t luma = static_cast<size_t>(width) * height;
  // The frame returned points into this vector, so it is valid only until the vector is next
  // changed or destroyed.
  planes->resize(luma + 2 * chroma);
  uint8_t* y = planes->data();
  uint8_t* u = y + luma;
  uint8_t* v = u + chroma;
  if (libyuv::ConvertToI420(data, used, y, width, u, half_width, v, half_width,
                            0, 0, source_width, height, width, height,
                            libyuv::kRotate0, layout.fourcc) != 0)
    return std::nullopt;
  vexo::VideoFrame frame = {};
  frame.width = width;
  frame.height = height;
  frame.plane_y = y;
  frame.plane_u = u;
  frame.plane_v = v;
  frame.stride_y = width;
  frame.stride_uv = half_width;
  frame.kind = vexo::kFrameI420;
  return frame;
}

}  // namespace lensor
