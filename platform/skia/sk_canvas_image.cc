// Pictures and text on the canvas.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/skia/cairo_util.h"
#include "platform/skia/canvas_util.h"
#include "platform/skia/sk_canvas.h"
#include "platform/skia/sk_font.h"

using skia_internal::Antialias;
using skia_internal::CopyCairoPath;
using skia_internal::MaxScale;
using skia_internal::SafeForCairo;
using skia_internal::SetFontOptions;
using skia_internal::SetSourceColor;
using skia_internal::ToCairoFilter;
using skia_internal::ToCairoOperator;
using skia_internal::WrapBitmap;

// Draws the image unscaled: source and destination have the same size, so the scale is 1 before
// the matrix applies. The source is the whole image, so there are no neighbouring pixels to keep
// out and the fast constraint is enough.
void SkCanvas::drawImage(const SkImage* image,
                         SkScalar left,
                         SkScalar top,
                         const SkPaint* paint) {
  if (!image)
    return;
  drawImageRect(image, SkRect::MakeIWH(image->width(), image->height()),
                SkRect::MakeXYWH(left, top, image->width(), image->height()),
                paint, kFast_SrcRectConstraint);
}

void SkCanvas::drawImageRect(const SkImage* image,
                             const SkRect& src,
                             const SkRect& dst,
                             const SkPaint* paint,
                             SrcRectConstraint constraint) {
  if (!image)
    return;
  DrawImageImpl(image->raster(), src, dst, paint,
                constraint == kStrict_SrcRectConstraint);
}

// Stretches the whole image over dst. Strict sampling is off because the source rectangle already
// ends at the image's own edges, where DrawImageImpl clamps.
void SkCanvas::drawImageRect(const SkImage* image,
                             const SkRect& dst,
                             const SkPaint* paint) {
  if (!image)
    return;
  DrawImageImpl(image->raster(),
                SkRect::MakeIWH(image->width(), image->height()), dst, paint,
                false);
}

void SkCanvas::drawBitmap(const SkBitmap& bitmap,
                          SkScalar left,
                          SkScalar top,
                          const SkPaint* paint) {
  drawBitmapRect(bitmap, SkRect::MakeIWH(bitmap.width(), bitmap.height()),
                 SkRect::MakeXYWH(left, top, bitmap.width(), bitmap.height()),
                 paint, kFast_SrcRectConstraint);
}

// Premultiplied or opaque N32 pixels go straight to DrawImageImpl. Other formats, and
// unpremultiplied alpha, are first turned into an SkImage, which costs a conversion on each call.
void SkCanvas::drawBitmapRect(const SkBitmap& bitmap,
                              const SkRect& src,
                              const SkRect& dst,
                              const SkPaint* paint,
                              SrcRectConstraint constraint) {
  if (bitmap.drawsNothing())
    return;
  if (bitmap.colorType() == kN32_SkColorType &&
      bitmap.alphaType() != kUnpremul_SkAlphaType) {
    DrawImageImpl(bitmap, src, dst, paint,
                  constraint == kStrict_SrcRectConstraint);
    return;
  }
  // The reference must outlive the draw, since DrawImageImpl works on the raster that the copy
  // owns. A failed conversion draws nothing.
  sk_sp<SkImage> copy = SkImage::MakeFromBitmap(bitmap);
  if (copy)
    DrawImageImpl(copy->raster(), src, dst, paint,
                  constraint == kStrict_SrcRectConstraint);
}

void SkCanvas::drawBitmapRect(const SkBitmap& bitmap,
                              const SkRect& dst,
                              const SkPaint* paint) {
  drawBitmapRect(bitmap, SkRect::MakeIWH(bitmap.width(), bitmap.height()), dst,
                 paint, kFast_SrcRectConstraint);
}

// Every image and bitmap draw ends here. It trims the source to the image, builds a pattern matrix
// from destination to source coordinates, and fills the destination rectangle with that pattern
// under the canvas matrix and clip. A null paint means a default SkPaint.
void SkCanvas::DrawImageImpl(const SkBitmap& raster,
                             const SkRect& src_in,
                             const SkRect& dst_in,
                             const SkPaint* paint,
                             bool strict) {
  static const SkPaint kDefaultPaint;
  const SkPaint& p = paint ? *paint : kDefaultPaint;
  if (raster.drawsNothing() || !src_in.isFinite() || !dst_in.isFinite())
    return;
  // Sorting both rectangles means swapped edges never mirror the picture; they give the same
  // result as ordered ones.
  SkRect src = src_in.makeSorted();
  SkRect dst = dst_in.makeSorted();
  if (src.isEmpty() || dst.isEmpty())
    return;
  // Clip the source to the image, moving the destination with it.
  SkRect s = src;
  if (!s.intersect(SkRect::MakeIWH(raster.width(), raster.height())))
    return;
  // Source pixels per destination unit, taken from the untrimmed rectangles so that trimming does
  // not change the scale. With a 10 wide image, src 0..20 and dst 0..100, sx is 0.2; s becomes
  // 0..10 and the right edge moves to 100 - 10 / 0.2 = 50.
  const double sx = static_cast<double>(src.width()) / dst.width();
  const double sy = static_cast<double>(src.height()) / dst.height();
  if (s != src) {
    dst = SkRect::MakeLTRB(
        dst.fLeft + static_cast<SkScalar>((s.fLeft - src.fLeft) / sx),
        dst.fTop + static_cast<SkScalar>((s.fTop - src.fTop) / sy),
        dst.fRight - static_cast<SkScalar>((src.fRight - s.fRight) / sx),
        dst.fBottom - static_cast<SkScalar>((src.fBottom - s.fBottom) / sy));
    if (dst.isEmpty())
      return;
  }
  // Tested before any Cairo object exists, so this return has nothing to release.
  SkIRect bounds;
  if (!DeviceBounds(dst, 2, &bounds))
    return;
  cairo_surface_t* whole = skia_internal::WrapBitmap(raster);
  if (!whole)
    return;
  cairo_surface_t* source = whole;
  SkIPoint origin{0, 0};
  // A subsurface limited to the pixels that s touches makes the pad mode below repeat those edge
  // pixels instead of reading their neighbours. Rounding out keeps partly covered pixels at
  // fractional edges. Pattern coordinates then start at the subsurface's corner, hence origin.
  if (strict) {
    SkIRect is = s.roundOut();
    is.intersect(raster.bounds());
    source = cairo_surface_create_for_rectangle(whole, is.fLeft, is.fTop,
                                                is.width(), is.height());
    origin = {is.fLeft, is.fTop};
  }
  cairo_t* cr = NewContext();
  if (cr) {
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(source);
    cairo_matrix_t pm;
    // Cairo pattern matrices map user space to the source, not the reverse. For a strict src
    // 10..20 and dst 100..200, sx is 0.1 and the x offset is 10 - 10 - 10 = -10, so x = 150 maps
    // to 5, which is image column 15.
    cairo_matrix_init(&pm, sx, 0, 0, sy, s.fLeft - origin.fX - dst.fLeft * sx,
                      s.fTop - origin.fY - dst.fTop * sy);
    cairo_pattern_set_matrix(pat, &pm);
    // Without padding, a scaling filter would mix transparent pixels into the outer edge.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    const SkScalar ctm_scale = MaxScale(stack_.back().matrix);
    // Source pixels per device pixel, so the filter choice also sees the canvas scale: sx of 2
    // under a 0.5 matrix gives 4. A zero matrix scale falls back to 1 instead of dividing by it.
    const double shrink = ctm_scale > 0 ? std::max(sx, sy) / ctm_scale : 1.0;
    cairo_pattern_set_filter(pat, ToCairoFilter(p.getFilterQuality(), shrink));
    cairo_set_source(cr, pat);
    cairo_set_operator(cr, ToCairoOperator(p.getBlendMode()));
    cairo_set_antialias(cr, Antialias(p));
    cairo_rectangle(cr, dst.fLeft, dst.fTop, dst.width(), dst.height());
    // cairo_fill takes no alpha, so for a translucent paint the rectangle becomes a clip and the
    // pattern is painted through it. The extra clip goes no further than this call's context.
    if (p.getAlphaf() < 1) {
      cairo_clip(cr);
      cairo_paint_with_alpha(cr, p.getAlphaf());
    } else {
      cairo_fill(cr);
    }
    cairo_pattern_destroy(pat);
    FinishContext(cr);
    MarkDirty(bounds, p.getBlendMode());
  }
  // Only the strict case made a second surface. Otherwise source is whole, and destroying both
  // would release it twice.
  if (source != whole)
    cairo_surface_destroy(source);
  cairo_surface_destroy(whole);
}

void SkCanvas::drawString(const char str[],
                          SkScalar x,
                          SkScalar y,
                          const SkFont& font,
                          const SkPaint& paint) {
  if (str)
    drawSimpleText(str, std::strlen(str), SkTextEncoding::kUTF8, x, y, font,
                   paint);
}

// Passes the string's own size, so text after an embedded NUL is kept, unlike the char pointer
// overload, which stops there.
void SkCanvas::drawString(const std::string& str,
                          SkScalar x,
                          SkScalar y,
                          const SkFont& font,
                          const SkPaint& paint) {
  drawSimpleText(str.data(), str.size(), SkTextEncoding::kUTF8, x, y, font,
                 paint);
}

// Converts the text to UTF-8, lets Cairo lay out the glyphs, then either shows them directly or
// turns them into an outline for DrawShape.
void SkCanvas::drawSimpleText(const void* text,
                              size_t byteLength,
                              SkTextEncoding encoding,
                              SkScalar x,
                              SkScalar y,
                              const SkFont& font,
                              const SkPaint& paint) {
  // Checks a box one font size around the start point after the matrix: at x = 100 and size 12 it
  // spans 88 to 112.
  if (!std::isfinite(x) || !std::isfinite(y) || font.getSize() <= 0 ||
      !SafeForCairo(stack_.back().matrix.mapRect(
          SkRect::MakeLTRB(x - font.getSize(), y - font.getSize(),
                           x + font.getSize(), y + font.getSize()))))
    return;
  std::string utf8 = skia_internal::TextToUtf8(text, byteLength, encoding);
  if (utf8.empty())
    return;
  sk_sp<SkTypeface> tf = font.refTypefaceOrDefault();
  if (!tf || !tf->cairoFace())
    return;
  cairo_t* cr = NewContext();
  if (!cr)
    return;
  // Face, size and options must be set before cairo_get_scaled_font, which resolves them together
  // with the current matrix. The scaled font belongs to the context and is not released here.
  cairo_set_font_face(cr, tf->cairoFace());
  cairo_set_font_size(cr, font.getSize());
  SetFontOptions(cr, paint);
  cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  // A null glyphs pointer makes Cairo allocate the array, which both paths below must free with
  // cairo_glyph_free.
  if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS ||
      cairo_scaled_font_text_to_glyphs(
          sf, x, y, utf8.data(), static_cast<int>(utf8.size()), &glyphs, &count,
          nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS) {
    FinishContext(cr);
    return;
  }
  const bool simple =
      paint.getStyle() == SkPaint::kFill_Style && !paint.getMaskFilter();
  if (simple) {
    cairo_set_operator(cr, ToCairoOperator(paint.getBlendMode()));
    SetSourceColor(cr, paint, paint.getAlphaf());
    cairo_show_glyphs(cr, glyphs, count);
    cairo_glyph_free(glyphs);
    FinishContext(cr);
    // Marks the whole clip instead of measuring the glyphs, so the recorded area can be much
    // larger than the text.
    MarkDirty(stack_.back().clip_bounds);
    return;
  }
  // Outlines go through the shape path (stroke, stroke-and-fill, blur).
  cairo_glyph_path(cr, glyphs, count);
  cairo_glyph_free(glyphs);
  // The outline must be copied out before FinishContext, as the path lives in the context.
  SkPath outline = CopyCairoPath(cr);
  FinishContext(cr);
  DrawShape(outline, paint, false);
}
