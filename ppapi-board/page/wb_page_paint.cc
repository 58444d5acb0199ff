// Painting the page: through its tools, the whole page from its background
// and objects, and the drawing primitives the tools share.
#include <cmath>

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
  for (const ToolPathPtr& object : _toolPaths)
    PaintToolPath(object.get());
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
  if (!object || !_canvas)
    return;
  switch (object->type) {
    case PATH_BRUSH:
      PaintBrush(object->path, object->widths, object->paint, TOOL_BRUSH,
                 object->widthScale);
      break;
    case PATH_HIGHLIGHTER:
      PaintBrush(object->path, object->widths, object->paint, TOOL_HIGHLIGHTER,
                 1.0f);
      break;
    case PATH_TEXT: {
      std::vector<SkPoint> points = GetPoints(object->path);
      SkPoint first = points.empty() ? SkPoint::Make(0, 0) : points[0];
      const float size = object->font.getSize();
      for (size_t i = 0; i < object->textLines.size(); ++i) {
        _canvas->drawString(object->textLines[i], first.fX,
                            first.fY + static_cast<float>(i) * size,
                            object->font, object->paint);
      }
      break;
    }
    case PATH_OVAL:
      if (object->rotateAngle > 0) {
        PaintOval(object->path, object->paint,
                  SkPoint::Make(object->rotateCenterX, object->rotateCenterY),
                  object->rotateAngle, false);
      } else {
        _canvas->drawPath(object->path, object->paint);
      }
      break;
    case PATH_IMAGE:
      if (object->image)
        _canvas->drawImageRect(object->image, object->bounds, &object->paint);
      if (_instance && _instance->_closeButton && object->selected) {
        if (sk_sp<SkImage> close = ImageTool::GetImageCloseButton())
          _canvas->drawImageRect(close, object->closeButtonRect, nullptr);
      }
      break;
    default:
      _canvas->drawPath(object->path, object->paint);
      break;
  }
}

void WBPage::PaintBrush(const SkPath& path,
                        const std::vector<float>& widths,
                        const SkPaint& paint,
                        ToolType type,
                        float widthFactor) {
  if (!_canvas)
    return;
  if (type == TOOL_INTELLIGENCE_BRUSH) {
    _canvas->drawPath(path, paint);
    return;
  }
  if (type == TOOL_BRUSH) {
    std::unique_ptr<BrushObject> builder =
        PathToBrushObject(path, widths, paint, widthFactor);
    DrawBrush(*builder, true);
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
  _canvas->saveLayer(nullptr, &layer);
  if (dot)
    _canvas->drawPoint(points[0], stroke);
  else
    _canvas->drawPath(path, stroke);
  _canvas->restore();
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
  if (!_canvas || builder.points().empty())
    return;
  SkPaint paint = builder.paint();
  const auto& segments = builder.segments();
  const int32_t count = static_cast<int32_t>(segments.size());
  for (int32_t i = all ? 0 : builder.LastDrawnSegment() + 1; i < count; ++i) {
    paint.setStrokeWidth(segments[i].width);
    _canvas->drawPath(segments[i].path, paint);
    builder.SetLastDrawnSegment(i);
  }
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
