#include "platform/lensor/v4l2_format.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <tuple>

namespace lensor {
namespace {

constexpr uint32_t kPreference[] = {
    V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_YUYV,
    V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_MJPEG,
};

int Rank(uint32_t fourcc) {
  const uint32_t* end = std::end(kPreference);
  return static_cast<int>(std::find(std::begin(kPreference), end, fourcc) -
                          std::begin(kPreference));
}

// The value of [min, max] on the step grid from min nearest `want`.
uint32_t Nearest(uint32_t want, uint32_t min, uint32_t max, uint32_t step) {
  if (max < min)
    max = min;
  uint64_t value = std::clamp(want, min, max);
  if (step > 1) {
    uint64_t steps = (value - min + step / 2) / step;
    value = min + steps * step;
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
      std::tuple<uint64_t, int64_t, int> key{
          Distance(w, width) + Distance(h, height),
          -static_cast<int64_t>(uint64_t{w} * h), Rank(format.fourcc)};
      if (!best || key < best_key) {
        best = ChosenFormat{format.fourcc, w, h};
        best_key = key;
      }
    }
  }
  return best;
}

}  // namespace lensor
