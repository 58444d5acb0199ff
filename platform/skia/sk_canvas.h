// A canvas drawing into a bitmap's native 8888 pixels through Cairo.
//
// Every draw call makes a fresh Cairo context on the target surface and
// applies the canvas's own matrix and clip stack to it, so an error in one
// call (bad geometry, bad text) never sticks to later drawing. Geometry
// with coordinates that are not finite is skipped.
#ifndef PLATFORM_SKIA_SK_CANVAS_H_
#define PLATFORM_SKIA_SK_CANVAS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_image.h"
#include "platform/skia/sk_matrix.h"
#include "platform/skia/sk_paint.h"
#include "platform/skia/sk_path.h"
#include "platform/skia/sk_types.h"

class SkFont;
enum class SkTextEncoding;

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

enum class SkClipOp { kDifference, kIntersect };

class SkCanvas {
 public:
  enum PointMode { kPoints_PointMode, kLines_PointMode, kPolygon_PointMode };
  enum SrcRectConstraint {
    // Sampling stays inside the source rectangle.
    kStrict_SrcRectConstraint,
    // Sampling may read pixels next to the source rectangle.
    kFast_SrcRectConstraint,
  };

  // Draws into the bitmap's pixels (shared with the bitmap). A bitmap that
  // is not native 8888 or exceeds Cairo's size limit gives a canvas that
  // draws nothing.
  explicit SkCanvas(const SkBitmap& bitmap);
  ~SkCanvas();
  SkCanvas(const SkCanvas&) = delete;
  SkCanvas& operator=(const SkCanvas&) = delete;

  static std::unique_ptr<SkCanvas> MakeRasterDirect(const SkImageInfo& info,
                                                    void* pixels,
                                                    size_t rowBytes);

  SkImageInfo imageInfo() const { return bitmap_.info(); }
  SkISize getBaseLayerSize() const { return bitmap_.dimensions(); }
  void flush() {}
  // Not in Skia: the bitmap's device pixels that draws may have changed
  // since the last call (the whole bitmap for a new canvas), then none, so
  // a caller can copy out only those. Writes that bypass the canvas are
  // not seen.
  SkIRect takeDrawnBounds();
  // Not in Skia: counts pixels changed past the canvas (another canvas on
  // the same pixels) as drawn.
  void markDrawn(const SkIRect& device_bounds) { MarkDirty(device_bounds); }
  // Not in Skia: how many draws have reached the bitmap so far.
  uint64_t drawCount() const { return draw_count_; }

  // Matrix and clip stack.
  int save();
  int saveLayer(const SkRect* bounds, const SkPaint* paint);
  int saveLayer(const SkRect& bounds, const SkPaint* paint) {
    return saveLayer(&bounds, paint);
  }
  int saveLayerAlpha(const SkRect* bounds, U8CPU alpha);
  void restore();
  int getSaveCount() const { return static_cast<int>(stack_.size()); }
  void restoreToCount(int count);

  void translate(SkScalar dx, SkScalar dy);
  void scale(SkScalar sx, SkScalar sy);
  void rotate(SkScalar degrees);
  void rotate(SkScalar degrees, SkScalar px, SkScalar py);
  void skew(SkScalar sx, SkScalar sy);
  void concat(const SkMatrix& m);
  void setMatrix(const SkMatrix& m);
  void resetMatrix() { setMatrix(SkMatrix::I()); }
  const SkMatrix& getTotalMatrix() const { return stack_.back().matrix; }

  void clipRect(const SkRect& rect, SkClipOp op, bool doAntiAlias);
  void clipRect(const SkRect& rect, SkClipOp op = SkClipOp::kIntersect) {
    clipRect(rect, op, false);
  }
  void clipRect(const SkRect& rect, bool doAntiAlias) {
    clipRect(rect, SkClipOp::kIntersect, doAntiAlias);
  }
  void clipIRect(const SkIRect& rect, SkClipOp op = SkClipOp::kIntersect) {
    clipRect(SkRect::Make(rect), op, false);
  }
  void clipPath(const SkPath& path, SkClipOp op, bool doAntiAlias);
  void clipPath(const SkPath& path, bool doAntiAlias = false) {
    clipPath(path, SkClipOp::kIntersect, doAntiAlias);
  }
  // Device pixels the clip may touch (empty when all is clipped out).
  SkIRect getDeviceClipBounds() const;
  SkRect getLocalClipBounds() const;
  bool isClipEmpty() const;

  // Fills.
  void clear(SkColor color) { drawColor(color, SkBlendMode::kSrc); }
  void drawColor(SkColor color, SkBlendMode mode = SkBlendMode::kSrcOver);
  void drawPaint(const SkPaint& paint);

  // Geometry.
  void drawPath(const SkPath& path, const SkPaint& paint);
  void drawRect(const SkRect& rect, const SkPaint& paint);
  void drawIRect(const SkIRect& rect, const SkPaint& paint) {
    drawRect(SkRect::Make(rect), paint);
  }
  void drawOval(const SkRect& oval, const SkPaint& paint);
  void drawCircle(SkScalar cx,
                  SkScalar cy,
                  SkScalar radius,
                  const SkPaint& paint);
  void drawCircle(SkPoint c, SkScalar radius, const SkPaint& paint) {
    drawCircle(c.fX, c.fY, radius, paint);
  }
  // Always stroked, whatever the paint's style.
  void drawLine(SkScalar x0,
                SkScalar y0,
                SkScalar x1,
                SkScalar y1,
                const SkPaint& paint);
  void drawLine(SkPoint p0, SkPoint p1, const SkPaint& paint) {
    drawLine(p0.fX, p0.fY, p1.fX, p1.fY, paint);
  }
  // Points: squares of the stroke width (butt and square caps) or discs
  // (round caps); a one-pixel dot at width 0. Lines: separate segments of
  // each pair. Polygon: one open polyline.
  void drawPoints(PointMode mode,
                  size_t count,
                  const SkPoint pts[],
                  const SkPaint& paint);
  void drawPoint(SkScalar x, SkScalar y, const SkPaint& paint);
  void drawPoint(SkPoint p, const SkPaint& paint) {
    drawPoint(p.fX, p.fY, paint);
  }

  // Images (the paint's alpha, blend mode and filter quality apply; edges
  // are clamped when scaling).
  void drawImage(const SkImage* image,
                 SkScalar left,
                 SkScalar top,
                 const SkPaint* paint = nullptr);
  void drawImage(const sk_sp<SkImage>& image,
                 SkScalar left,
                 SkScalar top,
                 const SkPaint* paint = nullptr) {
    drawImage(image.get(), left, top, paint);
  }
  void drawImageRect(const SkImage* image,
                     const SkRect& src,
                     const SkRect& dst,
                     const SkPaint* paint,
                     SrcRectConstraint constraint = kStrict_SrcRectConstraint);
  void drawImageRect(const sk_sp<SkImage>& image,
                     const SkRect& src,
                     const SkRect& dst,
                     const SkPaint* paint,
                     SrcRectConstraint constraint = kStrict_SrcRectConstraint) {
    drawImageRect(image.get(), src, dst, paint, constraint);
  }
  void drawImageRect(const SkImage* image,
                     const SkRect& dst,
                     const SkPaint* paint);
  void drawImageRect(const sk_sp<SkImage>& image,
                     const SkRect& dst,
                     const SkPaint* paint) {
    drawImageRect(image.get(), dst, paint);
  }
  void drawBitmap(const SkBitmap& bitmap,
                  SkScalar left,
                  SkScalar top,
                  const SkPaint* paint = nullptr);
  void drawBitmapRect(const SkBitmap& bitmap,
                      const SkRect& src,
                      const SkRect& dst,
                      const SkPaint* paint,
                      SrcRectConstraint constraint = kStrict_SrcRectConstraint);
  void drawBitmapRect(const SkBitmap& bitmap,
                      const SkRect& dst,
                      const SkPaint* paint);

  // Text with its baseline starting at (x, y). Malformed UTF-8 is drawn
  // with replacement characters.
  void drawSimpleText(const void* text,
                      size_t byteLength,
                      SkTextEncoding encoding,
                      SkScalar x,
                      SkScalar y,
                      const SkFont& font,
                      const SkPaint& paint);
  void drawString(const char str[],
                  SkScalar x,
                  SkScalar y,
                  const SkFont& font,
                  const SkPaint& paint);
  void drawString(const std::string& str,
                  SkScalar x,
                  SkScalar y,
                  const SkFont& font,
                  const SkPaint& paint);

 private:
  struct ClipEntry {
    SkPath device_path;  // in device pixels
    bool anti_alias;
    bool difference;
  };
  struct Layer {
    cairo_surface_t* surface = nullptr;
    SkPaint paint;
    SkIRect dirty;  // device pixels drawn into the layer so far
  };
  struct Rec {
    SkMatrix matrix;
    std::vector<ClipEntry> clips;
    SkIRect clip_bounds;
    // Every clip so far is a whole-pixel rectangle, so the clip is exactly
    // clip_bounds.
    bool clip_is_rect = true;
    std::unique_ptr<Layer> layer;  // set on the record a saveLayer pushed
  };

  cairo_surface_t* Target();
  // Records what a draw touched, for compositing and clearing layers.
  void MarkDirty(const SkIRect& device_bounds);
  void MarkDirty(const SkIRect& drawn, SkBlendMode mode);
  // A fresh context on the current target with the clip applied and the
  // matrix set; null when nothing can be drawn.
  cairo_t* NewContext(bool with_matrix = true);
  void FinishContext(cairo_t* cr);
  void ApplyClips(cairo_t* cr, const std::vector<ClipEntry>& clips);
  void ClipDevice(const SkPath& device,
                  SkClipOp op,
                  bool anti_alias,
                  bool pixel_rect);
  // Multiply-composites a layer by hand; false when it cannot.
  bool MultiplyLayer(const Layer& layer);

  // Device bounds of geometry in local coordinates, outset by a device
  // margin; false when off the clip.
  bool DeviceBounds(const SkRect& local, SkScalar outset, SkIRect* out) const;
  void DrawShape(const SkPath& path, const SkPaint& paint, bool force_stroke);
  void DrawBlurred(const SkPath& path,
                   const SkPaint& paint,
                   bool stroke,
                   bool fill);
  void DrawImageImpl(const SkBitmap& raster,
                     const SkRect& src,
                     const SkRect& dst,
                     const SkPaint* paint,
                     bool strict);
  void CompositeLayer(std::unique_ptr<Layer> layer);

  SkBitmap bitmap_;
  cairo_surface_t* base_ = nullptr;
  std::vector<Rec> stack_;
  // One cleared layer surface kept for the next saveLayer, so repeated
  // layers (one per marker stroke) do not allocate a full-size surface each.
  cairo_surface_t* spare_layer_ = nullptr;
  // What draws touched in the bitmap since takeDrawnBounds.
  SkIRect base_drawn_ = SkIRect::MakeEmpty();
  uint64_t draw_count_ = 0;
};

// Saves on construction (when asked) and restores to the count it found on
// destruction.
class SkAutoCanvasRestore {
 public:
  SkAutoCanvasRestore(SkCanvas* canvas, bool doSave) : canvas_(canvas) {
    if (canvas_) {
      count_ = canvas_->getSaveCount();
      if (doSave)
        canvas_->save();
    }
  }
  ~SkAutoCanvasRestore() { restore(); }
  void restore() {
    if (canvas_) {
      canvas_->restoreToCount(count_);
      canvas_ = nullptr;
    }
  }

 private:
  SkCanvas* canvas_;
  int count_ = 0;
};

#endif  // PLATFORM_SKIA_SK_CANVAS_H_
