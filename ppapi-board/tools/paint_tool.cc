/*
 * Prepares the stroke paint for the drawing tools and sorts mouse events into gesture steps. Moves
 * and releases count while _drawing is set, so a gesture cannot begin halfway.
 */
#include "ppapi-board/tools/paint_tool.h"

#include "ppapi/cpp/input_event.h"

PaintTool::PaintTool(float devicePixelRatio,
                     float canvasScale,
                     SkColor color,
                     float width)
    : BaseTool(devicePixelRatio, canvasScale) {
  _paint.setColor(color);
  _paint.setAntiAlias(true);
  _paint.setStrokeWidth(width);
  _paint.setStyle(SkPaint::kStroke_Style);
  _paint.setStrokeCap(SkPaint::kRound_Cap);
  _paint.setStrokeJoin(SkPaint::kRound_Join);
  _paint.setDither(true);
  _paint.setFilterQuality(kMedium_SkFilterQuality);
}

PaintTool::Gesture PaintTool::GestureOf(
    const pp::MouseInputEvent& event) const {
  const bool left = event.GetButton() == PP_INPUTEVENT_MOUSEBUTTON_LEFT;
  switch (event.GetType()) {
    case PP_INPUTEVENT_TYPE_MOUSEDOWN:
      return left ? Gesture::kPress : Gesture::kNone;
    case PP_INPUTEVENT_TYPE_MOUSEMOVE:
      // The button is not looked at here; the press already settled that the left one is down.
      return _drawing ? Gesture::kMove : Gesture::kNone;
    case PP_INPUTEVENT_TYPE_MOUSEUP:
      // Releasing another button in mid-drag gives kNone, so the drag goes on.
      return left && _drawing ? Gesture::kRelease : Gesture::kNone;
    default:
      return Gesture::kNone;
  }
}

SkPoint PaintTool::EventPoint(const pp::MouseInputEvent& event,
                              bool unscaled) const {
  const pp::Point position = event.GetPosition();
  return MapPosition(position.x(), position.y(), unscaled);
}
