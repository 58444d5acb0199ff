// The choice of a camera's capture format among those it offers, and the
// conversion of what it captures: pure functions, tested without a camera.
#ifndef LORVAN_PLATFORM_LENSOR_V4L2_FORMAT_H_
#define LORVAN_PLATFORM_LENSOR_V4L2_FORMAT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/lensor/lensor.h"

namespace lensor {

// Sizes a camera offers for one pixel format: a discrete size has the same
// minimum and maximum (step 0 or 1 alike).
struct FrameSizeRange {
  uint32_t min_width, max_width, step_width;
  uint32_t min_height, max_height, step_height;
};

struct OfferedFormat {
  uint32_t fourcc;  // V4L2 pixel format
  std::vector<FrameSizeRange> sizes;
};

struct ChosenFormat {
  uint32_t fourcc;
  uint32_t width;
  uint32_t height;
  bool operator==(const ChosenFormat&) const = default;
};

// Whether frames of the pixel format are converted to 4:2:0 planes here.
bool ReadablePixelFormat(uint32_t fourcc);

// The readable format and offered size nearest the requested size (the sum
// of the width and height differences); on a tie the larger size, then the
// format that needs the least work (YU12, NV12, YUYV, UYVY, MJPEG). None
// when nothing offered is readable.
std::optional<ChosenFormat> ChooseCaptureFormat(
    const std::vector<OfferedFormat>& offered,
    uint32_t width,
    uint32_t height);

// How a captured buffer is laid out: the driver's answer to the format.
struct CapturedLayout {
  uint32_t fourcc;
  uint32_t width;
  uint32_t height;
  uint32_t bytes_per_line;  // 0 for compressed formats
};

// Converts `used` bytes at `data` into 4:2:0 planes held in `planes`
// (grown as needed), rows of width and (width + 1) / 2 bytes. None for a
// buffer too short for the layout or one that does not decode.
std::optional<vexo::VideoFrame> ConvertCapturedFrame(
    const CapturedLayout& layout,
    const uint8_t* data,
    size_t used,
    std::vector<uint8_t>* planes);

}  // namespace lensor

#endif  // LORVAN_PLATFORM_LENSOR_V4L2_FORMAT_H_
