// Picture decoders and the PNG encoder behind SkImage (internal).
#ifndef PLATFORM_SKIA_CODEC_H_
#define PLATFORM_SKIA_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_image.h"

namespace skia_internal {

// Decoded pictures larger than this are refused.
constexpr int64_t kMaxDecodedPixels = 100'000'000;

// The format the leading bytes announce, false when none is known.
bool SniffFormat(const void* data, size_t size, SkEncodedImageFormat* format);

// Decodes into native premultiplied (or opaque) 8888 pixels. False, with
// out reset, for unknown formats, corrupt bytes and oversized pictures.
bool DecodeImage(const void* data, size_t size, SkBitmap* out);

bool DecodePng(const uint8_t* data, size_t size, SkBitmap* out);
bool DecodeJpeg(const uint8_t* data, size_t size, SkBitmap* out);
bool DecodeWebp(const uint8_t* data, size_t size, SkBitmap* out);
bool DecodeGif(const uint8_t* data, size_t size, SkBitmap* out);
bool DecodeBmp(const uint8_t* data, size_t size, SkBitmap* out);

bool EncodePng(const SkPixmap& src, std::vector<uint8_t>* out);

// Allocates a native bitmap after checking the size cap.
bool AllocDecodeTarget(int64_t width,
                       int64_t height,
                       bool opaque,
                       SkBitmap* out);

}  // namespace skia_internal

#endif  // PLATFORM_SKIA_CODEC_H_
