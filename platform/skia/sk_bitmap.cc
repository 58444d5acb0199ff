/*
 * Implements how a bitmap gets, shares and fills its pixel memory. Setting a description comes
 * first and drops earlier pixels; allocation or installation then attaches a reference-counted
 * SkPixelRef and the address of the first pixel. Subsets hold the same reference with a different
 * start address, so the memory lasts until the last holder lets go. Filling and writing clip to
 * the bounds before they touch memory.
 */
#include "platform/skia/sk_bitmap.h"

#include <cstdlib>
#include <cstring>

SkPixelRef::~SkPixelRef() {
  // Owned memory is released with free, so it must come from the malloc family, as the calloc in
  // tryAllocPixels does.
  if (owned_)
    std::free(addr_);
}

void SkBitmap::reset() {
  *this = SkBitmap();
}

bool SkBitmap::setInfo(const SkImageInfo& info, size_t rowBytes) {
  if (info.width() < 0 || info.height() < 0 ||
      (rowBytes != 0 && !info.validRowBytes(rowBytes))) {
    reset();
    return false;
  }
  reset();
  info_ = info;
  row_bytes_ = rowBytes ? rowBytes : info.minRowBytes();
  return true;
}

bool SkBitmap::tryAllocPixels(const SkImageInfo& info, size_t rowBytes) {
  if (info.bytesPerPixel() == 0 || !setInfo(info, rowBytes)) {
    reset();
    return false;
  }
  size_t size = computeByteSize();
  if (size > kSkMaxBitmapBytes) {
    reset();
    return false;
  }
  // At least one byte is requested, so an empty bitmap still gets a non-null address and null can
  // only mean that allocation failed.
  void* mem = std::calloc(size ? size : 1, 1);
  if (!mem) {
    reset();
    return false;
  }
  pixel_ref_ = sk_sp<SkPixelRef>(new SkPixelRef(mem, size, true));
  pixels_ = mem;
  return true;
}

bool SkBitmap::tryAllocN32Pixels(int w, int h, bool isOpaque) {
  return tryAllocPixels(SkImageInfo::MakeN32(
      w, h, isOpaque ? kOpaque_SkAlphaType : kPremul_SkAlphaType));
}

bool SkBitmap::installPixels(const SkImageInfo& info,
                             void* pixels,
                             size_t rowBytes) {
  if (!setInfo(info, rowBytes))
    return false;
  // A null address still succeeds and leaves a description without pixels.
  if (pixels) {
    pixel_ref_ =
        sk_sp<SkPixelRef>(new SkPixelRef(pixels, computeByteSize(), false));
    pixels_ = pixels;
  }
  return true;
}

void* SkBitmap::getAddr(int x, int y) const {
  if (!pixels_)
    return nullptr;
  // The coordinates are not checked against the size; callers must keep them inside the bitmap.
  return static_cast<uint8_t*>(pixels_) + y * row_bytes_ + x * bytesPerPixel();
}

bool SkBitmap::peekPixels(SkPixmap* pm) const {
  if (!pixels_)
    return false;
  if (pm)
    *pm = pixmap();
  return true;
}

void SkBitmap::eraseColor(SkColor c) const {
  erase(c, bounds());
}

void SkBitmap::erase(SkColor c, const SkIRect& area) const {
  SkIRect r = area;
  if (!pixels_ || !r.intersect(bounds()))
    return;
  if (colorType() == kAlpha_8_SkColorType) {
    for (int y = r.fTop; y < r.fBottom; ++y)
      std::memset(getAddr8(r.fLeft, y), SkColorGetA(c), r.width());
    return;
  }
  // The colour is converted once, as a 1 x 1 image, and the result copied to each pixel. Opaque
  // bitmaps take the colour with its alpha forced to 255.
  uint32_t px;
  SkColor src = isOpaque() ? SkColorSetA(c, 0xFF) : c;
  SkImageInfo one =
      SkImageInfo::Make(1, 1, kBGRA_8888_SkColorType, kUnpremul_SkAlphaType);
  SkConvertPixels(info_.makeWH(1, 1), &px, 4, one, &src, 4);
  for (int y = r.fTop; y < r.fBottom; ++y) {
    uint32_t* row = getAddr32(r.fLeft, y);
    for (int x = 0; x < r.width(); ++x)
      row[x] = px;
  }
}

bool SkBitmap::extractSubset(SkBitmap* dst, const SkIRect& subset) const {
  SkIRect r = subset;
  if (!dst || !pixels_ || !r.intersect(bounds()))
    return false;
  // The row stride stays that of the parent, since the rows still lie in its memory. Building into
  // a local lets dst be this bitmap itself.
  SkBitmap out;
  out.info_ = info_.makeWH(r.width(), r.height());
  out.row_bytes_ = row_bytes_;
  out.pixel_ref_ = pixel_ref_;
  out.pixels_ = getAddr(r.fLeft, r.fTop);
  out.immutable_ = immutable_;
  *dst = std::move(out);
  return true;
}

bool SkBitmap::writePixels(const SkPixmap& src, int dstX, int dstY) {
  if (!pixels_)
    return false;
  SkIRect r = SkIRect::MakeXYWH(dstX, dstY, src.width(), src.height());
  if (!r.intersect(bounds()))
    return false;
  // The source start moves by whatever was clipped off: with dstX -5, a 20-pixel-wide source is
  // read from column 5, at most 15 pixels wide.
  SkPixmap part(src.info().makeWH(r.width(), r.height()),
                src.addr(r.fLeft - dstX, r.fTop - dstY), src.rowBytes());
  return SkConvertPixels(info_.makeWH(r.width(), r.height()),
                         getAddr(r.fLeft, r.fTop), row_bytes_, part.info(),
                         part.addr(), part.rowBytes());
}
