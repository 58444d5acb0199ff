/*
 * Small helpers that carry paint settings over to a Cairo context and answer questions about
 * geometry before drawing. The setters change the context they are given and do not save or
 * restore it, so a caller that needs the old state must do that around them.
 */
#include "platform/skia/canvas_util.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace skia_internal {

// Only the low sides are tested against the lower bound and the high sides against the upper, so
// the rectangle must be sorted. A NaN edge fails its comparison and makes the result false.
bool SafeForCairo(const SkRect& r) {
  return r.fLeft >= -kCairoSafeRange && r.fTop >= -kCairoSafeRange &&
         r.fRight <= kCairoSafeRange && r.fBottom <= kCairoSafeRange;
}

// Source and clear are absent because Cairo confines those two to the drawn shape.
bool Unbounded(SkBlendMode m) {
  return m == SkBlendMode::kSrcIn || m == SkBlendMode::kDstIn ||
         m == SkBlendMode::kSrcOut || m == SkBlendMode::kDstATop;
}

// Compares the lengths of the transformed unit x and y vectors: scaleX 3 with skewY 4 gives 5. A
// result that is not finite becomes 0.
SkScalar MaxScale(const SkMatrix& m) {
  SkScalar a = SkPoint::Length(m.getScaleX(), m.getSkewY());
  SkScalar b = SkPoint::Length(m.getSkewX(), m.getScaleY());
  SkScalar s = std::max(a, b);
  return std::isfinite(s) ? s : 0;
}

// The alpha comes from the argument, not the paint; Cairo expects the colour unpremultiplied.
void SetSourceColor(cairo_t* cr, const SkPaint& paint, double alpha) {
  cairo_set_source_rgba(cr, paint.getRedf(), paint.getGreenf(),
                        paint.getBluef(), alpha);
}

// Call it after the path is built. For a hairline it leaves the identity matrix in place, which
// does not move a path already added, since Cairo keeps that in device space, but would change
// points added later.
void ApplyStroke(cairo_t* cr, const SkPaint& paint) {
  const SkScalar w = paint.getStrokeWidth();
  if (w == 0) {
    // Hairline: one device pixel whatever the matrix.
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  } else {
    cairo_set_line_width(cr, w);
    switch (paint.getStrokeCap()) {
      case SkPaint::kButt_Cap:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        break;
      case SkPaint::kRound_Cap:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        break;
      case SkPaint::kSquare_Cap:
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        break;
    }
  }
  switch (paint.getStrokeJoin()) {
    case SkPaint::kMiter_Join:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      break;
    case SkPaint::kRound_Join:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      break;
    case SkPaint::kBevel_Join:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
      break;
  }
  // A miter limit below 1 has no meaning, as the ratio it bounds is at least 1.
  cairo_set_miter_limit(cr, std::max<SkScalar>(paint.getStrokeMiter(), 1));
  std::vector<SkScalar> intervals;
  SkScalar phase = 0;
  // Without a dash effect the context's current dash setting is left as it is.
  if (paint.getPathEffect() &&
      paint.getPathEffect()->asDash(&intervals, &phase)) {
    std::vector<double> dashes(intervals.begin(), intervals.end());
    cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), phase);
  }
}

// Gives only the rule; an inverse type yields the same value as its plain counterpart, so the
// inversion is not expressed here.
cairo_fill_rule_t FillRule(const SkPath& path) {
  switch (path.getFillType()) {
    case SkPathFillType::kEvenOdd:
    case SkPathFillType::kInverseEvenOdd:
      return CAIRO_FILL_RULE_EVEN_ODD;
    default:
      return CAIRO_FILL_RULE_WINDING;
  }
}

cairo_antialias_t Antialias(const SkPaint& paint) {
  return paint.isAntiAlias() ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE;
}

// Hinting is off for both outlines and metrics, so glyph shapes and advances scale evenly instead
// of snapping to pixels. Cairo copies the options, so they can be destroyed at once.
void SetFontOptions(cairo_t* cr, const SkPaint& paint) {
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(o, Antialias(paint));
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

SkPath CopyCairoPath(cairo_t* cr) {
  SkPath out;
  cairo_path_t* p = cairo_copy_path(cr);
  if (!p)
    return out;
  if (p->status == CAIRO_STATUS_SUCCESS) {
    // Each element is a header followed by its points, and header.length counts the header too, so
    // d[1] is the first point. A curve has length 4, a close length 1.
    for (int i = 0; i < p->num_data; i += p->data[i].header.length) {
      const cairo_path_data_t* d = &p->data[i];
      switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
          out.moveTo(d[1].point.x, d[1].point.y);
          break;
        case CAIRO_PATH_LINE_TO:
          out.lineTo(d[1].point.x, d[1].point.y);
          break;
        case CAIRO_PATH_CURVE_TO:
          out.cubicTo(d[1].point.x, d[1].point.y, d[2].point.x, d[2].point.y,
                      d[3].point.x, d[3].point.y);
          break;
        case CAIRO_PATH_CLOSE_PATH:
          out.close();
          break;
      }
    }
  }
  cairo_path_destroy(p);
  return out;
}

}  // namespace skia_internal
