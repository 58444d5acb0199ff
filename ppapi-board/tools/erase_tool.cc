/*
 * Turns a press, its moves and the release into an erase on the page. A press first tries the
 * object under it; when that erases nothing, the page takes a background image and the drag spans
 * a rectangle, which Paint outlines and the release hands to the page. `_drawing` stays true from
 * such a press until the release.
 */
#include "ppapi-board/tools/erase_tool.h"

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/tools/shape_tool.h"
#include "ppapi/cpp/input_event.h"

EraseTool::EraseTool(float devicePixelRatio, float canvasScale, EraseType type)
    : PaintTool(devicePixelRatio, canvasScale, 0xffff0000, 1),
      _eraseType(type) {
  _toolType = TOOL_ERASE;
  // Lengths alternate between on and off, so the pattern repeats every 22 units; the dash effect
  // needs an even count.
  const SkScalar intervals[] = {10, 5, 2, 5};
  _paint.setPathEffect(SkDashPathEffect::Make(intervals, 4, 0));
}

bool EraseTool::HandleMouse(const pp::MouseInputEvent& event,
                            WBPage* page,
                            bool unscaled) {
  const Gesture gesture = GestureOf(event);
  if (gesture == Gesture::kNone)
    return false;
  const SkPoint point = EventPoint(event, unscaled);
  switch (gesture) {
    case Gesture::kPress:
      _start = _current = point;
      _moved = false;
      if (page->ErasePathIfPointIn(_start, _eraseType)) {
        // A point erase is the whole gesture.
        _drawing = false;
        _start = _current = {0, 0};
        return true;
      }
      page->AddToolBGImage();
      _drawing = true;
      return false;
    case Gesture::kMove:
      _current = point;
      _moved = true;
      return true;
    case Gesture::kRelease: {
      _drawing = false;
      const SkPoint origin{0, 0};
      // A corner at (0, 0) counts as unset, so even a real drag from there erases nothing, as does
      // a press without a move.
      if (_start == origin || _current == origin || !_moved) {
        WB_LOG("erase PP_INPUTEVENT_TYPE_MOUSEUP");
        page->RemoveToolBGImage();
        return true;
      }
      _moved = false;
      const SkRect rect = ShapeTool::BoxOf(_start, _current);
      if (ShapeTool::HasArea(rect)) {
        page->ErasePathsIfRectIntersect(rect, _eraseType);
        page->RemoveToolBGImage();
      }
      return true;
    }
    case Gesture::kNone:
      break;
  }
  return false;
}

bool EraseTool::Paint(WBPage* page, bool) {
  // The page goes first, or its repaint would cover the outline.
  page->RepaintAll(true);
  SkCanvas* canvas = page->GetCanvas();
  if (_drawing && canvas)
    canvas->drawRect(ShapeTool::BoxOf(_start, _current), _paint);
  return false;
}

void EraseTool::Reset() {
  _drawing = false;
  _start = _current = {0, 0};
}
