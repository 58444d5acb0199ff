// Pixel formats, image descriptions and pixel views.
#ifndef PLATFORM_SKIA_SK_IMAGE_INFO_H_
#define PLATFORM_SKIA_SK_IMAGE_INFO_H_

#include <cstddef>
#include <cstdint>

#include "platform/skia/sk_ref_cnt.h"
#include "platform/skia/sk_types.h"

// Pixels here carry no colour space; descriptions accept only none.
class SkColorSpace : public SkRefCnt {
 private:
  // Private and without a factory, so callers cannot create one, and the cs arguments below can
  // only be null.
  SkColorSpace() = default;
};

// The 8888 names give the order of bytes in memory. On a little-endian machine a BGRA pixel read
// as a uint32_t is therefore 0xAARRGGBB.
enum SkColorType {
  kUnknown_SkColorType = 0,
  kAlpha_8_SkColorType = 1,
  kRGBA_8888_SkColorType = 4,
  // B, G, R, A bytes in memory: the native 32-bit format (Cairo's ARGB32 on
  // little-endian machines is the same layout).
  kBGRA_8888_SkColorType = 6,
  // An alias rather than a format of its own, so a switch cannot have a case for both names.
  kN32_SkColorType = kBGRA_8888_SkColorType,
};

// Says how the stored bytes are to be read. White at alpha 128 is stored as 128, 128, 128, 128
// when premultiplied and as 255, 255, 255, 128 when not. For opaque pixels the reader takes alpha
// as 255, whatever the byte holds.
enum SkAlphaType {
  kUnknown_SkAlphaType,
  kOpaque_SkAlphaType,
  kPremul_SkAlphaType,
  kUnpremul_SkAlphaType,
};

// Gives 0 for unknown types, which makes minRowBytes() 0 too, so a caller has to check the format
// separately.
int SkColorTypeBytesPerPixel(SkColorType ct);

class SkImageInfo {
 public:
  // Starts as 0 x 0 with unknown colour and alpha types, which counts as empty.
  SkImageInfo() = default;
  // Sizes are stored unchecked, negative ones included; isEmpty() and minRowBytes() cope with them
  // later. The colour space is accepted for the signature and dropped.
  static SkImageInfo Make(int width,
                          int height,
                          SkColorType ct,
                          SkAlphaType at,
                          sk_sp<SkColorSpace> cs = nullptr) {
    return SkImageInfo(width, height, ct, at);
  }
  static SkImageInfo Make(SkISize size,
                          SkColorType ct,
                          SkAlphaType at,
                          sk_sp<SkColorSpace> cs = nullptr) {
    return SkImageInfo(size.fWidth, size.fHeight, ct, at);
  }
  static SkImageInfo MakeN32(int width,
                             int height,
                             SkAlphaType at,
                             sk_sp<SkColorSpace> cs = nullptr) {
    return SkImageInfo(width, height, kN32_SkColorType, at);
  }
  static SkImageInfo MakeN32Premul(int width, int height) {
    return SkImageInfo(width, height, kN32_SkColorType, kPremul_SkAlphaType);
  }
  static SkImageInfo MakeA8(int width, int height) {
    return SkImageInfo(width, height, kAlpha_8_SkColorType,
                       kPremul_SkAlphaType);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  SkColorType colorType() const { return color_type_; }
  SkAlphaType alphaType() const { return alpha_type_; }
  SkColorSpace* colorSpace() const { return nullptr; }
  SkISize dimensions() const { return {width_, height_}; }
  SkIRect bounds() const { return SkIRect::MakeWH(width_, height_); }
  // A negative size counts as empty, just like zero.
  bool isEmpty() const { return width_ <= 0 || height_ <= 0; }
  bool isOpaque() const { return alpha_type_ == kOpaque_SkAlphaType; }
  int bytesPerPixel() const { return SkColorTypeBytesPerPixel(color_type_); }
  // The width is widened before the multiplication, since 600000000 pixels of 4 bytes already
  // exceed the int range. A negative width gives 0 rather than a huge number.
  size_t minRowBytes() const {
    return width_ > 0 ? static_cast<size_t>(width_) * bytesPerPixel() : 0;
  }
  // A longer stride is fine and means padding at the end of each row; it need not be a multiple of
  // the pixel size.
  bool validRowBytes(size_t rowBytes) const {
    return rowBytes >= minRowBytes();
  }
  // Bytes for all rows with the given stride; SIZE_MAX on overflow.
  size_t computeByteSize(size_t rowBytes) const;
  // The size with no padding between rows: 3 x 2 pixels of 4 bytes give 12 + 12 = 24.
  size_t computeMinByteSize() const { return computeByteSize(minRowBytes()); }

  // Keeps the format and changes the size. SkPixmap::readPixels uses it to cut both descriptions
  // down to the overlap, as SkConvertPixels demands equal sizes.
  SkImageInfo makeWH(int w, int h) const {
    return SkImageInfo(w, h, color_type_, alpha_type_);
  }
  SkImageInfo makeDimensions(SkISize s) const {
    return makeWH(s.fWidth, s.fHeight);
  }
  SkImageInfo makeColorType(SkColorType ct) const {
    return SkImageInfo(width_, height_, ct, alpha_type_);
  }
  // Changes the label only. Pixels already stored under the old alpha type still need
  // SkConvertPixels.
  SkImageInfo makeAlphaType(SkAlphaType at) const {
    return SkImageInfo(width_, height_, color_type_, at);
  }
  // Compares size, colour type and alpha type, so two descriptions of the same bytes differ if
  // only the alpha type does.
  bool operator==(const SkImageInfo&) const = default;

 private:
  SkImageInfo(int w, int h, SkColorType ct, SkAlphaType at)
      : width_(w), height_(h), color_type_(ct), alpha_type_(at) {}
  int width_ = 0;
  int height_ = 0;
  SkColorType color_type_ = kUnknown_SkColorType;
  SkAlphaType alpha_type_ = kUnknown_SkAlphaType;
};

// A view of pixels owned elsewhere.
class SkPixmap {
 public:
  SkPixmap() = default;
  // Keeps the bare pointer, so the memory must outlive the view, and neither the address nor the
  // stride is checked here.
  SkPixmap(const SkImageInfo& info, const void* addr, size_t rowBytes)
      : info_(info), addr_(addr), row_bytes_(rowBytes) {}
  void reset() { *this = SkPixmap(); }
  void reset(const SkImageInfo& info, const void* addr, size_t rowBytes) {
    *this = SkPixmap(info, addr, rowBytes);
  }

  const SkImageInfo& info() const { return info_; }
  int width() const { return info_.width(); }
  int height() const { return info_.height(); }
  SkColorType colorType() const { return info_.colorType(); }
  SkAlphaType alphaType() const { return info_.alphaType(); }
  size_t rowBytes() const { return row_bytes_; }
  const void* addr() const { return addr_; }
  // The view stores a const pointer even when it serves as a target. Writing through this is valid
  // only if the memory itself is writable.
  void* writable_addr() const { return const_cast<void*>(addr_); }
  // Does no bounds check; callers clip first, as getColor does. With stride 64 and 4-byte pixels,
  // (3, 2) is at 2 * 64 + 3 * 4 = 140 bytes.
  const void* addr(int x, int y) const {
    return static_cast<const uint8_t*>(addr_) + y * row_bytes_ +
           x * info_.bytesPerPixel();
  }
  // Meant for the 4-byte formats: with alpha-only pixels x moves by single bytes, and the address
  // may not suit a uint32_t.
  const uint32_t* addr32(int x, int y) const {
    return static_cast<const uint32_t*>(addr(x, y));
  }
  uint32_t* writable_addr32(int x, int y) const {
    return const_cast<uint32_t*>(addr32(x, y));
  }
  size_t computeByteSize() const { return info_.computeByteSize(row_bytes_); }
  // Unpremultiplied colour of one pixel (0 outside or for unknown formats).
  SkColor getColor(int x, int y) const;
  // Copies a rectangle starting at (srcX, srcY) into dst, converting the
  // format; false when nothing overlaps or the formats cannot be converted.
  bool readPixels(const SkImageInfo& dstInfo,
                  void* dst,
                  size_t dstRowBytes,
                  int srcX = 0,
                  int srcY = 0) const;
  // The const applies to the view dst, not to its pixels, which are overwritten.
  bool readPixels(const SkPixmap& dst, int srcX = 0, int srcY = 0) const {
    return readPixels(dst.info(), dst.writable_addr(), dst.rowBytes(), srcX,
                      srcY);
  }

 private:
  SkImageInfo info_;
  const void* addr_ = nullptr;
  // Distance in bytes between the starts of two rows; it may exceed minRowBytes() when rows are
  // padded.
  size_t row_bytes_ = 0;
};

// Converts width x height pixels between 8888 orders and alpha types and
// A8. False for formats it cannot convert.
bool SkConvertPixels(const SkImageInfo& dstInfo,
                     void* dst,
                     size_t dstRowBytes,
                     const SkImageInfo& srcInfo,
                     const void* src,
                     size_t srcRowBytes);

#endif  // PLATFORM_SKIA_SK_IMAGE_INFO_H_
