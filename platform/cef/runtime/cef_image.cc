/*
 * Stores private copies of pixel data in a map ordered by scale factor, with one lock guarding
 * each access to the map.
 */
#include "platform/cef/runtime/cef_image.h"

#include <cstring>

CefRefPtr<CefImage> CefImage::CreateImage() {
  return new CefImage();
}

bool CefImage::IsEmpty() {
  base::AutoLock lock(lock_);
  return bitmaps_.empty();
}

bool CefImage::AddBitmap(float scale_factor,
                         int pixel_width,
                         int pixel_height,
                         const void* pixel_data,
                         size_t pixel_data_size) {
  // Written as a negated comparison so that NaN is refused too; as a map key it would break the
  // ordering.
  if (!(scale_factor > 0) || pixel_width <= 0 || pixel_height <= 0 ||
      !pixel_data) {
    return false;
  }
  // Widened before multiplying, so the product is not computed in int: 2 by 3 pixels need 24
  // bytes. Bytes beyond that are ignored.
  const size_t needed =
      static_cast<size_t>(pixel_width) * static_cast<size_t>(pixel_height) * 4;
  if (pixel_data_size < needed)
    return false;
  Bitmap bitmap;
  bitmap.width = pixel_width;
  bitmap.height = pixel_height;
  bitmap.pixels.resize(needed);
  std::memcpy(bitmap.pixels.data(), pixel_data, needed);
  base::AutoLock lock(lock_);
  bitmaps_[scale_factor] = std::move(bitmap);
  return true;
}

bool CefImage::HasRepresentation(float scale_factor) {
  base::AutoLock lock(lock_);
  return bitmaps_.count(scale_factor) != 0;
}

size_t CefImage::GetWidth() {
  base::AutoLock lock(lock_);
  if (bitmaps_.empty())
    return 0;
  const auto& [scale, bitmap] = *bitmaps_.begin();
  // The fraction is cut off: 101 pixels at factor 2 give 50.
  return static_cast<size_t>(bitmap.width / scale);
}

size_t CefImage::GetHeight() {
  base::AutoLock lock(lock_);
  if (bitmaps_.empty())
    return 0;
  const auto& [scale, bitmap] = *bitmaps_.begin();
  return static_cast<size_t>(bitmap.height / scale);
}
