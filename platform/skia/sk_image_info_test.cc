// Pixel conversions between the 8888 layouts: opaque rows take a fast swap
// that must give what the per-pixel conversion gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/skia/sk_image_info.h"

namespace {

// One pixel read as straight A, R, G, B and written to RGBA of `at`, the
// way the per-pixel conversion does it.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& bgra,
                              SkAlphaType src_at,
                              SkAlphaType dst_at) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bgra.size(); i += 4) {
    uint32_t b = bgra[i], g = bgra[i + 1], r = bgra[i + 2], a = bgra[i + 3];
    // Done before any arithmetic, so a stray alpha byte under the opaque type cannot affect the
    // colours.
    if (src_at == kOpaque_SkAlphaType)
      a = 255;
    if (src_at == kPremul_SkAlphaType && a != 255) {
      auto un = [a](uint32_t c) {
        // Rounds to nearest, caps at 255 and avoids dividing by zero alpha. For c = 50 and a = 128
        // it gives (12750 + 64) / 128 = 100.
        return a == 0 ? 0u : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
      };
      r = un(r), g = un(g), b = un(b);
    }
    // Comes after the colours were made straight, so an opaque target receives them at full
    // strength.
    if (dst_at == kOpaque_SkAlphaType)
      a = 255;
    if (dst_at == kPremul_SkAlphaType && a != 255) {
      auto mul = [a](uint32_t c) {
        // Rounded c * a / 255: 100 at alpha 128 gives t = 12928 and then 50, undoing the example
        // above.
        uint32_t t = c * a + 128;
        return (t + (t >> 8)) >> 8;
      };
      r = mul(r), g = mul(g), b = mul(b);
    }
    for (uint32_t v : {r, g, b, a})
      out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

TEST(SkConvertPixelsTest, BgraToRgbaRowsOfEveryKind) {
  struct Row {
    const char* what;
    SkAlphaType src_at;
    // Rows narrower than four pixels do not contain this pixel and are opaque throughout.
    uint8_t alpha_at_three;  // alpha of the fourth pixel, 255 elsewhere
  } rows[] = {
      {"opaque pixels, premultiplied", kPremul_SkAlphaType, 255},
      {"one translucent pixel, premultiplied", kPremul_SkAlphaType, 128},
      {"one clear pixel, premultiplied", kPremul_SkAlphaType, 0},
      {"opaque type with stray alpha", kOpaque_SkAlphaType, 7},
      {"straight, opaque pixels", kUnpremul_SkAlphaType, 255},
  };
  for (const Row& row : rows)
    for (SkAlphaType dst_at :
         {kOpaque_SkAlphaType, kPremul_SkAlphaType, kUnpremul_SkAlphaType})
      for (int width : {1, 4, 5, 9, 17}) {
        // The widths reach each part of the four-pixel loop: 1 is remainder only, 4 is one full
        // block, and 5, 9 and 17 are blocks plus one pixel.
        std::vector<uint8_t> src;
        for (int x = 0; x < width; x++) {
          uint8_t a = x == 3 ? row.alpha_at_three : 255;
          uint8_t c = static_cast<uint8_t>(x * 37);
          // Masking with a keeps each channel no larger than its alpha, as premultiplied pixels
          // require; with alpha 0 all channels become 0.
          src.insert(src.end(), {static_cast<uint8_t>(c & a),
                                 static_cast<uint8_t>((c + 90) & a),
                                 static_cast<uint8_t>((255 - c) & a), a});
        }
        // Filled with 1 so that a skipped pixel shows up: no expected alpha here is 1.
        std::vector<uint8_t> dst(src.size(), 1);
        ASSERT_TRUE(SkConvertPixels(
            SkImageInfo::Make(width, 1, kRGBA_8888_SkColorType, dst_at),
            dst.data(), width * 4,
            SkImageInfo::Make(width, 1, kBGRA_8888_SkColorType, row.src_at),
            src.data(), width * 4));
        EXPECT_EQ(dst, Expected(src, row.src_at, dst_at))
            << row.what << ", width " << width << ", to alpha type " << dst_at;
      }
}

}  // namespace
