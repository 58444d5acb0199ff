#include "ppapi-board/tools/shape_tool.h"

#include <algorithm>
#include <cmath>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi/cpp/input_event.h"

ShapeTool::ShapeTool(float devicePixelRatio,
                     float canvasScale,
                     SkColor color,
                     float width,
                     ToolType tool,
                     PathType kind,
                     bool solid)
    : PaintTool(devicePixelRatio, canvasScale, color, width),
      _kind(kind),
      _solid(solid) {
  _toolType = tool;
  if (solid) {
    _paint.setStrokeWidth(1);
    _paint.setStyle(SkPaint::kStrokeAndFill_Style);
  }
}

void ShapeTool::UseMarker() {
  _marked = true;
  _marker.setColor(0xffff0000);
  _marker.setAntiAlias(true);
  _marker.setStrokeWidth(1);
  _marker.setStyle(SkPaint::kStroke_Style);
}

SkRect ShapeTool::BoxOf(SkPoint a, SkPoint b) {
  return SkRect::MakeLTRB(std::min(a.fX, b.fX), std::min(a.fY, b.fY),
                          std::max(a.fX, b.fX), std::max(a.fY, b.fY));
}

SkPoint ShapeTool::Constrain(SkPoint point) const {
  if (!_regular)
    return point;
  const float dx = point.fX - _start.fX;
  const float dy = point.fY - _start.fY;
  const float m = std::min(std::fabs(dx), std::fabs(dy));
  return {_start.fX + Sign(dx) * m, _start.fY + Sign(dy) * m};
}

std::string ShapeTool::Announce(WBPage* page) {
  return DataToolManager::Instance()->AddCommonToolContent(
      _start, _paint.getStrokeWidth(), _kind, _paint.getColor(), page, !_solid,
      "");
}

bool ShapeTool::BuildPreview() {
  _preview.reset();
  const SkRect box = Box();
  if (!HasArea(box))
    return false;
  _preview.addRect(box, SkPathDirection::kCW);
  return true;
}

void ShapeTool::Finish(ToolPath& object) {
  const SkRect box = Box();
  object.path.addRect(box, SkPathDirection::kCW);
  object.anchorX = MiddleOf(box).fX;
  object.anchorY = MiddleOf(box).fY;
}

bool ShapeTool::HandleMouse(const pp::MouseInputEvent& event,
                            WBPage* page,
                            bool unscaled) {
  const Gesture gesture = GestureOf(event);
  if (gesture == Gesture::kNone)
    return false;
  const SkPoint point = EventPoint(event, unscaled);
  DataToolManager* sync = DataToolManager::Instance();
  const float width = _paint.getStrokeWidth();
  switch (gesture) {
    case Gesture::kPress:
      _drawing = true;
      _start = _end = point;
      _preview.reset();
      page->AddToolBGImage();
      _syncKey = Announce(page);
      return false;
    case Gesture::kMove:
      _end = Constrain(point);
      if (!BuildPreview())
        return false;
      // Always the announced key: an empty one would name whatever object
      // the queue made last (a peer's stroke, a text).
      sync->UpdateCommonToolContent(_kind, width, _start, _end,
                                    page->GetSyncId(false), _syncKey);
      return true;
    case Gesture::kRelease: {
      // The shape ends where the mouse came up, not at the last move.
      _end = Constrain(point);
      const bool keep = KeepsEmpty();
      if (!keep)
        _drawing = false;
      if (!keep && !HasArea(Box())) {
        sync->RemoveToolContents({_syncKey}, page, false);
        page->RepaintAll(true);  // no preview of an earlier move stays
        return true;
      }
      _drawing = false;
      auto object = std::make_unique<ToolPath>(_kind, _paint);
      Finish(*object);
      object->bounds = Box();
      // Shown as a rebuild shows it: the page frozen at the press, then
      // the object read back from its own journal line and drawn by the
      // page's drawing of objects (a press without a move included).
      page->RepaintAll(true);
      ToolPath line(object.get());
      // The line reader wants an id and an action; the page gives them.
      line.id = "shown";
      line.action = 1;
      if (ToolPathPtr drawn =
              ReadToolPathLine(LineOfToolPath(line), page->JournalPage()))
        page->PaintToolPath(drawn.get());
      page->AddToolBGImage();
      _preview.reset();  // the next paint draws no stale preview over it
      object->syncKey = sync->UpdateCommonToolContent(
          _kind, width, _start, _end, page->GetSyncId(false), _syncKey);
      page->AddToolPath(std::move(object), false, false);
      return true;
    }
    case Gesture::kNone:
      break;
  }
  return false;
}

void ShapeTool::PaintMarks(WBPage* page, const SkRect& box) {
  if (SkCanvas* canvas = page->GetCanvas())
    canvas->drawRect(box, _marker);
}

bool ShapeTool::Paint(WBPage* page, bool) {
  if (!_marked) {
    page->PaintPath(_preview, _paint, true);
    return false;
  }
  page->RepaintAll(true);
  const SkRect box = Box();
  if (!HasArea(box))
    return false;
  page->PaintPath(_preview, _paint, true);
  if (_drawing)
    PaintMarks(page, box);
  return false;
}

void ShapeTool::Reset() {
  _drawing = false;
  _preview.reset();
}
