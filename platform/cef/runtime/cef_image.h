// A framework image: bitmaps of one picture at one or more scale factors.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_IMAGE_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_IMAGE_H_

#include <cstdint>
#include <map>
#include <vector>

#include "platform/cef/runtime/cef_lock.h"
#include "platform/cef/runtime/cef_ref_counted.h"

class CefImage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefImage> CreateImage();

  // No bitmap yet.
  bool IsEmpty();
  // Adds a 32-bit BGRA bitmap (premultiplied alpha) for a scale factor
  // (replacing one of the same factor); false when the data is shorter than
  // width * height * 4 or a size or the factor is not positive.
  bool AddBitmap(float scale_factor,
                 int pixel_width,
                 int pixel_height,
                 const void* pixel_data,
                 size_t pixel_data_size);
  bool HasRepresentation(float scale_factor);
  // Size in device-independent pixels, from the smallest-factor bitmap; 0
  // when empty.
  size_t GetWidth();
  size_t GetHeight();

 private:
  CefImage() = default;
  struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
  };

  base::Lock lock_;
  std::map<float, Bitmap> bitmaps_;

  IMPLEMENT_REFCOUNTING(CefImage);
};

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_IMAGE_H_
