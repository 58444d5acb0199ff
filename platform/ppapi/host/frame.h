// A picture the plug-in presented: the last flushed 2D contents or the last
// swapped 3D frame, top row first, premultiplied BGRA.
#ifndef LORVAN_PLATFORM_PPAPI_HOST_FRAME_H_
#define LORVAN_PLATFORM_PPAPI_HOST_FRAME_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lorvan::ppapi {

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba& o) const {
    return r == o.r && g == o.g && b == o.b && a == o.a;
  }
};

struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;         // bytes per row
  std::vector<uint8_t> bgra;  // premultiplied
  float scale = 1.0f;         // device pixels per CSS pixel of the surface
  bool opaque = false;
  uint64_t serial = 0;  // counts presentations of the instance

  bool empty() const { return width <= 0 || height <= 0; }
  // The premultiplied pixel at (x, y); zero outside.
  Rgba PixelAt(int32_t x, int32_t y) const;
  // PNG (RGBA, not premultiplied); empty on failure.
  std::string EncodePng() const;
  bool WritePng(const std::string& path) const;
};

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_FRAME_H_
