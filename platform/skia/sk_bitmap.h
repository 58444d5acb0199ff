// Raster pixels with a description. Copies of a bitmap share its pixels,
// as do subsets; a canvas on a bitmap draws into those shared pixels.
#ifndef PLATFORM_SKIA_SK_BITMAP_H_
#define PLATFORM_SKIA_SK_BITMAP_H_

#include <cstddef>
#include <cstdint>

#include "platform/skia/sk_image_info.h"
#include "platform/skia/sk_ref_cnt.h"
#include "platform/skia/sk_types.h"

// Pixel memory, owned or borrowed.
class SkPixelRef : public SkRefCnt {
 public:
  SkPixelRef(void* addr, size_t size, bool owned)
      : addr_(addr), size_(size), owned_(owned) {}
  ~SkPixelRef() override;
  void* pixels() const { return addr_; }
  size_t size() const { return size_; }

 private:
  void* addr_;
  size_t size_;
  bool owned_;
};

// Pixel allocations above this many bytes are refused.
inline constexpr size_t kSkMaxBitmapBytes = size_t{1} << 31;

class SkBitmap {
 public:
  SkBitmap() = default;

  const SkImageInfo& info() const { return info_; }
  int width() const { return info_.width(); }
  int height() const { return info_.height(); }
  SkISize dimensions() const { return info_.dimensions(); }
  SkIRect bounds() const { return info_.bounds(); }
  SkColorType colorType() const { return info_.colorType(); }
  SkAlphaType alphaType() const { return info_.alphaType(); }
  bool isOpaque() const { return info_.isOpaque(); }
  int bytesPerPixel() const { return info_.bytesPerPixel(); }
  size_t rowBytes() const { return row_bytes_; }
  size_t computeByteSize() const { return info_.computeByteSize(row_bytes_); }
  // No width or height.
  bool empty() const { return info_.isEmpty(); }
  // No pixels.
  bool isNull() const { return pixels_ == nullptr; }
  bool drawsNothing() const { return empty() || isNull(); }

  void reset();
  // Sets the description and drops the pixels; rowBytes 0 means minimal.
  bool setInfo(const SkImageInfo& info, size_t rowBytes = 0);
  // Allocates zeroed pixels. Refused (false, bitmap reset) for unknown
  // formats, negative sizes or more than 2^31 bytes.
  bool tryAllocPixels(const SkImageInfo& info, size_t rowBytes);
  bool tryAllocPixels(const SkImageInfo& info) {
    return tryAllocPixels(info, info.minRowBytes());
  }
  bool tryAllocPixels() { return tryAllocPixels(info_, row_bytes_); }
  bool tryAllocN32Pixels(int w, int h, bool isOpaque = false);
  void allocPixels(const SkImageInfo& info, size_t rowBytes) {
    tryAllocPixels(info, rowBytes);
  }
  void allocPixels(const SkImageInfo& info) { tryAllocPixels(info); }
  void allocPixels() { tryAllocPixels(); }
  void allocN32Pixels(int w, int h, bool isOpaque = false) {
    tryAllocN32Pixels(w, h, isOpaque);
  }
  // Uses memory owned by the caller, who keeps it alive.
  bool installPixels(const SkImageInfo& info, void* pixels, size_t rowBytes);
  bool installPixels(const SkPixmap& pm) {
    return installPixels(pm.info(), pm.writable_addr(), pm.rowBytes());
  }

  void* getPixels() const { return pixels_; }
  void* getAddr(int x, int y) const;
  uint32_t* getAddr32(int x, int y) const {
    return static_cast<uint32_t*>(getAddr(x, y));
  }
  uint8_t* getAddr8(int x, int y) const {
    return static_cast<uint8_t*>(getAddr(x, y));
  }
  SkPixmap pixmap() const { return SkPixmap(info_, pixels_, row_bytes_); }
  bool peekPixels(SkPixmap* pm) const;
  SkColor getColor(int x, int y) const { return pixmap().getColor(x, y); }

  void eraseColor(SkColor c) const;
  void eraseARGB(U8CPU a, U8CPU r, U8CPU g, U8CPU b) const {
    eraseColor(SkColorSetARGB(a, r, g, b));
  }
  void erase(SkColor c, const SkIRect& area) const;

  // dst shares this bitmap's pixels for the part of subset inside it.
  bool extractSubset(SkBitmap* dst, const SkIRect& subset) const;
  bool readPixels(const SkImageInfo& dstInfo,
                  void* dst,
                  size_t dstRowBytes,
                  int srcX = 0,
                  int srcY = 0) const {
    return pixmap().readPixels(dstInfo, dst, dstRowBytes, srcX, srcY);
  }
  bool readPixels(const SkPixmap& dst, int srcX = 0, int srcY = 0) const {
    return pixmap().readPixels(dst, srcX, srcY);
  }
  bool writePixels(const SkPixmap& src, int dstX = 0, int dstY = 0);

  void setImmutable() { immutable_ = true; }
  bool isImmutable() const { return immutable_; }
  void notifyPixelsChanged() const {}
  SkPixelRef* pixelRef() const { return pixel_ref_.get(); }

 private:
  SkImageInfo info_;
  size_t row_bytes_ = 0;
  sk_sp<SkPixelRef> pixel_ref_;
  void* pixels_ = nullptr;
  bool immutable_ = false;
};

#endif  // PLATFORM_SKIA_SK_BITMAP_H_
