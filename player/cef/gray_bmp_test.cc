/*
 * Checks the watermark bitmap against the font table it is drawn from: its sizes, the inputs that
 * yield none, the pixels of a short text, and which codes the font leaves blank.
 */
#include "player/cef/gray_bmp.h"

#include <gtest/gtest.h>

#include <string>

#include "player/utils/ascii_font_8x16.h"

namespace {

// Bit 7 of a glyph row is its leftmost pixel, the same order in which createGrayBmp reads it.
bool GlyphBit(int c, int x, int y) {
  return ASCII_FONT_8x16[c * 16 + y] & (0x80 >> x);
}

TEST(GrayBmpTest, SizesFollowTheTextLength) {
  struct Case {
    int32_t length;
    // At the limit, 9 * 7280 = 65520 is a multiple of 8 already and still fits in 16 bits.
    int32_t width, stride;
  } cases[] = {{1, 9, 16}, {3, 27, 32}, {8, 72, 72}, {7280, 65520, 65520}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'a');
    GrayBmp* bmp = createGrayBmp(text.data(), c.length);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->refCount, 0);
    EXPECT_EQ(bmp->width, c.width);
    EXPECT_EQ(bmp->stride, c.stride);
    EXPECT_EQ(bmp->height, 16);
    destroyGrayBmp(bmp);
  }
}

TEST(GrayBmpTest, NoBitmapWithoutTextOrBeyondTheLimit) {
  // One character over the limit, so the last call is refused for its length alone.
  std::string text(7281, 'x');
  EXPECT_EQ(createGrayBmp(text.data(), 0), nullptr);
  EXPECT_EQ(createGrayBmp(text.data(), -1), nullptr);
  EXPECT_EQ(createGrayBmp(nullptr, 3), nullptr);
  EXPECT_EQ(createGrayBmp(text.data(), 7281), nullptr);
}

// Each byte indexes the font, high bytes included; the ninth column and
// the stride's padding stay empty.
TEST(GrayBmpTest, BytesDrawTheirGlyphs) {
  const char text[] = {'A', static_cast<char>(200), 'g'};
  GrayBmp* bmp = createGrayBmp(text, 3);
  ASSERT_NE(bmp, nullptr);
  int drawn = 0;
  for (int i = 0; i < 3; ++i) {
    const int glyph = static_cast<uint8_t>(text[i]);
    for (int y = 0; y < 16; ++y) {
      const uint8_t* row = bmp->data + y * bmp->stride + 9 * i;
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(row[x], GlyphBit(glyph, x, y) ? 255 : 0)
            << "char " << i << " x " << x << " y " << y;
        drawn += row[x] != 0;
      }
      EXPECT_EQ(row[8], 0);
    }
  }
  // Keeps the test from passing on blank glyphs, where the loop would compare 0 with 0.
  EXPECT_GT(drawn, 30);
  for (int y = 0; y < 16; ++y) {
    for (int x = 27; x < 32; ++x)
      EXPECT_EQ(bmp->data[y * bmp->stride + x], 0);
  }
  destroyGrayBmp(bmp);
}

TEST(GrayBmpTest, FontLeavesControlCodesBlankAndDrawsTheRest) {
  for (int c = 0; c < 256; ++c) {
    int bits = 0;
    for (int y = 0; y < 16; ++y)
      bits += __builtin_popcount(ASCII_FONT_8x16[c * 16 + y]);
    // Codes 32 and 160 belong to neither group: their glyphs may be blank without failing the
    // test.
    const bool control = c < 32 || (c >= 127 && c < 160);
    if (control) {
      EXPECT_EQ(bits, 0) << c;
    } else if (c != ' ' && c != 160) {
      EXPECT_GT(bits, 0) << c;
    }
  }
}

}  // namespace
