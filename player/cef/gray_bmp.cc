/*
 * Draws text as one row of 9-pixel cells, one byte per pixel, from the 8x16 font table; the record
 * and its pixels are two allocations, freed together.
 */
#include "player/cef/gray_bmp.h"

#include <cstdlib>

#include "player/utils/ascii_font_8x16.h"

namespace {
constexpr int32_t kCell = 9;
constexpr int32_t kGlyphRows = 16;
}  // namespace

GrayBmp* createGrayBmp(const char* text, int32_t length) {
  if (!text || length <= 0 || length > kGrayBmpMaxChars)
    return nullptr;
  const int32_t width = kCell * length;
  // Rounded up to a multiple of 8: 3 characters give width 27 and stride 32.
  const int32_t stride = (width + 7) & ~7;
  auto* bmp = static_cast<GrayBmp*>(calloc(1, sizeof(GrayBmp)));
  if (!bmp)
    return nullptr;
  bmp->data = static_cast<uint8_t*>(
      calloc(static_cast<size_t>(stride) * kGlyphRows, 1));
  if (!bmp->data) {
    free(bmp);
    return nullptr;
  }
  bmp->width = width;
  bmp->height = kGlyphRows;
  bmp->stride = stride;
  for (int32_t i = 0; i < length; ++i) {
    // Where char is signed, a byte from 128 up would index before the table without the cast.
    const uint8_t* glyph =
        ASCII_FONT_8x16 + static_cast<uint8_t>(text[i]) * kGlyphRows;
    for (int32_t y = 0; y < kGlyphRows; ++y) {
      uint8_t* row = bmp->data + static_cast<size_t>(y) * stride + kCell * i;
      for (int32_t x = 0; x < 8; ++x) {
        if (glyph[y] & (0x80 >> x))
          row[x] = 255;
      }
    }
  }
  return bmp;
}

void destroyGrayBmp(GrayBmp* bmp) {
  if (!bmp)
    return;
  free(bmp->data);
  free(bmp);
}
