/*
 * Turns mouse, pen and remote input into a stroke that is kept twice: as the raw path with its
 * widths, and as the segments of the stroke builder. Local input opens a sync record at the first
 * point, appends to it under the stroke's key, and at the end builds one page object, after a
 * recogniser has had the chance to replace the path by a line, polyline or oval. Remote steps feed
 * the same path and builder without sync calls or a new object. Paint then shows the stroke,
 * either piece by piece or whole over a repainted page, and empties it once the builder is marked
 * finished.
 */
#include "ppapi-board/tools/brush_tool.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi/cpp/input_event.h"

namespace {

// Draws of a stroke in progress closer together than this are skipped.
constexpr int64_t kMinDrawIntervalUs = 2000;

DataToolManager* Sync() {
  return DataToolManager::Instance();
}

}  // namespace

// Looked up with the kind that IntelligenceFitPath leaves, which is why the line and the oval are
// listed though GetPathType has no case for them.
const std::map<ToolType, PathType> BrushTool::tool_path_maps = {
    {TOOL_BRUSH, PATH_BRUSH},
    {TOOL_LINE, PATH_LINE},
    {TOOL_OVAL, PATH_OVAL},
    {TOOL_HIGHLIGHTER, PATH_HIGHLIGHTER},
    {TOOL_INTELLIGENCE_BRUSH, PATH_SHAPE_BRUSH},
};

PathType BrushTool::GetPathType(ToolType type) {
  switch (type) {
    case TOOL_HIGHLIGHTER:
      return PATH_HIGHLIGHTER;
    case TOOL_INTELLIGENCE_BRUSH:
      return PATH_SHAPE_BRUSH;
    default:
      return PATH_BRUSH;
  }
}

// The paint starts at the mouse width; a pen begin or remote start changes it to the touch width.
// The builder holds its own paint, so it is set again before each draw.
BrushTool::BrushTool(float devicePixelRatio,
                     float canvasScale,
                     SkColor color,
                     float width,
                     float touchWidth,
                     int32_t mode,
                     float widthFactor)
    : PaintTool(devicePixelRatio, canvasScale, color, width),
      _width(width),
      _touchWidth(touchWidth),
      _mode(mode) {
  _toolType = TOOL_BRUSH;
  _paint.setAntiAlias(true);
  _paint.setStrokeWidth(width);
  _builder.SetPaint(_paint);
  _builder.SetWidthFactor(widthFactor);
}

// Adds one path point and one width together, so that the two lists stay in step.
void BrushTool::Extend(SkPoint point, float width) {
  _path.lineTo(point);
  _widths.push_back(width);
}

// Runs after the first point and width are stored, so the record already holds them. The key kept
// here is what later appends and Finish use to find the record.
void BrushTool::Announce(WBPage* page) {
  // The shape brush's live record is a plain stroke until it is replaced
  // by the finished shape.
  const PathType type = _toolType == TOOL_INTELLIGENCE_BRUSH
                            ? PATH_BRUSH
                            : GetPathType(_toolType);
  _syncKey = Sync()->AddBrushToolContent(
      type, _path, _widths, _paint.getColor(), page, false, "", 1.0f, 1.0f);
}

bool BrushTool::HandleMouse(const pp::MouseInputEvent& event,
                            WBPage* page,
                            bool unscaled) {
  const Gesture gesture = GestureOf(event);
  if (gesture == Gesture::kNone)
    return false;
  SkPoint point = EventPoint(event, unscaled);
  switch (gesture) {
    case Gesture::kPress:
      // An earlier pen stroke may have left the touch width in the paint.
      _paint.setStrokeWidth(_width);
      page->AddToolBGImage();
      Reset();
      // Has to follow Reset, which clears the flag.
      _drawing = true;
      _widths.push_back(_paint.getStrokeWidth());
      _path.moveTo(point);
      Announce(page);
      _builder.SetTouch(false);
      _added = false;
      _builder.ResetBrush();
      _builder.AddPoint(point, _width);
      return false;
    case Gesture::kMove:
      // The raw point goes to the path and the sync record before the builder sees it, because
      // AddPoint may move `point` through its reference.
      Extend(point, _width);
      _syncKey = Sync()->AppendToolContent(GetPathType(_toolType), point,
                                           _paint.getStrokeWidth(), false, page,
                                           _syncKey);
      _builder.AddPoint(point, _width);
      return true;
    case Gesture::kRelease:
      _drawing = false;
      Extend(point, _width);
      // Has to come before AddPoint as well, so that the record's last point is the raw one.
      Finish(page, point, false, 0);
      // Fed as a rebuild from the journal feeds the stroke's last point
      // (width 0, then finished): the builder then draws on to it, and the
      // live stroke is the one the page shows later.
      _builder.AddPoint(point, 0);
      _builder.SetFinished(true);
      return true;
    case Gesture::kNone:
      break;
  }
  return false;
}

bool BrushTool::HandleTouch(TouchAction action,
                            SkPoint point,
                            float pressure,
                            WBPage* page) {
  // With a touch width of 4, a pressure of 0.5 gives 2. The paint itself stays at the full touch
  // width; only the width list follows the pressure.
  const float width = _touchWidth * pressure;
  switch (action) {
    case TOUCH_BEGIN:
      _paint.setStrokeWidth(_touchWidth);
      _paint.setAntiAlias(true);
      _paint.setStyle(SkPaint::kStrokeAndFill_Style);
      page->AddToolBGImage();
      _drawing = true;
      _path.reset();
      _widths.clear();
      _path.moveTo(point);
      _widths.push_back(width);
      _lastPoint = point;
      Announce(page);
      _builder.SetTouch(true);
      _added = false;
      _builder.ResetBrush();
      _builder.AddPoint(point, width);
      return true;
    case TOUCH_MOVE:
      if (!_drawing)
        return false;
      // A pen resting on one spot adds no point and no sync record, even if its pressure changes.
      if (point == _lastPoint)
        return true;
      _lastPoint = point;
      Extend(point, width);
      Sync()->AppendToolContent(GetPathType(_toolType), point, width, false,
                                page, _syncKey);
      _builder.AddPoint(point, width);
      return true;
    case TOUCH_END:
      if (!_drawing || _widths.empty())
        return false;
      _lastPoint = point;
      // The stroke tapers to 0 at its end, while the sync record gets the pressure's width through
      // Finish.
      Extend(point, 0);
      _drawing = false;
      Finish(page, point, true, width);
      // The reverse of the mouse's order: a touch stroke already marked finished only stores its
      // last point and draws no further segment to it.
      _builder.SetFinished(true);
      _builder.AddPoint(point, 0);
      return true;
  }
  return false;
}

void BrushTool::Finish(WBPage* page, SkPoint last, bool pen, float penWidth) {
  ToolType kind = _toolType;
  // Comes first because it may replace `_path` and change `kind`, from which the object is built
  // below.
  IntelligenceFitPath(page, kind);
  const auto found = tool_path_maps.find(kind);
  const PathType type =
      found == tool_path_maps.end() ? PATH_BRUSH : found->second;
  auto object = std::make_unique<ToolPath>(type, _paint);
  object->path = _path;
  // Still one width per drawn point: a recognised shape replaces the path but not the widths.
  object->widths = _widths;
  object->brushMode = _mode;
  std::vector<SkPoint> points = GetPoints(_path);
  if (type == PATH_LINE && points.size() >= 2) {
    // The bounds are sorted but the anchor stays the line's first point. From (10, 40) to (30, 10)
    // the bounds are 10, 10, 30, 40 and the anchor is (10, 40).
    const SkPoint a = points[0];
    const SkPoint b = points[1];
    object->bounds =
        SkRect::MakeLTRB(std::min(a.fX, b.fX), std::min(a.fY, b.fY),
                         std::max(a.fX, b.fX), std::max(a.fY, b.fY));
    object->anchorX = a.fX;
    object->anchorY = a.fY;
    points = {a, b};
  } else if (type == PATH_OVAL) {
    // The bounds of the oval before it is turned; the angle and the centre to turn it about are
    // stored beside them.
    object->bounds = _path.getBounds();
    object->rotateCenterX = _ovalCentre.fX;
    object->rotateCenterY = _ovalCentre.fY;
    object->rotateAngle = _ovalAngle;
    object->anchorX =
        0.5f * object->bounds.fLeft + 0.5f * object->bounds.fRight;
    object->anchorY =
        0.5f * object->bounds.fTop + 0.5f * object->bounds.fBottom;
  } else {
    // Bounds of the path's points alone, without the stroke's width: a level stroke has height 0.
    object->bounds = _path.getBounds();
    if (!points.empty()) {
      object->anchorX = points[0].fX;
      object->anchorY = points[0].fY;
    }
  }
  const SkColor color = _paint.getColor();
  if (_toolType == TOOL_INTELLIGENCE_BRUSH) {
    // The live record was a plain stroke, so it is withdrawn by its key and one record of the
    // final shape takes its place.
    Sync()->RemoveToolContents({_syncKey}, page, false);
    float width = _paint.getStrokeWidth();
    if (pen) {
      // A very light start would make the whole shape too thin, so a first width of 1 or less is
      // replaced. At touch width 4 and pressure 0.1 the first width is 0.4, and 4 × 0.25 = 1 is
      // sent.
      width = !_widths.empty() && _widths[0] > 1
                  ? _widths[0]
                  : _paint.getStrokeWidth() * 0.25f;
    }
    // Takes the paint's width for mouse and pen alike, not the `width` worked out above.
    if (type == PATH_OVAL) {
      object->syncKey = Sync()->AddOvalToolContent(
          object->bounds, _ovalAngle, _ovalCentre, _paint.getStrokeWidth(),
          color, page, true);
    } else {
      object->syncKey =
          Sync()->AddPointsToolContent(type, points, width, color, page, true);
    }
  } else {
    // The live record is closed with the last point. This holds for a plain brush even if a shape
    // was recognised, since `_toolType` does not change with `kind`.
    const float width = pen ? penWidth : _paint.getStrokeWidth();
    object->syncKey = Sync()->AppendToolContent(GetPathType(_toolType), last,
                                                width, true, page, _syncKey);
  }
  // Read before the next line moves the object away.
  _syncKey = object->syncKey;
  page->AddToolPath(std::move(object), false, false);
  _added = true;
}

// Hands the recogniser a copy of the path's points, which it may edit in place. For a polyline the
// first `resultCount` entries become the new path; for an ellipse the outline is built from its
// centre and size. If nothing is found, the path and `kind` stay as they are.
void BrushTool::IntelligenceFitPath(WBPage* page, ToolType& kind) {
  std::vector<SkPoint> path = GetPoints(_path);
  std::vector<gs_point> points(path.size());
  for (size_t i = 0; i < path.size(); ++i)
    points[i] = {path[i].fX, path[i].fY};
  int resultCount = 0;
  gs_type found = GS_NONE;
  gs_ellipse ellipse{};
  IntelligenceFitPathInternal(points.data(), static_cast<int>(points.size()),
                              resultCount, found, ellipse);
  if (found == GS_POLYLINE) {
    // The buffer has one entry per stroke point, so a larger or negative count must not reach the
    // loop.
    resultCount = std::clamp(resultCount, 0, static_cast<int>(points.size()));
    _path.reset();
    for (int i = 0; i < resultCount; ++i) {
      if (i == 0)
        _path.moveTo(points[i].x, points[i].y);
      else
        _path.lineTo(points[i].x, points[i].y);
    }
    // Only exactly two points make a line. A longer polyline replaces the path too but keeps the
    // tool's own kind.
    if (resultCount == 2) {
      kind = TOOL_LINE;
      WB_LOG("%s", "line");
    }
    page->PaintPath(_path, _paint, true);
  } else if (found == GS_ELLIPSE) {
    const float halfW = ellipse.width / 2;
    const float halfH = ellipse.height / 2;
    SkRect rect =
        SkRect::MakeLTRB(ellipse.centerX - halfW, ellipse.centerY - halfH,
                         ellipse.centerX + halfW, ellipse.centerY + halfH);
    // A negative size gives swapped edges. Centre 50 and width −40 give left 70 and right 30,
    // sorted to 30 and 70.
    rect.sort();
    _path.reset();
    _path.addOval(rect, SkPathDirection::kCW);
    const SkPoint centre{ellipse.centerX, ellipse.centerY};
    page->PaintOval(_path, _paint, centre, ellipse.angle, true);
    kind = TOOL_OVAL;
    _ovalRect = rect;
    // Finish reads the centre and the angle for the object and its sync record; the path itself is
    // left unturned.
    _ovalCentre = centre;
    _ovalAngle = ellipse.angle;
  } else {
    WB_LOG("%s", "IntelligenceFitPath Nothing!");
  }
}

// Highlighter, shape brush, full paints and pages with media or camera take the first branch,
// which repaints the page and draws the whole stroke over it, and returns false. Other paints add
// only new segments, at limited speed, and return true when they draw.
bool BrushTool::Paint(WBPage* page, bool full) {
  if (full || _toolType == TOOL_HIGHLIGHTER ||
      _toolType == TOOL_INTELLIGENCE_BRUSH ||
      page->MediaPlayingOrCameraRunning()) {
    const bool finished = _builder.IsFinished();
    // The drawn stroke must not appear over the recognised shape, so it is only emptied.
    if (_toolType == TOOL_INTELLIGENCE_BRUSH && finished) {
      ResetAll(page);
      return false;
    }
    page->RepaintAll(true);
    // The repaint already shows the added object.
    if (_toolType == TOOL_HIGHLIGHTER && finished &&
        page->MediaPlayingOrCameraRunning())
      return false;
    _builder.SetPaint(_paint);
    if (_toolType == TOOL_HIGHLIGHTER || _toolType == TOOL_INTELLIGENCE_BRUSH)
      page->PaintBrush(_path, _widths, _paint, _toolType, 1.0f);
    else
      page->DrawBrush(_builder, true);
    if (finished)
      ResetAll(page);
    return false;
  }
  _builder.SetPaint(_paint);
  // A draw 1999 µs after the last one is skipped, one after 2000 µs goes ahead. A stroke's first
  // draw and its finished one do not wait, or its start would lag and its end could stay undrawn.
  const int64_t now = lorvan::Clock::Get()->NowTicksUs();
  if (now - _lastDrawTime < kMinDrawIntervalUs && _builder.DrawnOnce() &&
      !_builder.IsFinished())
    return false;
  _builder.SetDrawnOnce(true);
  // Drawn a few segments at a time, the stroke's ink overlaps itself where
  // its segments meet; its page object draws it as one path. At the end its
  // area is repainted from the page's objects, so that what stays shown is
  // what a rebuild of the page shows.
  if (!_builder.IsFinished() || !_added || _toolType != TOOL_BRUSH ||
      !page->RepaintAddedObjectArea(
          WBPage::StrokeBounds(_path, _widths, _paint)))
    page->DrawBrush(_builder, false);
  // Set only when something was drawn, so skipped calls do not push the next draw further away.
  _lastDrawTime = now;
  // Emptied last, because the draw above still needs the path, the widths and the builder.
  if (_builder.IsFinished())
    ResetAll(page);
  return true;
}

// Leaves the builder alone, with its finished mark and segments. Callers that start or drop a
// stroke reset it separately.
void BrushTool::Reset() {
  _drawing = false;
  _added = false;
  _path.reset();
  _widths.clear();
}

void BrushTool::ResetAll(WBPage* page) {
  if (page)
    page->AddToolBGImage();
  Reset();
  _builder.ResetBrush();
}

void BrushTool::RedrawLive(WBPage* page) {
  // The other kinds draw their whole stroke at every paint.
  if (_toolType != TOOL_BRUSH || _builder.points().empty() ||
      _builder.IsFinished())
    return;
  // The builder's paint may still be that of an earlier draw.
  _builder.SetPaint(_paint);
  page->DrawBrush(_builder, true);
}

// Feeds the builder as a pen stroke does, but `width` arrives ready-made and is not scaled by a
// pressure. An unknown command returns false; an end without a stroke is accepted and does
// nothing.
bool BrushTool::StuPaint(const std::string& command,
                         SkPoint point,
                         float width,
                         WBPage* page,
                         int type) {
  if (command == "paintStart") {
    _paint.setStrokeWidth(_touchWidth);
    if (type == 0) {
      _paint.setAntiAlias(true);
      _paint.setStyle(SkPaint::kStrokeAndFill_Style);
    }
    page->AddToolBGImage();
    _path.reset();
    _widths.clear();
    _path.moveTo(point);
    _widths.push_back(width);
    _lastPoint = point;
    _builder.SetTouch(true);
    _added = false;
    _builder.ResetBrush();
    _builder.AddPoint(point, width);
    return true;
  }
  if (command == "paintAppend") {
    if (point == _lastPoint)
      return true;
    // Stored before AddPoint can move the point, so that the next step is compared with what was
    // received.
    _lastPoint = point;
    Extend(point, width);
    _builder.AddPoint(point, width);
    return true;
  }
  if (command == "paintEnd") {
    if (_widths.empty())
      return true;
    _widths.push_back(0);
    // Has to be set before Paint below, which then skips the waiting time and empties the stroke
    // after drawing it.
    _builder.SetFinished(true);
    // Once the stroke is the page's newest object, its area is painted as
    // a rebuild paints it, its tapered end included.
    const ToolPathList& objects = page->GetToolPaths();
    // Compares the whole path with the newest object's only. Without a match, Paint draws the
    // remaining segments from the builder.
    _added = !objects.empty() && objects.back()->path == _path;
    Paint(page, false);
    return true;
  }
  return false;
}

// Fills only the path and widths; the builder gets no points, just the finished mark. An empty
// list clears the stroke and leaves it unfinished.
void BrushTool::AddShapeTrace(const std::vector<SkPoint>& points) {
  _builder.SetFinished(false);
  _path.reset();
  _widths.clear();
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 0)
      _path.moveTo(points[i]);
    else
      _path.lineTo(points[i]);
    _widths.push_back(_paint.getStrokeWidth());
  }
  if (!points.empty())
    _builder.SetFinished(true);
}

// The record is moved on to the codec, which writes its text into `out`.
std::string BrushTool::WriteBrushPathToString(ToolPathPtr record) {
  std::string out;
  tool_path_codec::WriteBrushPath(std::move(record), out);
  return out;
}

ToolPathPtr BrushTool::RestoreBrushPathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint,
    PathType kind) {
  return tool_path_codec::RestoreBrushPath(fields, paint, kind);
}
