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

// Frees the pixels and the record (malloc'd).
void destroyGrayBmp(GrayBmp* bmp);

#endif  // LORVAN_PLAYER_CEF_GRAY_BMP_H_
