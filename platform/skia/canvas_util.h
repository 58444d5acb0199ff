// Cairo helpers shared by the canvas's files (internal).
#ifndef PLATFORM_SKIA_CANVAS_UTIL_H_
#define PLATFORM_SKIA_CANVAS_UTIL_H_

#include <cairo.h>

#include "platform/skia/sk_matrix.h"
#include "platform/skia/sk_paint.h"
#include "platform/skia/sk_path.h"
#include "platform/skia/sk_types.h"

namespace skia_internal {

// Geometry beyond this range is skipped: Cairo's fixed-point coordinates
// would overflow.
constexpr SkScalar kCairoSafeRange = 4e6f;
bool SafeForCairo(const SkRect& r);
// Modes that change the destination outside the drawn shape too.
bool Unbounded(SkBlendMode m);
// Largest factor by which the matrix stretches a length.
SkScalar MaxScale(const SkMatrix& m);
void SetSourceColor(cairo_t* cr, const SkPaint& paint, double alpha);
void ApplyStroke(cairo_t* cr, const SkPaint& paint);
cairo_fill_rule_t FillRule(const SkPath& path);
cairo_antialias_t Antialias(const SkPaint& paint);
void SetFontOptions(cairo_t* cr, const SkPaint& paint);
// A path of what is left in the context's current path.
SkPath CopyCairoPath(cairo_t* cr);

}  // namespace skia_internal

#endif  // PLATFORM_SKIA_CANVAS_UTIL_H_
