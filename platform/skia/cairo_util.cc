/*
 * Translates the drawing layer's pixels, blend modes, filters, matrices and paths into their Cairo
 * counterparts. The conversions keep no state of their own. WrapPixels shares the caller's pixel
 * memory instead of copying it, and AppendPath adds to whatever path the context already holds.
 */
#include "platform/skia/cairo_util.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace skia_internal {

// Cairo wants rows that are a multiple of 4 bytes and takes the stride as an int, hence the two
// rowBytes tests before the cast.
cairo_surface_t* WrapPixels(const SkPixmap& pm) {
  if (pm.colorType() != kBGRA_8888_SkColorType || !pm.addr() ||
      pm.width() <= 0 || pm.height() <= 0 || pm.width() > kMaxSurfaceSide ||
      pm.height() > kMaxSurfaceSide || pm.rowBytes() % 4 != 0 ||
      pm.rowBytes() > static_cast<size_t>(INT32_MAX))
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(pm.writable_addr()), CAIRO_FORMAT_ARGB32,
      pm.width(), pm.height(), static_cast<int>(pm.rowBytes()));
  // Cairo reports failure through an error surface rather than null, so the status has to be asked
  // for and the error surface released.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

cairo_operator_t ToCairoOperator(SkBlendMode mode) {
  switch (mode) {
    case SkBlendMode::kClear:
      return CAIRO_OPERATOR_CLEAR;
    case SkBlendMode::kSrc:
      return CAIRO_OPERATOR_SOURCE;
    case SkBlendMode::kDst:
      return CAIRO_OPERATOR_DEST;
    case SkBlendMode::kSrcOver:
      return CAIRO_OPERATOR_OVER;
    case SkBlendMode::kDstOver:
      return CAIRO_OPERATOR_DEST_OVER;
    case SkBlendMode::kSrcIn:
      return CAIRO_OPERATOR_IN;
    case SkBlendMode::kDstIn:
      return CAIRO_OPERATOR_DEST_IN;
    case SkBlendMode::kSrcOut:
      return CAIRO_OPERATOR_OUT;
    case SkBlendMode::kDstOut:
      return CAIRO_OPERATOR_DEST_OUT;
    case SkBlendMode::kSrcATop:
      return CAIRO_OPERATOR_ATOP;
    case SkBlendMode::kDstATop:
      return CAIRO_OPERATOR_DEST_ATOP;
    case SkBlendMode::kXor:
      return CAIRO_OPERATOR_XOR;
    case SkBlendMode::kPlus:
      return CAIRO_OPERATOR_ADD;
    case SkBlendMode::kModulate:
      return CAIRO_OPERATOR_MULTIPLY;
    case SkBlendMode::kScreen:
      return CAIRO_OPERATOR_SCREEN;
    case SkBlendMode::kOverlay:
      return CAIRO_OPERATOR_OVERLAY;
    case SkBlendMode::kDarken:
      return CAIRO_OPERATOR_DARKEN;
    case SkBlendMode::kLighten:
      return CAIRO_OPERATOR_LIGHTEN;
    case SkBlendMode::kColorDodge:
      return CAIRO_OPERATOR_COLOR_DODGE;
    case SkBlendMode::kColorBurn:
      return CAIRO_OPERATOR_COLOR_BURN;
    case SkBlendMode::kHardLight:
      return CAIRO_OPERATOR_HARD_LIGHT;
    case SkBlendMode::kSoftLight:
      return CAIRO_OPERATOR_SOFT_LIGHT;
    case SkBlendMode::kDifference:
      return CAIRO_OPERATOR_DIFFERENCE;
    case SkBlendMode::kExclusion:
      return CAIRO_OPERATOR_EXCLUSION;
    case SkBlendMode::kMultiply:
      return CAIRO_OPERATOR_MULTIPLY;
    case SkBlendMode::kHue:
      return CAIRO_OPERATOR_HSL_HUE;
    case SkBlendMode::kSaturation:
      return CAIRO_OPERATOR_HSL_SATURATION;
    case SkBlendMode::kColor:
      return CAIRO_OPERATOR_HSL_COLOR;
    case SkBlendMode::kLuminosity:
      return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  // Reached only by a value outside the cases above, which is then drawn as source-over.
  return CAIRO_OPERATOR_OVER;
}

cairo_filter_t ToCairoFilter(SkFilterQuality quality, double shrink) {
  switch (quality) {
    case kNone_SkFilterQuality:
      return CAIRO_FILTER_NEAREST;
    case kLow_SkFilterQuality:
      return CAIRO_FILTER_BILINEAR;
    case kMedium_SkFilterQuality:
    case kHigh_SkFilterQuality:
      // A shrink of exactly 2 still uses bilinear, whose four samples cover the source at that
      // scale; at 3 it would skip pixels, so the averaging filter takes over.
      return shrink <= 2 ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD;
  }
  return CAIRO_FILTER_GOOD;
}

// cairo_matrix_init takes xx, yx, xy, yy, x0, y0, so skewY comes before skewX; swapping them would
// transpose the shear. Perspective terms have no place in a Cairo matrix and are not passed on.
cairo_matrix_t ToCairoMatrix(const SkMatrix& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.getScaleX(), m.getSkewY(), m.getSkewX(),
                    m.getScaleY(), m.getTranslateX(), m.getTranslateY());
  return c;
}

// Walks the verbs with two cursors: p moves by the number of points each verb uses (1 for move and
// line, 2 for quad and conic, 3 for cubic, 0 for close), and w by one for each conic. Both must
// stay in step with the verbs, or later segments read the wrong points. The finite check comes
// before the first Cairo call, so a rejected path leaves the context untouched.
bool AppendPath(cairo_t* cr, const SkPath& path) {
  if (!path.isFinite())
    return false;
  const auto& verbs = path.verbData();
  const auto& pts = path.pointData();
  const auto& weights = path.weightData();
  size_t p = 0, w = 0;
  // The end of the previous segment, needed because quads and conics store only their control and
  // end points.
  SkPoint last{0, 0};
  for (uint8_t v : verbs) {
    switch (v) {
      case SkPath::kMove_Verb:
        last = pts[p++];
        cairo_move_to(cr, last.fX, last.fY);
        break;
      case SkPath::kLine_Verb:
        last = pts[p++];
        cairo_line_to(cr, last.fX, last.fY);
        break;
      // The handles lie two thirds of the way from each end to the control point. From (0,0)
      // through control (3,3) to (6,0) they are (2,2) and (4,2), which gives exactly the same
      // curve.
      case SkPath::kQuad_Verb: {
        const SkPoint& c = pts[p];
        const SkPoint& e = pts[p + 1];
        // Degree elevation of the quadratic.
        cairo_curve_to(cr, last.fX + 2.0 / 3 * (c.fX - last.fX),
                       last.fY + 2.0 / 3 * (c.fY - last.fY),
                       e.fX + 2.0 / 3 * (c.fX - e.fX),
                       e.fY + 2.0 / 3 * (c.fY - e.fY), e.fX, e.fY);
        last = e;
        p += 2;
        break;
      }
      case SkPath::kConic_Verb: {
        // A cubic through the same ends whose handles follow the conic's
        // tangents; exact enough for the quarter ellipses of ovals.
        const SkPoint& c = pts[p];
        const SkPoint& e = pts[p + 1];
        double wt = weights[w++];
        // k is the share of the way from an end to the control point. A weight of 1 gives 2/3, the
        // same as a quadratic; a quarter circle's weight of about 0.7071 gives about 0.5523.
        double k = 4.0 * wt / (3.0 * (1.0 + wt));
        cairo_curve_to(cr, last.fX + k * (c.fX - last.fX),
                       last.fY + k * (c.fY - last.fY), e.fX + k * (c.fX - e.fX),
                       e.fY + k * (c.fY - e.fY), e.fX, e.fY);
        last = e;
        p += 2;
        break;
      }
      case SkPath::kCubic_Verb:
        cairo_curve_to(cr, pts[p].fX, pts[p].fY, pts[p + 1].fX, pts[p + 1].fY,
                       pts[p + 2].fX, pts[p + 2].fY);
        last = pts[p + 2];
        p += 3;
        break;
      case SkPath::kClose_Verb:
        cairo_close_path(cr);
        break;
    }
  }
  return true;
}

std::string SanitizeUtf8(const char* text, size_t length) {
  return lorvan::SanitizeUtf8(text, length);
}

}  // namespace skia_internal
