/*
 * Looks up single pixels of a stored picture and turns the whole picture into a PNG, in memory or
 * in a file. Pixels lie as B, G, R, A in rows that are stride bytes apart, and both paths reorder
 * them to R, G, B, A. WritePng builds on EncodePng, whose empty string stands for failure, so no
 * file is created when encoding fails.
 */
#include "ppapi/host/frame.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace lorvan::ppapi {

Rgba Frame::PixelAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height)
    return {0, 0, 0, 0};
  const uint8_t* p = bgra.data() + static_cast<size_t>(y) * stride + x * 4;
  return {p[2], p[1], p[0], p[3]};
}

namespace {
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
}  // namespace

std::string Frame::EncodePng() const {
  if (empty())
    return std::string();
  std::string out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png)
    return std::string();
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::string();
  }
  // Built before setjmp, so that it is destroyed normally when a libpng error jumps back there.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &out, &AppendBytes, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = bgra.data() + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t b = src[x * 4], g = src[x * 4 + 1], r = src[x * 4 + 2],
              a = src[x * 4 + 3];
      if (opaque)
        a = 255;
      // PNG holds straight alpha.
      if (a != 0 && a != 255) {
        // With alpha 128 a stored 64 becomes 64 * 255 / 128 = 127. The cap holds a colour larger
        // than its alpha at 255.
        r = static_cast<uint8_t>(std::min(255, r * 255 / a));
        g = static_cast<uint8_t>(std::min(255, g * 255 / a));
        b = static_cast<uint8_t>(std::min(255, b * 255 / a));
      }
      uint8_t* d = row.data() + x * 4;
      d[0] = r;
      d[1] = g;
      d[2] = b;
      d[3] = a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool Frame::WritePng(const std::string& path) const {
  std::string bytes = EncodePng();
  if (bytes.empty())
    return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; its result also
  // reports data lost in the last flush.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace lorvan::ppapi
