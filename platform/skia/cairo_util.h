// Glue between the drawing layer and Cairo (internal).
#ifndef PLATFORM_SKIA_CAIRO_UTIL_H_
#define PLATFORM_SKIA_CAIRO_UTIL_H_

#include <cairo.h>

#include <cstddef>
#include <string>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_matrix.h"
#include "platform/skia/sk_paint.h"
#include "platform/skia/sk_path.h"

namespace skia_internal {

// Largest side Cairo's image surfaces accept.
constexpr int kMaxSurfaceSide = 32767;

// An ARGB32 surface over native 8888 pixels (premultiplied or opaque), or
// null for other formats, empty or oversized bitmaps. The caller destroys
// it; the bitmap's pixels must outlive it.
cairo_surface_t* WrapPixels(const SkPixmap& pm);
inline cairo_surface_t* WrapBitmap(const SkBitmap& bm) {
  return WrapPixels(bm.pixmap());
}

cairo_operator_t ToCairoOperator(SkBlendMode mode);
// shrink: source pixels per device pixel. Medium and high quality use
// bilinear sampling down to half size and Cairo's area filter beyond.
cairo_filter_t ToCairoFilter(SkFilterQuality quality, double shrink = 1);
cairo_matrix_t ToCairoMatrix(const SkMatrix& m);

// Appends the path to the context's current path (in user space). Returns
// false, adding nothing, when a coordinate is not finite.
bool AppendPath(cairo_t* cr, const SkPath& path);

// Valid UTF-8 from arbitrary bytes: malformed sequences, surrogates and
// NULs become U+FFFD, so Cairo never sees text that would put its font
// into an error state.
std::string SanitizeUtf8(const char* text, size_t length);

}  // namespace skia_internal

#endif  // PLATFORM_SKIA_CAIRO_UTIL_H_
