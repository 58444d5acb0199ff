/*
 * Draws shapes, blurs and layers with cairo into a bitmap's pixels. A stack of records holds the
 * matrix, the clips in device coordinates and possibly a layer; the first record stays for the
 * canvas's whole life. A shape is first culled by its device bounds, then drawn through a fresh
 * cairo context on the innermost layer or the base surface, flushed, and noted as dirty. Restoring
 * a layer composites its dirty part onto the surface below. Flushes and dirty marks keep cairo in
 * step with code that reads or writes the pixels directly.
 */
#include "platform/skia/sk_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/skia/blur_mask.h"
#include "platform/skia/cairo_util.h"
#include "platform/skia/canvas_util.h"
#include "platform/skia/sk_font.h"

using skia_internal::Antialias;
using skia_internal::AppendPath;
using skia_internal::ApplyStroke;
using skia_internal::FillRule;
using skia_internal::kCairoSafeRange;
using skia_internal::MaxScale;
using skia_internal::SafeForCairo;
using skia_internal::SetSourceColor;
using skia_internal::ToCairoMatrix;
using skia_internal::ToCairoOperator;
using skia_internal::Unbounded;

SkCanvas::SkCanvas(const SkBitmap& bitmap) : bitmap_(bitmap) {
  base_ = skia_internal::WrapBitmap(bitmap_);
  Rec rec;
  // Without a usable surface the clip starts empty, which makes later drawing stop early. The
  // drawn area starts as the whole bitmap, so the first takeDrawnBounds reports all of it.
  rec.clip_bounds = base_ ? bitmap_.bounds() : SkIRect::MakeEmpty();
  base_drawn_ = bitmap_.bounds();
  stack_.push_back(std::move(rec));
}

SkCanvas::~SkCanvas() {
  // Layers still open are composited here, which needs the base surface, so this must come before
  // the surfaces are destroyed.
  restoreToCount(1);
  if (spare_layer_)
    cairo_surface_destroy(spare_layer_);
  if (base_) {
    cairo_surface_flush(base_);
    cairo_surface_destroy(base_);
  }
}

std::unique_ptr<SkCanvas> SkCanvas::MakeRasterDirect(const SkImageInfo& info,
                                                     void* pixels,
                                                     size_t rowBytes) {
  SkBitmap bm;
  if (!pixels || !bm.installPixels(info, pixels, rowBytes))
    return nullptr;
  auto canvas = std::make_unique<SkCanvas>(bm);
  if (!canvas->base_)
    return nullptr;
  return canvas;
}

cairo_surface_t* SkCanvas::Target() {
  // The innermost open layer receives the drawing, even when records without a layer were saved
  // above it.
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->layer)
      return it->layer->surface;
  }
  if (base_ && cairo_surface_status(base_) != CAIRO_STATUS_SUCCESS) {
    // A surface in an error state would refuse all later drawing.
    cairo_surface_destroy(base_);
    base_ = skia_internal::WrapBitmap(bitmap_);
  }
  return base_;
}

void SkCanvas::MarkDirty(const SkIRect& drawn, SkBlendMode mode) {
  // Unbounded modes also change pixels outside the shape, so the whole clip counts as drawn.
  MarkDirty(Unbounded(mode) ? stack_.back().clip_bounds : drawn);
}

namespace {

void Join(SkIRect& d, const SkIRect& more) {
  // An empty rectangle is replaced rather than joined, or its coordinates would stretch the result
  // towards them.
  if (d.isEmpty())
    d = more;
  else
    d = SkIRect::MakeLTRB(
        std::min(d.fLeft, more.fLeft), std::min(d.fTop, more.fTop),
        std::max(d.fRight, more.fRight), std::max(d.fBottom, more.fBottom));
}

}  // namespace

// Only the innermost layer's dirty area grows while one is open. The draw count and the base's
// drawn area change when drawing reaches the base, which for a layer happens as it is composited.
void SkCanvas::MarkDirty(const SkIRect& device_bounds) {
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    if (it->layer) {
      SkIRect& d = it->layer->dirty;
      if (d.isEmpty())
        d = device_bounds;
      else
        d = SkIRect::MakeLTRB(std::min(d.fLeft, device_bounds.fLeft),
                              std::min(d.fTop, device_bounds.fTop),
                              std::max(d.fRight, device_bounds.fRight),
                              std::max(d.fBottom, device_bounds.fBottom));
      return;
    }
  }
  ++draw_count_;
  SkIRect drawn = device_bounds;
  if (drawn.intersect(bitmap_.bounds()))
    Join(base_drawn_, drawn);
}

SkIRect SkCanvas::takeDrawnBounds() {
  // Reading also resets the area, so each call reports only what reached the base since the
  // previous one.
  SkIRect drawn = base_drawn_;
  base_drawn_.setEmpty();
  return drawn;
}

void SkCanvas::ApplyClips(cairo_t* cr, const std::vector<ClipEntry>& clips) {
  // Each cairo_clip intersects with the clip already set, so replaying the list in order rebuilds
  // the full clip on a new context.
  for (const ClipEntry& c : clips) {
    cairo_new_path(cr);
    cairo_set_antialias(
        cr, c.anti_alias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    if (c.difference) {
      // A difference clip puts the path inside a rectangle larger than any surface and fills by
      // the even-odd rule. For a simple path, a point inside it is enclosed twice and cut out,
      // while a point outside is enclosed once and kept.
      cairo_rectangle(cr, -1, -1, skia_internal::kMaxSurfaceSide + 2,
                      skia_internal::kMaxSurfaceSide + 2);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
      cairo_set_fill_rule(cr, FillRule(c.device_path));
    }
    AppendPath(cr, c.device_path);
    cairo_clip(cr);
  }
  cairo_new_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

cairo_t* SkCanvas::NewContext(bool with_matrix) {
  const Rec& rec = stack_.back();
  if (rec.clip_bounds.isEmpty())
    return nullptr;
  cairo_surface_t* s = Target();
  if (!s)
    return nullptr;
  // The pixels may have been changed without cairo, for example by erasing the bitmap, so cairo is
  // told not to rely on what it knew of them.
  cairo_surface_mark_dirty(s);
  cairo_t* cr = cairo_create(s);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return nullptr;
  }
  // The stored clips are already in device coordinates, so they must be applied before the matrix
  // is set, or they would be transformed twice.
  ApplyClips(cr, rec.clips);
  if (with_matrix) {
    // A cairo matrix is affine and cannot hold perspective, so such drawing is skipped.
    if (!rec.matrix.isFinite() || rec.matrix.hasPerspective()) {
      cairo_destroy(cr);
      return nullptr;
    }
    cairo_matrix_t m = ToCairoMatrix(rec.matrix);
    cairo_set_matrix(cr, &m);
  }
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return nullptr;
  }
  return cr;
}

void SkCanvas::FinishContext(cairo_t* cr) {
  // The context does not own the only reference to its target; the layer or base_ keeps it alive
  // for the flush after cairo_destroy. The flush lets direct readers of the pixels see the
  // drawing.
  cairo_surface_t* s = cairo_get_target(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
}

// Returns the count from before the push, which is the value restoreToCount needs to undo this
// save. The layer is not copied: drawing under the new record still goes to the nearest layer
// below.
int SkCanvas::save() {
  int count = getSaveCount();
  Rec rec;
  rec.matrix = stack_.back().matrix;
  rec.clips = stack_.back().clips;
  rec.clip_bounds = stack_.back().clip_bounds;
  rec.clip_is_rect = stack_.back().clip_is_rect;
  stack_.push_back(std::move(rec));
  return count;
}

int SkCanvas::saveLayer(const SkRect* bounds, const SkPaint* paint) {
  int count = save();
  // The bounds only narrow the clip. The layer's surface always has the bitmap's full size, so
  // device coordinates are the same on both and one spare surface fits any later layer.
  if (bounds)
    clipRect(*bounds, SkClipOp::kIntersect, false);
  auto layer = std::make_unique<Layer>();
  if (paint)
    layer->paint = *paint;
  if (spare_layer_) {
    layer->surface = spare_layer_;
    spare_layer_ = nullptr;
  } else if (base_) {
    layer->surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, bitmap_.width(), bitmap_.height());
    if (cairo_surface_status(layer->surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(layer->surface);
      layer->surface = nullptr;
    }
  }
  if (!layer->surface)
    stack_.back().clip_bounds.setEmpty();  // nothing to draw into
  stack_.back().layer = std::move(layer);
  return count;
}

int SkCanvas::saveLayerAlpha(const SkRect* bounds, U8CPU alpha) {
  SkPaint p;
  p.setAlpha(alpha);
  return saveLayer(bounds, &p);
}

void SkCanvas::restore() {
  if (stack_.size() <= 1)
    return;
  // The layer is taken out and its record popped first, so compositing uses the clip of the record
  // below and targets the surface below.
  std::unique_ptr<Layer> layer = std::move(stack_.back().layer);
  stack_.pop_back();
  if (layer)
    CompositeLayer(std::move(layer));
}

void SkCanvas::restoreToCount(int count) {
  count = std::max(count, 1);
  while (getSaveCount() > count)
    restore();
}

// Puts a finished layer onto the current target, then either keeps its surface as the spare or
// destroys it. A layer that was never drawn on skips the compositing.
void SkCanvas::CompositeLayer(std::unique_ptr<Layer> layer) {
  if (layer->surface && !layer->dirty.isEmpty()) {
    cairo_surface_flush(layer->surface);
    if (MultiplyLayer(*layer)) {
      MarkDirty(layer->dirty);
    } else if (cairo_t* cr = NewContext(false)) {
      // Pixels outside the dirty area are still transparent, so only that part is composited.
      const SkIRect& d = layer->dirty;
      cairo_rectangle(cr, d.fLeft, d.fTop, d.width(), d.height());
      cairo_clip(cr);
      cairo_set_source_surface(cr, layer->surface, 0, 0);
      cairo_set_operator(cr, ToCairoOperator(layer->paint.getBlendMode()));
      cairo_paint_with_alpha(cr, layer->paint.getAlphaf());
      FinishContext(cr);
      MarkDirty(d);
    }
  }
  if (!layer->surface)
    return;
  if (!spare_layer_ && !layer->dirty.isEmpty()) {
    // Clear what was drawn and keep the surface for the next layer.
    cairo_t* cr = cairo_create(layer->surface);
    const SkIRect& d = layer->dirty;
    cairo_rectangle(cr, d.fLeft, d.fTop, d.width(), d.height());
    // saveLayer hands out the spare without clearing it, so it must be fully transparent again
    // before it is kept. A layer with no dirty area already is and needs no clearing.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (ok) {
      spare_layer_ = layer->surface;
      return;
    }
  } else if (!spare_layer_) {
    spare_layer_ = layer->surface;
    return;
  }
  // Reached when a spare is already held or the clearing failed; at most one spare is kept.
  cairo_surface_destroy(layer->surface);
}

bool SkCanvas::MultiplyLayer(const Layer& layer) {
  // Cairo's general blend path is slow; marker strokes composite a
  // multiply layer for every stroke on every repaint.
  const Rec& rec = stack_.back();
  // Returning true means the layer is dealt with, even if nothing was visible; false sends the
  // caller to cairo. The loop below clips only to clip_bounds, so any clip that is not a
  // whole-pixel rectangle has to take the cairo path.
  if (layer.paint.getBlendMode() != SkBlendMode::kMultiply || !rec.clip_is_rect)
    return false;
  cairo_surface_t* target = Target();
  SkIRect r = layer.dirty;
  if (!target || !r.intersect(rec.clip_bounds))
    return true;  // nothing visible
  if (cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(layer.surface) != CAIRO_FORMAT_ARGB32)
    return false;
  // Pending cairo drawing must land in memory before the pixels are read and changed directly. The
  // matching dirty mark follows the loop.
  cairo_surface_flush(target);
  uint8_t* dst = cairo_image_surface_get_data(target);
  const uint8_t* src = cairo_image_surface_get_data(layer.surface);
  const int dst_stride = cairo_image_surface_get_stride(target);
  const int src_stride = cairo_image_surface_get_stride(layer.surface);
  if (!dst || !src)
    return false;
  const uint32_t alpha =
      static_cast<uint32_t>(std::lround(layer.paint.getAlphaf() * 255.0f));
  // Divides by 255 with rounding and no division: 255 * 255 = 65025 gives 255, and 128 * 200 =
  // 25600 gives 100.
  auto div255 = [](uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; };
  for (int y = r.fTop; y < r.fBottom; ++y) {
    const uint32_t* s =
        reinterpret_cast<const uint32_t*>(src + y * src_stride) + r.fLeft;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + y * dst_stride) + r.fLeft;
    for (int x = 0; x < r.width(); ++x) {
      uint32_t sp = s[x];
      // A fully transparent layer pixel leaves the target as it is under multiply.
      if (sp == 0)
        continue;
      // Layer pixel times the layer's alpha (premultiplied).
      uint32_t sa = div255((sp >> 24) * alpha);
      if (sa == 0)
        continue;
      uint32_t dp = d[x];
      uint32_t da = dp >> 24;
      // Result alpha is the layer's alpha plus the target's share of what remains, so an opaque
      // target stays at 255.
      uint32_t out = div255(sa * 255 + da * (255 - sa)) << 24;
      for (int shift = 0; shift < 24; shift += 8) {
        uint32_t sc = div255(((sp >> shift) & 0xFF) * alpha);
        uint32_t dc = (dp >> shift) & 0xFF;
        // Multiply on premultiplied channels: the product, plus each side where the other is not
        // opaque. With both opaque, 128 over 200 gives 100. The cap on the next line keeps a
        // channel from spilling into its neighbour.
        uint32_t c = div255(sc * dc + sc * (255 - da) + dc * (255 - sa));
        out |= std::min<uint32_t>(c, 255) << shift;
      }
      d[x] = out;
    }
  }
  cairo_surface_mark_dirty_rectangle(target, r.fLeft, r.fTop, r.width(),
                                     r.height());
  return true;
}

void SkCanvas::translate(SkScalar dx, SkScalar dy) {
  // Each new transform applies to coordinates before the earlier ones: after scale(2, 2),
  // translate(10, 0) moves drawing by 20 device pixels.
  stack_.back().matrix.preTranslate(dx, dy);
}
void SkCanvas::scale(SkScalar sx, SkScalar sy) {
  stack_.back().matrix.preScale(sx, sy);
}
void SkCanvas::rotate(SkScalar degrees) {
  stack_.back().matrix.preRotate(degrees);
}
void SkCanvas::rotate(SkScalar degrees, SkScalar px, SkScalar py) {
  stack_.back().matrix.preRotate(degrees, px, py);
}
void SkCanvas::skew(SkScalar sx, SkScalar sy) {
  stack_.back().matrix.preConcat(
      SkMatrix::MakeAll(1, sx, 0, sy, 1, 0, 0, 0, 1));
}
void SkCanvas::concat(const SkMatrix& m) {
  stack_.back().matrix.preConcat(m);
}
void SkCanvas::setMatrix(const SkMatrix& m) {
  // Clips already set do not move with the new matrix, as they are kept in device coordinates.
  stack_.back().matrix = m;
}

void SkCanvas::clipRect(const SkRect& rect, SkClipOp op, bool doAntiAlias) {
  const Rec& rec = stack_.back();
  SkPath device;
  // A rectangle that stays one under the matrix is clipped directly in device space; others, such
  // as rotated ones, become a transformed path.
  if (rect.isFinite() && rec.matrix.rectStaysRect()) {
    SkRect d = rec.matrix.mapRect(rect.makeSorted());
    // Clamping a rectangle to the safe range keeps its meaning.
    const SkRect safe = SkRect::MakeLTRB(-kCairoSafeRange, -kCairoSafeRange,
                                         kCairoSafeRange, kCairoSafeRange);
    // With no usable overlap, an intersecting clip leaves nothing to draw on, while a difference
    // clip removes nothing and is dropped.
    if (!d.isFinite() || !d.intersect(safe)) {
      if (op == SkClipOp::kIntersect)
        stack_.back().clip_bounds.setEmpty();
      return;
    }
    if (!doAntiAlias)
      d = SkRect::Make(d.round());  // aliased clips fall on whole pixels
    device.addRect(d);
    // Only a whole-pixel intersecting rectangle is passed as a pixel rectangle, which keeps the
    // direct multiply loop available.
    ClipDevice(device, op, doAntiAlias,
               !doAntiAlias && op == SkClipOp::kIntersect);
    return;
  } else {
    SkPath local;
    local.addRect(rect.makeSorted());
    local.transform(rec.matrix, &device);
  }
  ClipDevice(device, op, doAntiAlias, false);
}

void SkCanvas::clipPath(const SkPath& path, SkClipOp op, bool doAntiAlias) {
  SkPath device;
  path.transform(stack_.back().matrix, &device);
  ClipDevice(device, op, doAntiAlias, false);
}

void SkCanvas::ClipDevice(const SkPath& device,
                          SkClipOp op,
                          bool aa,
                          bool pixel_rect) {
  Rec& rec = stack_.back();
  // Once cleared, the flag stays false for this record and those saved from it; restoring brings
  // back the earlier record's value.
  if (!pixel_rect)
    rec.clip_is_rect = false;
  if (!device.isFinite()) {
    if (op == SkClipOp::kIntersect)
      rec.clip_bounds.setEmpty();
    return;
  }
  rec.clips.push_back({device, aa, op == SkClipOp::kDifference});
  // Difference clips leave clip_bounds unchanged, so the bounds may be larger than the area that
  // can really be drawn on, never smaller because of them.
  if (op == SkClipOp::kIntersect) {
    SkRect b = device.getBounds();
    b.intersect(SkRect::MakeLTRB(-kCairoSafeRange, -kCairoSafeRange,
                                 kCairoSafeRange, kCairoSafeRange));
    if (device.isEmpty() || !rec.clip_bounds.intersect(b.roundOut()))
      rec.clip_bounds.setEmpty();
  }
}

SkIRect SkCanvas::getDeviceClipBounds() const {
  return stack_.back().clip_bounds;
}

SkRect SkCanvas::getLocalClipBounds() const {
  SkMatrix inv;
  if (!stack_.back().matrix.invert(&inv))
    return SkRect::MakeEmpty();
  SkRect r = SkRect::Make(stack_.back().clip_bounds);
  // One device pixel is added on every side before mapping back to local coordinates, so content
  // touching the clip's edge is not left out.
  r.outset(1, 1);
  return inv.mapRect(r);
}

bool SkCanvas::isClipEmpty() const {
  return stack_.back().clip_bounds.isEmpty();
}

// Finds the device pixels a shape can touch, limited to the clip. False tells the caller to skip
// the drawing. The outset is in device pixels, as it is added after the matrix is applied.
bool SkCanvas::DeviceBounds(const SkRect& local,
                            SkScalar outset,
                            SkIRect* out) const {
  const Rec& rec = stack_.back();
  SkRect d = rec.matrix.mapRect(local.makeSorted());
  if (!d.isFinite())
    return false;
  d.outset(outset, outset);
  // Cairo's fixed-point coordinates wrap beyond about 8 million pixels;
  // such geometry is skipped rather than drawn as garbage.
  if (!SafeForCairo(d))
    return false;
  SkIRect r = d.roundOut();
  if (!r.intersect(rec.clip_bounds))
    return false;
  *out = r;
  return true;
}

void SkCanvas::drawColor(SkColor color, SkBlendMode mode) {
  SkPaint p;
  p.setColor(color);
  p.setBlendMode(mode);
  drawPaint(p);
}

void SkCanvas::drawPaint(const SkPaint& paint) {
  // The paint covers the whole clip, so no matrix is needed and drawing still works when the
  // current one has perspective.
  cairo_t* cr = NewContext(false);
  if (!cr)
    return;
  cairo_set_operator(cr, ToCairoOperator(paint.getBlendMode()));
  SetSourceColor(cr, paint, paint.getAlphaf());
  cairo_paint(cr);
  FinishContext(cr);
  MarkDirty(stack_.back().clip_bounds);
}

void SkCanvas::drawPath(const SkPath& path, const SkPaint& paint) {
  DrawShape(path, paint, false);
}

void SkCanvas::drawRect(const SkRect& rect, const SkPaint& paint) {
  SkPath p;
  p.addRect(rect);
  DrawShape(p, paint, false);
}

void SkCanvas::drawOval(const SkRect& oval, const SkPaint& paint) {
  SkPath p;
  p.addOval(oval.makeSorted());
  DrawShape(p, paint, false);
}

void SkCanvas::drawCircle(SkScalar cx,
                          SkScalar cy,
                          SkScalar radius,
                          const SkPaint& paint) {
  // Written this way round, the test also rejects a NaN radius.
  if (!(radius > 0))
    return;
  SkPath p;
  p.addCircle(cx, cy, radius);
  DrawShape(p, paint, false);
}

void SkCanvas::drawLine(SkScalar x0,
                        SkScalar y0,
                        SkScalar x1,
                        SkScalar y1,
                        const SkPaint& paint) {
  const SkPoint pts[2] = {{x0, y0}, {x1, y1}};
  drawPoints(kLines_PointMode, 2, pts, paint);
}

void SkCanvas::drawPoint(SkScalar x, SkScalar y, const SkPaint& paint) {
  const SkPoint pt{x, y};
  drawPoints(kPoints_PointMode, 1, &pt, paint);
}

void SkCanvas::drawPoints(PointMode mode,
                          size_t count,
                          const SkPoint pts[],
                          const SkPaint& paint) {
  if (!pts || count == 0)
    return;
  SkPath path;
  if (mode == kPoints_PointMode) {
    SkScalar w = paint.getStrokeWidth();
    bool round = paint.getStrokeCap() == SkPaint::kRound_Cap && w > 0;
    if (w == 0) {
      // A one-pixel dot.
      SkScalar s = MaxScale(stack_.back().matrix);
      w = s > 0 ? 1 / s : 1;
    }
    const SkScalar r = w / 2;
    for (size_t i = 0; i < count; ++i) {
      if (!pts[i].isFinite())
        continue;
      if (round)
        path.addCircle(pts[i].fX, pts[i].fY, r);
      else
        path.addRect(SkRect::MakeLTRB(pts[i].fX - r, pts[i].fY - r,
                                      pts[i].fX + r, pts[i].fY + r));
    }
    // The dots already have their full size as circles or squares, so they are filled rather than
    // stroked, and no path effect may change them. They share one path and are drawn as a single
    // shape.
    SkPaint fill = paint;
    fill.setStyle(SkPaint::kFill_Style);
    fill.setPathEffect(nullptr);
    DrawShape(path, fill, false);
    return;
  }
  if (mode == kLines_PointMode) {
    // Points are taken in pairs; an odd last point is ignored.
    for (size_t i = 0; i + 1 < count; i += 2)
      path.moveTo(pts[i]).lineTo(pts[i + 1]);
  } else {
    path.addPoly(pts, static_cast<int>(count), false);
  }
  // Lines are stroked whatever the paint's style, since filling them would either draw nothing or
  // close the polyline into an area.
  DrawShape(path, paint, true);
}

void SkCanvas::DrawShape(const SkPath& path,
                         const SkPaint& paint,
                         bool force_stroke) {
  if (path.isEmpty() || !path.isFinite())
    return;
  const SkPaint::Style style = paint.getStyle();
  const bool stroke = force_stroke || style != SkPaint::kFill_Style;
  const bool fill = !force_stroke && style != SkPaint::kStroke_Style;
  if (paint.getMaskFilter()) {
    DrawBlurred(path, paint, stroke, fill);
    return;
  }
  const SkMatrix& m = stack_.back().matrix;
  // Two pixels leave room for antialiasing. A stroke adds half its width times the miter limit, as
  // sharp joins reach that far; the minimum of 1.5 covers square cap corners, about 1.41 half
  // widths out. Width 10, miter 4 and scale 2 give 2 + 5 * 4 * 2 = 42.
  SkScalar margin = 2;
  if (stroke) {
    SkScalar half = paint.getStrokeWidth() / 2 *
                    std::max<SkScalar>(paint.getStrokeMiter(), 1.5f);
    margin += half * MaxScale(m);
  }
  SkIRect bounds;
  if (!DeviceBounds(path.getBounds(), margin, &bounds))
    return;
  cairo_t* cr = NewContext();
  if (!cr)
    return;
  cairo_set_antialias(cr, Antialias(paint));
  cairo_set_fill_rule(cr, FillRule(path));
  AppendPath(cr, path);
  const cairo_operator_t op = ToCairoOperator(paint.getBlendMode());
  const double alpha = paint.getAlphaf();
  // The inner half of the outline lies over the fill. Drawn separately at alpha 0.5, that band
  // would reach 0.75; an opaque source-over paint can be drawn twice without such a change, so it
  // avoids the extra group.
  if (fill && stroke &&
      (alpha < 1 || paint.getBlendMode() != SkBlendMode::kSrcOver)) {
    // Fill and outline as one coverage, so overlapping parts blend once.
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    // The path must survive the fill, because the stroke uses it next.
    cairo_fill_preserve(cr);
    ApplyStroke(cr, paint);
    cairo_stroke(cr);
    // The group pattern is placed for the matrix restored here.
    cairo_pattern_t* coverage = cairo_pop_group(cr);
    // Popping the group also brings back the drawing state from before it, so the operator and
    // colour are set only now.
    cairo_set_operator(cr, op);
    SetSourceColor(cr, paint, alpha);
    cairo_mask(cr, coverage);
    cairo_pattern_destroy(coverage);
  } else {
    cairo_set_operator(cr, op);
    SetSourceColor(cr, paint, alpha);
    if (fill) {
      if (stroke)
        cairo_fill_preserve(cr);
      else
        cairo_fill(cr);
    }
    if (stroke) {
      ApplyStroke(cr, paint);
      cairo_stroke(cr);
    }
  }
  FinishContext(cr);
  MarkDirty(bounds, paint.getBlendMode());
}

// Draws the shape's coverage into an alpha mask the size of its device bounds, blurs the mask in
// place, then paints the colour through it. The canvas's clips are applied only in that last step,
// by NewContext.
void SkCanvas::DrawBlurred(const SkPath& path,
                           const SkPaint& paint,
                           bool stroke,
                           bool fill) {
  const SkMaskFilter* mf = paint.getMaskFilter();
  const SkMatrix& m = stack_.back().matrix;
  const SkScalar scale = MaxScale(m);
  // Sigma follows the zoom only when the filter respects the matrix; otherwise it is already in
  // device pixels.
  const SkScalar sigma = mf->respectCTM() ? mf->sigma() * scale : mf->sigma();
  // The blur spreads beyond the shape, so three sigma are added: sigma 4 gives a margin of 14
  // before any stroke.
  SkScalar margin = 2 + 3 * sigma;
  if (stroke) {
    margin += paint.getStrokeWidth() / 2 *
              std::max<SkScalar>(paint.getStrokeMiter(), 1.5f) * scale;
  }
  SkIRect bounds;
  // The negated comparison turns away a NaN sigma as well as a huge one.
  if (!(sigma < 1e4f) || !DeviceBounds(path.getBounds(), margin, &bounds))
    return;
  cairo_surface_t* mask = cairo_image_surface_create(
      CAIRO_FORMAT_A8, bounds.width(), bounds.height());
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return;
  }
  // Coverage of the shape.
  cairo_t* mcr = cairo_create(mask);
  // The mask's pixel (0, 0) stands for the top left of bounds. This offset is set before the
  // canvas matrix, so it counts in device pixels and is not scaled.
  cairo_translate(mcr, -bounds.fLeft, -bounds.fTop);
  cairo_matrix_t cm = ToCairoMatrix(m);
  cairo_transform(mcr, &cm);
  cairo_set_antialias(mcr, Antialias(paint));
  cairo_set_fill_rule(mcr, FillRule(path));
  AppendPath(mcr, path);
  cairo_set_source_rgba(mcr, 0, 0, 0, 1);
  if (fill) {
    if (stroke)
      cairo_fill_preserve(mcr);
    else
      cairo_fill(mcr);
  }
  if (stroke) {
    ApplyStroke(mcr, paint);
    cairo_stroke(mcr);
  }
  // The status has to be read before the context is destroyed; a failed mask is not painted.
  const bool ok = cairo_status(mcr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(mcr);
  // BlurMask works on the raw bytes, so cairo's drawing is flushed before it and the surface
  // marked dirty after it.
  cairo_surface_flush(mask);
  if (ok) {
    skia_internal::BlurMask(
        cairo_image_surface_get_data(mask), bounds.width(), bounds.height(),
        cairo_image_surface_get_stride(mask), sigma, mf->style());
    cairo_surface_mark_dirty(mask);
    // The mask is already in device coordinates, so the context is opened without the matrix and
    // the mask placed at the corner of bounds.
    if (cairo_t* cr = NewContext(false)) {
      cairo_set_operator(cr, ToCairoOperator(paint.getBlendMode()));
      SetSourceColor(cr, paint, paint.getAlphaf());
      cairo_mask_surface(cr, mask, bounds.fLeft, bounds.fTop);
      FinishContext(cr);
      MarkDirty(bounds, paint.getBlendMode());
    }
  }
  cairo_surface_destroy(mask);
}
