// Painting the page: through its tools, the whole page from its background
// and objects, and the drawing primitives the tools share.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/brush_object.h"
#include "ppapi-board/tools/image_tool.h"

void WBPage::Paint(bool final) {
  if (!_canvas)
    return;
  if (_shapeTool) {
    // A one-shot tool: painted whole once, then gone.
    std::unique_ptr<BaseTool> shape = std::move(_shapeTool);
    shape->Paint(this, true);
    return;
  }
  if (_remoteTool)
    _remoteTool->Paint(this, final);
  else if (_currentTool)
    _currentTool->Paint(this, final);
  else if (!PaintedWholeStill())
    RepaintAll(true);
}

void WBPage::NotePaintedWhole() {
  _paintedWhole.valid = _canvas && !_cameraRunning && !_toolBGImage &&
                        _instance && _instance->_status == WBInstance::kNormal;
  if (!_paintedWhole.valid)
    return;
  _paintedWhole.canvas = _canvas.get();
  _paintedWhole.draws = _canvas->drawCount();
  _paintedWhole.objects = _toolPaths.size();
  _paintedWhole.scale = _instance->_viewScale;
  _paintedWhole.closeButton = _instance->_closeButton;
}

bool WBPage::PaintedWholeStill() {
  const PaintedWhole was = _paintedWhole;
  _paintedWhole.valid = false;
  // A page rebuilt from its journal is painted whole, then painted again
  // by the board's first paint: the second would draw the same pixels.
  return was.valid && _canvas && was.canvas == _canvas.get() &&
         was.draws == _canvas->drawCount() &&
         was.objects == _toolPaths.size() && !_cameraRunning && !_toolBGImage &&
         _instance && _instance->_status == WBInstance::kNormal &&
         was.scale == _instance->_viewScale &&
         was.closeButton == _instance->_closeButton;
}

void WBPage::RepaintAll(bool final) {
  if (!_canvas)
    return;
  SkPaint paint;
  paint.setFilterQuality(kMedium_SkFilterQuality);
  const float scale = _instance ? _instance->_viewScale : 1.0f;
  const float tolerance = _instance ? _instance->_scaleTolerance : 0.0f;
  if (_toolBGImage && std::fabs(scale - 1.0f) <= tolerance && !_cameraRunning) {
    // A preview being dragged: the frozen page is all there is to draw.
    _canvas->drawImageRect(_toolBGImage,
                           SkRect::MakeWH(scale * _backgroundRect.width(),
                                          scale * _backgroundRect.height()),
                           &paint);
    return;
  }
  DrawBackground();
  PaintObjects();
  if (final)
    PaintFinal();
  if (final)
    NotePaintedWhole();
  else
    _paintedWhole.valid = false;
}

void WBPage::DrawBackground() {
  if (!_canvas)
    return;
  // The camera thread replaces the image.
  std::lock_guard<std::mutex> hold(_imageLock);
  FitCameraFrame();
  SkPaint paint;
  if (_cameraRunning) {
    _canvas->drawColor(SK_ColorBLACK, SkBlendMode::kSrc);
    paint.setFilterQuality(kMedium_SkFilterQuality);
  }
  if (_backgroundImage)
    _canvas->drawImageRect(_backgroundImage, _backgroundRect, &paint);
  else if (_plainBackground && !_cameraRunning)
    _canvas->drawColor(_backgroundColor, SkBlendMode::kSrc);
}

namespace {

// Pages of fewer objects are painted on the main thread alone.
constexpr size_t kBandedObjects = 64;
constexpr int kMaxBands = 8;
constexpr int kMinBandRows = 64;

// A stroke draws within its points' bounds grown by its widest segment
// with the canvas's own margin; other kinds are left to the canvas, which
// skips what falls outside a band.
bool MayTouch(const ToolPath& object, const SkIRect& band) {
  if (object.type != PATH_BRUSH && object.type != PATH_HIGHLIGHTER)
    return true;
  const SkRect box =
      WBPage::StrokeBounds(object.path, object.widths, object.paint);
  return !box.isFinite() || SkRect::Make(band).intersects(box);
}

}  // namespace

SkRect WBPage::StrokeBounds(const SkPath& path,
                            const std::vector<float>& widths,
                            const SkPaint& paint) {
  float widest = paint.getStrokeWidth();
  for (float w : widths) {
    if (!std::isfinite(w))
      return SkRect::MakeLTRB(NAN, NAN, NAN, NAN);
    widest = std::max(widest, w);
  }
  SkRect box = path.getBounds();
  const float grow = 4 + widest * std::max(paint.getStrokeMiter(), 1.5f);
  box.outset(grow, grow);
  return box;
}

SkRect WBPage::DrawnBounds(const ToolPath& object) {
  const SkPaint& paint = object.paint;
  switch (object.type) {
    case PATH_BRUSH:
    case PATH_HIGHLIGHTER: {
      SkRect box = StrokeBounds(object.path, object.widths, paint);
      if (object.type == PATH_BRUSH && object.widthScale > 1) {
        float widest = paint.getStrokeWidth();
        for (float w : object.widths)
          widest = std::max(widest, w);
        const float more = widest * (object.widthScale - 1);
        box.outset(more, more);
      }
      return box;
    }
    case PATH_TEXT: {
      SkRect box = object.bounds;
      const float size = object.font.getSize();
      box.outset(size, size);
      return box;
    }
    case PATH_IMAGE: {
      SkRect box = object.bounds;
      box.join(object.closeButtonRect);
      box.outset(2, 2);
      return box;
    }
    default: {
      SkRect box = object.path.getBounds();
      box.join(object.bounds);
      if (object.type == PATH_OVAL && object.rotateAngle > 0) {
        SkRect turned;
        SkMatrix::RotateDeg(
            object.rotateAngle,
            SkPoint::Make(object.rotateCenterX, object.rotateCenterY))
            .mapRect(&turned, box);
        box = turned;
      }
      const float grow =
          4 + paint.getStrokeWidth() * std::max(paint.getStrokeMiter(), 1.5f);
      box.outset(grow, grow);
      return box;
    }
  }
}

bool WBPage::RepaintArea(const SkRect& box) {
  if (!_canvas)
    return false;
  SkIRect area = box.isFinite() ? box.roundOut() : SkIRect::MakeEmpty();
  // Only the page's plain canvas repaints a part as its whole repaint
  // paints it. A tool's frozen page is not drawn: the area is painted
  // from the page's objects, as a rebuild paints it.
  if (!area.intersect(SkIRect::MakeWH(_bitmap.width(), _bitmap.height())) ||
      _cameraRunning || !_instance ||
      _instance->_status != WBInstance::kNormal ||
      _canvas->getSaveCount() != 1 || !_canvas->getTotalMatrix().isIdentity())
    return false;
  _canvas->save();
  _canvas->clipRect(SkRect::Make(area), SkClipOp::kIntersect, false);
  DrawBackground();
  for (const ToolPathPtr& object : _toolPaths) {
    if (MayTouch(*object, area))
      PaintToolPathOn(_canvas.get(), object.get());
  }
  _canvas->restore();
  _paintedWhole.valid = false;
  return true;
}

bool WBPage::RepaintAddedObjectArea(const SkRect& box) {
  const float scale = _instance ? _instance->_viewScale : 1.0f;
  const float tolerance = _instance ? _instance->_scaleTolerance : 0.0f;
  // The frozen page holds what every earlier object drew: it stands for
  // them as long as the list is the one it froze plus the new object.
  const bool frozenStill =
      _toolBGImage && _toolPaths.size() == _toolBGObjects + 1 &&
      (_toolBGObjects == 0 ||
       _toolPaths[_toolBGObjects - 1].get() == _toolBGLast) &&
      std::fabs(scale - 1.0f) <= tolerance &&
      _toolBGImage->width() == _bitmap.width() &&
      _toolBGImage->height() == _bitmap.height();
  if (!frozenStill || !_canvas || _cameraRunning || !_instance ||
      _instance->_status != WBInstance::kNormal ||
      _canvas->getSaveCount() != 1 || !_canvas->getTotalMatrix().isIdentity())
    return RepaintArea(box);
  SkIRect area = box.isFinite() ? box.roundOut() : SkIRect::MakeEmpty();
  if (!area.intersect(SkIRect::MakeWH(_bitmap.width(), _bitmap.height())))
    return RepaintArea(box);
  _canvas->save();
  _canvas->clipRect(SkRect::Make(area), SkClipOp::kIntersect, false);
  SkPaint copy;
  copy.setBlendMode(SkBlendMode::kSrc);
  _canvas->drawImage(_toolBGImage, 0, 0, &copy);
  PaintToolPathOn(_canvas.get(), _toolPaths.back().get());
  _canvas->restore();
  _paintedWhole.valid = false;
  return true;
}

void WBPage::PaintObjects() {
  const SkMatrix& matrix = _canvas->getTotalMatrix();
  const SkIRect clip = _canvas->getDeviceClipBounds();
  // A process held to fewer processors than the machine has gains nothing
  // from more bands, and pays for the strokes that cross their edges.
  int bands =
      static_cast<int>(std::min<unsigned>(UsableProcessors(), kMaxBands));
  bands = std::min(bands, _bitmap.height() / kMinBandRows);
  // Bands draw the same pixels as the page's canvas only from its plain
  // state: no matrix, a whole-pixel clip, no close button to fetch.
  if (_toolPaths.size() < kBandedObjects || bands < 2 ||
      _canvas->getSaveCount() != 1 || !matrix.isIdentity() || clip.isEmpty() ||
      (_instance && _instance->_closeButton)) {
    for (const ToolPathPtr& object : _toolPaths)
      PaintToolPathOn(_canvas.get(), object.get());
    return;
  }
  // Each band of rows is a canvas of its own over the page's pixels,
  // moved by whole rows: every object is drawn in list order in each band
  // it reaches, so every pixel composes as on the page's canvas.
  // A path works its bounds out on first use, into the path: done here once,
  // not by every band at the same time.
  for (const ToolPathPtr& object : _toolPaths)
    object->path.getBounds();
  const int rows = (_bitmap.height() + bands - 1) / bands;
  auto paintBand = [this, rows, clip](int index) {
    const int top = index * rows;
    const int height = std::min(rows, _bitmap.height() - top);
    if (height <= 0)
      return;
    SkBitmap band;
    if (!band.installPixels(_bitmap.info().makeWH(_bitmap.width(), height),
                            _bitmap.getAddr(0, top), _bitmap.rowBytes()))
      return;
    SkCanvas canvas(band);
    canvas.translate(0, static_cast<float>(-top));
    canvas.clipRect(SkRect::Make(clip), SkClipOp::kIntersect, false);
    const SkIRect rect = SkIRect::MakeXYWH(0, top, _bitmap.width(), height);
    for (const ToolPathPtr& object : _toolPaths) {
      if (MayTouch(*object, rect))
        PaintToolPathOn(&canvas, object.get());
    }
  };
  // Band 0 on this thread, each other band on one of its own.
  ForEachIndex(static_cast<size_t>(bands), static_cast<unsigned>(bands),
               [&paintBand](size_t i) { paintBand(static_cast<int>(i)); });
  // The bands drew into the page's pixels past its canvas.
  _canvas->markDrawn(SkIRect::MakeWH(_bitmap.width(), _bitmap.height()));
}

void WBPage::PaintFinal() {
  if (!_instance || _instance->_status != WBInstance::kScaled || !_canvas)
    return;
  // The push threads get the unscaled page, the view the scaled one.
  sk_sp<SkImage> page = SkImage::MakeRasterCopy(_bitmap.pixmap());
  _instance->SwapSendToClientBuffer(_bitmap);
  _canvas->drawColor(SK_ColorBLACK, SkBlendMode::kSrc);
  SkPaint paint;
  paint.setFilterQuality(kMedium_SkFilterQuality);
  const float scale = _instance->_viewScale;
  _canvas->drawImageRect(page,
                         SkRect::MakeWH(scale * _backgroundRect.width(),
                                        scale * _backgroundRect.height()),
                         &paint);
}

void WBPage::PaintToolPath(const ToolPath* object) {
  if (_canvas)
    PaintToolPathOn(_canvas.get(), object);
}

void WBPage::PaintToolPathOn(SkCanvas* canvas, const ToolPath* object) {
  if (!object)
    return;
  switch (object->type) {
    case PATH_BRUSH:
      PaintBrushOn(canvas, object->path, object->widths, object->paint,
                   TOOL_BRUSH, object->widthScale);
      break;
    case PATH_HIGHLIGHTER:
      PaintBrushOn(canvas, object->path, object->widths, object->paint,
                   TOOL_HIGHLIGHTER, 1.0f);
      break;
    case PATH_TEXT: {
      std::vector<SkPoint> points = GetPoints(object->path);
      SkPoint first = points.empty() ? SkPoint::Make(0, 0) : points[0];
      const float size = object->font.getSize();
      for (size_t i = 0; i < object->textLines.size(); ++i) {
        canvas->drawString(object->textLines[i], first.fX,
                           first.fY + static_cast<float>(i) * size,
                           object->font, object->paint);
      }
      break;
    }
    case PATH_OVAL:
      if (object->rotateAngle > 0) {
        canvas->save();
        canvas->rotate(object->rotateAngle, object->rotateCenterX,
                       object->rotateCenterY);
        canvas->drawPath(object->path, object->paint);
        canvas->restore();
      } else {
        canvas->drawPath(object->path, object->paint);
      }
      break;
    case PATH_IMAGE:
      if (object->image)
        canvas->drawImageRect(object->image, object->bounds, &object->paint);
      if (_instance && _instance->_closeButton && object->selected) {
        if (sk_sp<SkImage> close = ImageTool::GetImageCloseButton())
          canvas->drawImageRect(close, object->closeButtonRect, nullptr);
      }
      break;
    default:
      canvas->drawPath(object->path, object->paint);
      break;
  }
}

void WBPage::PaintBrush(const SkPath& path,
                        const std::vector<float>& widths,
                        const SkPaint& paint,
                        ToolType type,
                        float widthFactor) {
  if (_canvas)
    PaintBrushOn(_canvas.get(), path, widths, paint, type, widthFactor);
}

void WBPage::PaintBrushOn(SkCanvas* canvas,
                          const SkPath& path,
                          const std::vector<float>& widths,
                          const SkPaint& paint,
                          ToolType type,
                          float widthFactor) {
  if (type == TOOL_INTELLIGENCE_BRUSH) {
    canvas->drawPath(path, paint);
    return;
  }
  if (type == TOOL_BRUSH) {
    std::unique_ptr<BrushObject> builder =
        PathToBrushObject(path, widths, paint, widthFactor);
    DrawBrushOn(canvas, *builder, true);
    return;
  }
  // The highlighter: translucent ink that darkens what lies below.
  std::vector<SkPoint> points = GetPoints(path);
  if (points.empty())
    return;
  SkPaint stroke = paint;
  // Two equal points are a dot as well: their zero-length segment would
  // draw nothing with the highlighter's butt caps.
  const bool dot =
      points.size() == 1 ||
      (points.size() == 2 && widths.size() >= 2 && widths[0] == widths[1]);
  if (dot) {
    const float first = widths.empty() ? 0.0f : widths[0];
    stroke.setStrokeWidth(first > 1 ? first : paint.getStrokeWidth() / 4);
  }
  SkPaint layer;
  layer.setAlphaf(kHighlighterAlpha);
  layer.setBlendMode(SkBlendMode::kMultiply);
  canvas->saveLayer(nullptr, &layer);
  if (dot)
    canvas->drawPoint(points[0], stroke);
  else
    canvas->drawPath(path, stroke);
  canvas->restore();
}

std::unique_ptr<BrushObject> WBPage::PathToBrushObject(
    const SkPath& path,
    const std::vector<float>& widths,
    const SkPaint& paint,
    float widthFactor) {
  auto builder = std::make_unique<BrushObject>();
  builder->SetWidthFactor(widthFactor);
  builder->SetPaint(paint);
  std::vector<SkPoint> points = GetPoints(path);
  if (points.empty())
    return builder;
  auto widthAt = [&](size_t i) {
    if (i < widths.size())
      return widths[i];
    return widths.empty() ? paint.getStrokeWidth() : widths.back();
  };
  builder->SetTouch(IsTouchBrush(widths));
  builder->ResetBrush();
  builder->AddPoint(points[0], widthAt(0));
  if (points.size() == 1)
    return builder;
  for (size_t i = 1; i + 1 < points.size(); ++i)
    builder->AddPoint(points[i], widthAt(i));
  builder->AddPoint(points.back(), 0);
  builder->SetFinished(true);
  return builder;
}

void WBPage::DrawBrush(BrushObject& builder, bool all) {
  if (_canvas)
    DrawBrushOn(_canvas.get(), builder, all);
}

void WBPage::DrawBrushOn(SkCanvas* canvas, BrushObject& builder, bool all) {
  if (builder.points().empty())
    return;
  SkPaint paint = builder.paint();
  const auto& segments = builder.segments();
  const int32_t count = static_cast<int32_t>(segments.size());
  if (!all) {
    // A live stroke grows a few segments at a time.
    for (int32_t i = builder.LastDrawnSegment() + 1; i < count; ++i) {
      paint.setStrokeWidth(segments[i].width);
      canvas->drawPath(segments[i].path, paint);
      builder.SetLastDrawnSegment(i);
    }
    return;
  }
  // Whole, each run of segments of one width is one path, stroked once: a
  // stroke call costs about as much for one segment as for a hundred. A
  // segment that starts where the last one ended continues its line (a
  // round join in place of two round caps).
  SkPath run;
  for (int32_t i = 0; i < count;) {
    const float width = segments[i].width;
    run.reset();
    int32_t end = i;
    for (; end < count && segments[end].width == width; ++end) {
      const SkPath& piece = segments[end].path;
      SkPoint last;
      const bool joins = run.getLastPt(&last) && piece.countPoints() > 0 &&
                         piece.getPoint(0) == last;
      run.addPath(piece, joins ? SkPath::kExtend_AddPathMode
                               : SkPath::kAppend_AddPathMode);
    }
    paint.setStrokeWidth(width);
    canvas->drawPath(run, paint);
    i = end;
  }
  builder.SetLastDrawnSegment(count - 1);
}

void WBPage::PaintLaser(const SkPath& path, SkPaint paint, size_t maxPoints) {
  std::vector<SkPoint> points = GetPoints(path);
  if (!_canvas || points.empty())
    return;
  if (maxPoints == 0)
    maxPoints = 1;
  const size_t first =
      points.size() > maxPoints ? points.size() - maxPoints : 0;
  SkPath trail;
  trail.moveTo(points[first]);
  for (size_t i = first + 1; i < points.size(); ++i)
    trail.lineTo(points[i]);
  paint.setMaskFilter(SkMaskFilter::MakeBlur(kSolid_SkBlurStyle, 10, true));
  _canvas->drawPath(trail, paint);
  paint.setColor(SK_ColorWHITE);
  paint.setStrokeWidth(2);
  paint.setMaskFilter(SkMaskFilter::MakeBlur(kSolid_SkBlurStyle, 2, true));
  _canvas->drawPath(trail, paint);
}

void WBPage::PaintPath(const SkPath& path,
                       const SkPaint& paint,
                       bool repaintFirst) {
  if (!_canvas)
    return;
  if (repaintFirst)
    RepaintAll(true);
  _canvas->drawPath(path, paint);
}

void WBPage::PaintOval(const SkRect& oval,
                       const SkPaint& paint,
                       SkPoint centre,
                       float degrees,
                       bool repaintFirst) {
  SkPath path;
  path.addOval(oval, SkPathDirection::kCW);
  PaintOval(path, paint, centre, degrees, repaintFirst);
}

void WBPage::PaintOval(const SkPath& path,
                       const SkPaint& paint,
                       SkPoint centre,
                       float degrees,
                       bool repaintFirst) {
  if (!_canvas)
    return;
  if (repaintFirst)
    RepaintAll(true);
  _canvas->save();
  _canvas->rotate(degrees, centre.fX, centre.fY);
  _canvas->drawPath(path, paint);
  _canvas->restore();
}

void DrawCircleCenter(WBPage* page,
                      const SkRect& box,
                      const SkPaint& shapePaint,
                      int style) {
  if (page && page->GetCanvas())
    DrawCircleCenter(page->GetCanvas(), box, shapePaint, style);
}
