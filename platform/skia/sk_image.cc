/*
 * Builds images from encoded bytes, pixel views or bitmaps, then reads, scales and encodes them.
 * Copied pixels go through CopyToNative, which yields 32-bit native pixels that are premultiplied
 * or opaque, and the image holds them in raster_. Reading, scaling and encoding to a named format
 * start from raster_, whereas info_ may still describe the caller's format. The encoding functions
 * meet in SkEncodePixmap, which produces PNG only.
 */
#include "platform/skia/sk_image.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/skia/cairo_util.h"
#include "platform/skia/codec.h"

namespace {

// fetch_add returns the old value, so the first id is 1. Relaxed order is enough because only the
// uniqueness of the number matters; no other data is handed over through it.
uint32_t NextImageId() {
  static std::atomic<uint32_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A native copy of any convertible pixels.
bool CopyToNative(const SkPixmap& src, SkBitmap* out) {
  if (src.width() <= 0 || src.height() <= 0 || !src.addr())
    return false;
  // Opaque input stays opaque; other alpha types, straight alpha included, become premultiplied.
  SkAlphaType at = src.alphaType() == kOpaque_SkAlphaType ? kOpaque_SkAlphaType
                                                          : kPremul_SkAlphaType;
  SkBitmap bm;
  if (!bm.tryAllocPixels(SkImageInfo::MakeN32(src.width(), src.height(), at)))
    return false;
  if (!SkConvertPixels(bm.info(), bm.getPixels(), bm.rowBytes(), src.info(),
                       src.addr(), src.rowBytes()))
    return false;
  // The pixels are frozen before they are handed over, and *out is assigned only on success, so a
  // failure leaves the caller's bitmap as it was.
  bm.setImmutable();
  *out = std::move(bm);
  return true;
}

}  // namespace

// info may differ from raster.info(): it is what the accessors report, while raster holds the
// pixels in use. Each construction draws a new id, even for equal pixels.
SkImage::SkImage(const SkImageInfo& info,
                 SkBitmap raster,
                 sk_sp<SkData> encoded)
    : info_(info),
      raster_(std::move(raster)),
      encoded_(std::move(encoded)),
      id_(NextImageId()) {}

sk_sp<SkImage> SkImage::MakeFromEncoded(sk_sp<SkData> encoded,
                                        const SkIRect* subset) {
  if (!encoded || encoded->isEmpty())
    return nullptr;
  SkBitmap bm;
  if (!skia_internal::DecodeImage(encoded->data(), encoded->size(), &bm))
    return nullptr;
  if (subset) {
    // The subset has to lie wholly inside the picture; it is not clipped to fit.
    if (!bm.bounds().contains(*subset))
      return nullptr;
    SkBitmap part, copy;
    if (!bm.extractSubset(&part, *subset) ||
        !CopyToNative(part.pixmap(), &copy))
      return nullptr;
    // The encoded bytes are dropped here because they describe the whole picture, and
    // encodeToData() would otherwise return more than the subset.
    return sk_sp<SkImage>(new SkImage(copy.info(), copy, nullptr));
  }
  bm.setImmutable();
  // The description is taken before the call because arguments are evaluated in no fixed order,
  // and bm might already have been moved from.
  SkImageInfo info = bm.info();
  return sk_sp<SkImage>(new SkImage(info, std::move(bm), std::move(encoded)));
}

sk_sp<SkImage> SkImage::MakeRasterCopy(const SkPixmap& pixmap) {
  SkBitmap bm;
  if (!CopyToNative(pixmap, &bm))
    return nullptr;
  // The image reports the caller's format. A straight-alpha RGBA source gives an image that says
  // so, although raster_ holds premultiplied BGRA.
  return sk_sp<SkImage>(new SkImage(pixmap.info(), std::move(bm), nullptr));
}

sk_sp<SkImage> SkImage::MakeFromBitmap(const SkBitmap& bitmap) {
  if (bitmap.drawsNothing())
    return nullptr;
  // Sharing needs all three: pixels that cannot change, the native byte order, and no straight
  // alpha. An immutable RGBA bitmap is therefore still copied.
  if (bitmap.isImmutable() && bitmap.colorType() == kN32_SkColorType &&
      bitmap.alphaType() != kUnpremul_SkAlphaType) {
    return sk_sp<SkImage>(new SkImage(bitmap.info(), bitmap, nullptr));
  }
  SkBitmap bm;
  if (!CopyToNative(bitmap.pixmap(), &bm))
    return nullptr;
  return sk_sp<SkImage>(new SkImage(bitmap.info(), std::move(bm), nullptr));
}

sk_sp<SkData> SkImage::encodeToData() const {
  if (encoded_)
    return encoded_;
  return encodeToData(SkEncodedImageFormat::kPNG, 100);
}

// Encodes afresh from raster_, even when the image kept its original bytes.
sk_sp<SkData> SkImage::encodeToData(SkEncodedImageFormat format,
                                    int quality) const {
  return SkEncodePixmap(raster_.pixmap(), format, quality);
}

bool SkImage::scalePixels(const SkPixmap& dst,
                          SkFilterQuality quality,
                          CachingHint) const {
  if (dst.width() <= 0 || dst.height() <= 0 || !dst.addr())
    return false;
  // Draw into a native scratch when dst has another format.
  SkBitmap scratch;
  SkPixmap target = dst;
  // Cairo's 32-bit surfaces hold premultiplied pixels in native order, so only such a dst can be
  // drawn into directly.
  const bool native = dst.colorType() == kN32_SkColorType &&
                      dst.alphaType() != kUnpremul_SkAlphaType;
  if (!native) {
    if (!scratch.tryAllocN32Pixels(dst.width(), dst.height()))
      return false;
    // target now points into scratch, which must stay alive until the conversion at the end.
    target = scratch.pixmap();
  }
  cairo_surface_t* out = skia_internal::WrapPixels(target);
  cairo_surface_t* in = skia_internal::WrapBitmap(raster_);
  bool ok = out && in;
  if (ok) {
    cairo_t* cr = cairo_create(out);
    // SOURCE replaces what dst held. The default operator would blend translucent image pixels
    // over the old contents.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // The factor is destination over source, so 100 pixels into 50 gives 0.5. The casts matter, as
    // integer division would give 0.
    cairo_scale(cr, static_cast<double>(dst.width()) / width(),
                static_cast<double>(dst.height()) / height());
    cairo_set_source_surface(cr, in, 0, 0);
    cairo_pattern_t* pat = cairo_get_source(cr);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    // The stronger reduction of the two axes picks the filter: 400 x 100 into 100 x 50 shrinks by
    // 4 and 2, so 4 is passed on.
    const double shrink =
        std::max(static_cast<double>(width()) / dst.width(),
                 static_cast<double>(height()) / dst.height());
    // Extend mode and filter belong to the pattern that cairo_set_source_surface created, so they
    // are set after that call and before painting.
    cairo_pattern_set_filter(pat,
                             skia_internal::ToCairoFilter(quality, shrink));
    cairo_paint(cr);
    // A cairo context keeps its first error, so one check after the paint covers the calls before
    // it.
    ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Finishes pending drawing so that the memory behind the surface is complete before it is
    // read.
    cairo_surface_flush(out);
  }
  if (in)
    cairo_surface_destroy(in);
  if (out)
    cairo_surface_destroy(out);
  // Runs after the flush; this step puts the pixels into the byte order and alpha type that dst
  // asked for.
  if (ok && !native) {
    ok = SkConvertPixels(dst.info(), dst.writable_addr(), dst.rowBytes(),
                         scratch.info(), scratch.getPixels(),
                         scratch.rowBytes());
  }
  return ok;
}

bool SkImage::readPixels(const SkImageInfo& dstInfo,
                         void* dst,
                         size_t dstRowBytes,
                         int srcX,
                         int srcY,
                         CachingHint) const {
  // Reads the native pixels, so colours of an image made from straight alpha have already been
  // rounded by premultiplying.
  return raster_.readPixels(dstInfo, dst, dstRowBytes, srcX, srcY);
}

bool SkImage::asLegacyBitmap(SkBitmap* bitmap) const {
  if (!bitmap)
    return false;
  *bitmap = raster_;
  return true;
}

sk_sp<SkData> SkEncodePixmap(const SkPixmap& src,
                             SkEncodedImageFormat format,
                             int) {
  if (format != SkEncodedImageFormat::kPNG)
    return nullptr;
  std::vector<uint8_t> bytes;
  if (!skia_internal::EncodePng(src, &bytes))
    return nullptr;
  // The data object needs its own copy because bytes is freed on return.
  return SkData::MakeWithCopy(bytes.data(), bytes.size());
}

sk_sp<SkData> SkEncodeBitmap(const SkBitmap& src,
                             SkEncodedImageFormat format,
                             int quality) {
  return SkEncodePixmap(src.pixmap(), format, quality);
}

bool SkEncodeImage(SkWStream* dst,
                   const SkPixmap& src,
                   SkEncodedImageFormat format,
                   int quality) {
  sk_sp<SkData> d = SkEncodePixmap(src, format, quality);
  // A null stream, a failed encoding and a failed write all end in false.
  return dst && d && dst->write(d->data(), d->size());
}

bool SkEncodeImage(SkWStream* dst,
                   const SkBitmap& src,
                   SkEncodedImageFormat format,
                   int quality) {
  return SkEncodeImage(dst, src.pixmap(), format, quality);
}
