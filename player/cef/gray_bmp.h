// The watermark bitmap both video devices draw: one byte per pixel, 255
// where the text is drawn. Shared by reference count between the core and
// the devices.
#ifndef LORVAN_PLAYER_CEF_GRAY_BMP_H_
#define LORVAN_PLAYER_CEF_GRAY_BMP_H_

#include <cstdint>

struct GrayBmp {
  int32_t refCount;  // changed only by compare-and-swap
  int32_t width;
  int32_t height;
  uint8_t* data;  // malloc'd, owned
  int32_t stride;
};

// Longest text a bitmap is made for: its row stride stays within 16 bits.
constexpr int32_t kGrayBmpMaxChars = 7280;

// The text drawn in the 8x16 font, a 9-pixel cell per byte (the ninth
// column empty), with count 0; none for no text, a length of 0 or less, or
// more than kGrayBmpMaxChars characters. Record and pixels are malloc'd.
GrayBmp* createGrayBmp(const char* text, int32_t length);
// Frees the pixels and the record (malloc'd).
void destroyGrayBmp(GrayBmp* bmp);

#endif  // LORVAN_PLAYER_CEF_GRAY_BMP_H_
