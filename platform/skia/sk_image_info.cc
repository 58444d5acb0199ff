/*
 * Converts pixels between RGBA, BGRA and 8-bit alpha, and works out buffer sizes.
 * SkPixmap::readPixels clips a request to the source and hands the overlap to SkConvertPixels.
 * That function picks the cheapest route for each row: a plain move, a red and blue swap for
 * opaque rows, or a pixel-by-pixel trip through straight alpha using ReadPixel and WritePixel. The
 * swap must give the same bytes as that slow route.
 */
#include "platform/skia/sk_image_info.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Gives a * b / 255 rounded to nearest, without a division, for inputs up to 255. For 255 * 255, t
// is 65153, and (65153 + 254) >> 8 is 255.
inline uint32_t Mul255(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Reads one pixel as unpremultiplied A, R, G, B.
inline void ReadPixel(SkColorType ct,
                      SkAlphaType at,
                      const uint8_t* p,
                      uint32_t* a,
                      uint32_t* r,
                      uint32_t* g,
                      uint32_t* b) {
  // An alpha-only pixel has no colour, so it reads as black with that alpha.
  if (ct == kAlpha_8_SkColorType) {
    *a = p[0];
    *r = *g = *b = 0;
    return;
  }
  if (ct == kBGRA_8888_SkColorType) {
    *b = p[0], *g = p[1], *r = p[2], *a = p[3];
  } else {
    *r = p[0], *g = p[1], *b = p[2], *a = p[3];
  }
  if (at == kOpaque_SkAlphaType) {
    *a = 255;
  } else if (at == kPremul_SkAlphaType && *a != 255) {
    // Zero alpha holds no recoverable colour and would divide by zero below.
    if (*a == 0) {
      *r = *g = *b = 0;
    } else {
      // Adding al / 2 rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. The cap
      // handles a channel larger than its alpha, such as 200 at alpha 100, which would give 510.
      uint32_t al = *a;
      *r = std::min<uint32_t>(255, (*r * 255 + al / 2) / al);
      *g = std::min<uint32_t>(255, (*g * 255 + al / 2) / al);
      *b = std::min<uint32_t>(255, (*b * 255 + al / 2) / al);
    }
  }
}

inline void WritePixel(SkColorType ct,
                       SkAlphaType at,
                       uint8_t* p,
                       uint32_t a,
                       uint32_t r,
                       uint32_t g,
                       uint32_t b) {
  if (ct == kAlpha_8_SkColorType) {
    p[0] = static_cast<uint8_t>(a);
    return;
  }
  // An opaque target keeps the straight colour and drops the alpha; nothing is blended onto a
  // background.
  if (at == kOpaque_SkAlphaType) {
    a = 255;
  } else if (at == kPremul_SkAlphaType && a != 255) {
    r = Mul255(r, a);
    g = Mul255(g, a);
    b = Mul255(b, a);
  }
  if (ct == kBGRA_8888_SkColorType) {
    p[0] = b, p[1] = g, p[2] = r, p[3] = a;
  } else {
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  }
}

// True when every pixel of the 8888 row reads with alpha 255.
bool RowOpaque(const uint8_t* s, int w, SkAlphaType at) {
  // The opaque type outranks the stored bytes, so stray alpha values do not matter.
  if (at == kOpaque_SkAlphaType)
    return true;
  // At alpha 255 straight and premultiplied colours are equal, so such a row needs no arithmetic
  // for any target alpha type.
  for (int x = 0; x < w; ++x)
    if (s[x * 4 + 3] != 255)
      return false;
  return true;
}

// An opaque row between RGBA and BGRA: red and blue swap places, alpha is
// 255; what the per-pixel path gives for such pixels, four at a time.
void SwapOpaqueRow(const uint8_t* s, uint8_t* d, int w) {
  int x = 0;
#if defined(__SSE2__)
  // Each 32-bit lane is little-endian, so the masks pick byte 1 (green), byte 3 (alpha) and byte
  // 0.
  const __m128i green = _mm_set1_epi32(0x0000FF00);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; x + 4 <= w; x += 4) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x * 4));
    // Green stays, alpha is forced to 255, and bytes 0 and 2 trade places: 0x80112233 becomes
    // 0xFF332211. The unaligned load and store put no demand on the row address.
    const __m128i out =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(v, green), alpha),
                     _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                  _mm_slli_epi32(_mm_and_si128(v, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 4), out);
  }
#endif
  // Finishes what the blocks of four left, one pixel for a width of 9, or the whole row without
  // SSE2.
  for (; x < w; ++x) {
    // All three channels are read before any is written, so the swap also works in place. It is
    // its own inverse and serves both directions.
    const uint8_t r = s[x * 4], g = s[x * 4 + 1], b = s[x * 4 + 2];
    d[x * 4] = b, d[x * 4 + 1] = g, d[x * 4 + 2] = r, d[x * 4 + 3] = 255;
  }
}

// Other types must be refused before ReadPixel, which treats anything that is neither alpha-only
// nor BGRA as RGBA.
bool Supported(SkColorType ct) {
  return ct == kAlpha_8_SkColorType || ct == kRGBA_8888_SkColorType ||
         ct == kBGRA_8888_SkColorType;
}

}  // namespace

int SkColorTypeBytesPerPixel(SkColorType ct) {
  switch (ct) {
    case kAlpha_8_SkColorType:
      return 1;
    case kRGBA_8888_SkColorType:
    case kBGRA_8888_SkColorType:
      return 4;
    default:
      return 0;
  }
}

size_t SkImageInfo::computeByteSize(size_t rowBytes) const {
  if (height_ <= 0)
    return 0;
  const size_t max = std::numeric_limits<size_t>::max();
  // The last row counts only its pixels, not its padding. Three rows of two 4-byte pixels with
  // stride 16 take 2 * 16 + 8 = 40 bytes.
  size_t rows = static_cast<size_t>(height_ - 1);
  // Dividing the limit tests for overflow without causing one; the zero check guards that
  // division.
  if (rowBytes != 0 && rows > max / rowBytes)
    return max;
  size_t size = rows * rowBytes;
  size_t last = minRowBytes();
  if (size > max - last)
    return max;
  return size + last;
}

SkColor SkPixmap::getColor(int x, int y) const {
  if (!addr_ || x < 0 || y < 0 || x >= width() || y >= height() ||
      !Supported(colorType()))
    return 0;
  uint32_t a, r, g, b;
  ReadPixel(colorType(), alphaType(), static_cast<const uint8_t*>(addr(x, y)),
            &a, &r, &g, &b);
  return SkColorSetARGB(a, r, g, b);
}

bool SkPixmap::readPixels(const SkImageInfo& dstInfo,
                          void* dst,
                          size_t dstRowBytes,
                          int srcX,
                          int srcY) const {
  if (!addr_ || !dst || !dstInfo.validRowBytes(dstRowBytes))
    return false;
  SkIRect src =
      SkIRect::MakeXYWH(srcX, srcY, dstInfo.width(), dstInfo.height());
  if (!src.intersect(info_.bounds()))
    return false;
  // When the request starts left of or above the source, the output start moves by the same
  // amount. With srcX = -2, dx is 2 and the first two pixels of each output row stay untouched.
  int dx = src.fLeft - srcX, dy = src.fTop - srcY;
  uint8_t* out = static_cast<uint8_t*>(dst) + dy * dstRowBytes +
                 dx * dstInfo.bytesPerPixel();
  return SkConvertPixels(dstInfo.makeWH(src.width(), src.height()), out,
                         dstRowBytes, info_.makeWH(src.width(), src.height()),
                         addr(src.fLeft, src.fTop), row_bytes_);
}

bool SkConvertPixels(const SkImageInfo& dstInfo,
                     void* dst,
                     size_t dstRowBytes,
                     const SkImageInfo& srcInfo,
                     const void* src,
                     size_t srcRowBytes) {
  if (!Supported(dstInfo.colorType()) || !Supported(srcInfo.colorType()))
    return false;
  if (dstInfo.width() != srcInfo.width() ||
      dstInfo.height() != srcInfo.height())
    return false;
  const int w = dstInfo.width(), h = dstInfo.height();
  // An empty area succeeds with nothing to do, but only after the formats and sizes have passed.
  if (w <= 0 || h <= 0)
    return true;
  const int sb = srcInfo.bytesPerPixel(), db = dstInfo.bytesPerPixel();
  // These rows move as raw bytes. For alpha-only pixels the alpha type makes no difference, as the
  // one byte is the alpha either way.
  const bool same = srcInfo.colorType() == dstInfo.colorType() &&
                    (srcInfo.alphaType() == dstInfo.alphaType() ||
                     srcInfo.alphaType() == kOpaque_SkAlphaType ||
                     dstInfo.colorType() == kAlpha_8_SkColorType);
  const bool swap =
      sb == 4 && db == 4 && srcInfo.colorType() != dstInfo.colorType();
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(src) + y * srcRowBytes;
    uint8_t* d = static_cast<uint8_t*>(dst) + y * dstRowBytes;
    if (same) {
      // memmove allows source and destination rows to overlap, and only w pixels are written, so
      // row padding is kept.
      std::memmove(d, s, static_cast<size_t>(w) * db);
      continue;
    }
    // The test is made per row, so one translucent row does not slow down the opaque ones.
    if (swap && RowOpaque(s, w, srcInfo.alphaType())) {
      SwapOpaqueRow(s, d, w);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      uint32_t a, r, g, b;
      ReadPixel(srcInfo.colorType(), srcInfo.alphaType(), s + x * sb, &a, &r,
                &g, &b);
      WritePixel(dstInfo.colorType(), dstInfo.alphaType(), d + x * db, a, r, g,
                 b);
    }
  }
  return true;
}
