// Immutable raster images. Pictures decoded from bytes keep those bytes.
#ifndef PLATFORM_SKIA_SK_IMAGE_H_
#define PLATFORM_SKIA_SK_IMAGE_H_

#include <cstdint>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_data.h"
#include "platform/skia/sk_image_info.h"
#include "platform/skia/sk_paint.h"
#include "platform/skia/sk_ref_cnt.h"
#include "platform/skia/sk_stream.h"

enum class SkEncodedImageFormat { kBMP, kGIF, kICO, kJPEG, kPNG, kWBMP, kWEBP };

class SkImage : public SkRefCnt {
 public:
  enum CachingHint { kAllow_CachingHint, kDisallow_CachingHint };

  // Decodes PNG, JPEG, WebP, GIF (first frame) or BMP at once; none when
  // the bytes do not decode or exceed the size cap. The subset, when given,
  // must lie inside the picture.
  static sk_sp<SkImage> MakeFromEncoded(sk_sp<SkData> encoded,
                                        const SkIRect* subset = nullptr);
  // Copies the pixels (8888 in either order, any alpha type).
  static sk_sp<SkImage> MakeRasterCopy(const SkPixmap& pixmap);
  // Shares an immutable bitmap's pixels, copies a mutable one.
  static sk_sp<SkImage> MakeFromBitmap(const SkBitmap& bitmap);

  int width() const { return info_.width(); }
  int height() const { return info_.height(); }
  SkISize dimensions() const { return info_.dimensions(); }
  SkIRect bounds() const { return info_.bounds(); }
  // The description the image was made with (the pixel format of a raster
  // copy, the native format for decoded pictures).
  const SkImageInfo& imageInfo() const { return info_; }
  SkColorType colorType() const { return info_.colorType(); }
  SkAlphaType alphaType() const { return info_.alphaType(); }
  bool isOpaque() const { return info_.isOpaque(); }
  uint32_t uniqueID() const { return id_; }

  // The bytes the image was decoded from, or none.
  sk_sp<SkData> refEncodedData() const { return encoded_; }
  // The original bytes when there are any, else a PNG encoding.
  sk_sp<SkData> encodeToData() const;
  sk_sp<SkData> encodeToData(SkEncodedImageFormat format, int quality) const;

  // Scales the whole image into dst; edges are clamped, not faded.
  bool scalePixels(const SkPixmap& dst,
                   SkFilterQuality quality,
                   CachingHint hint = kAllow_CachingHint) const;
  bool readPixels(const SkImageInfo& dstInfo,
                  void* dst,
                  size_t dstRowBytes,
                  int srcX,
                  int srcY,
                  CachingHint hint = kAllow_CachingHint) const;
  bool readPixels(const SkPixmap& dst,
                  int srcX,
                  int srcY,
                  CachingHint hint = kAllow_CachingHint) const {
    return readPixels(dst.info(), dst.writable_addr(), dst.rowBytes(), srcX,
                      srcY, hint);
  }
  bool peekPixels(SkPixmap* pm) const { return raster_.peekPixels(pm); }
  bool asLegacyBitmap(SkBitmap* bitmap) const;

  // Native premultiplied (or opaque) pixels, for drawing.
  const SkBitmap& raster() const { return raster_; }

 private:
  SkImage(const SkImageInfo& info, SkBitmap raster, sk_sp<SkData> encoded);
  SkImageInfo info_;
  SkBitmap raster_;
  sk_sp<SkData> encoded_;
  uint32_t id_;
};

// PNG only (the quality does not matter for it); none for other formats,
// empty bitmaps or formats it cannot read.
sk_sp<SkData> SkEncodePixmap(const SkPixmap& src,
                             SkEncodedImageFormat format,
                             int quality);
sk_sp<SkData> SkEncodeBitmap(const SkBitmap& src,
                             SkEncodedImageFormat format,
                             int quality);
bool SkEncodeImage(SkWStream* dst,
                   const SkBitmap& src,
                   SkEncodedImageFormat format,
                   int quality);
bool SkEncodeImage(SkWStream* dst,
                   const SkPixmap& src,
                   SkEncodedImageFormat format,
                   int quality);

#endif  // PLATFORM_SKIA_SK_IMAGE_H_
