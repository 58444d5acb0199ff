// The base of the tools that draw: the stroke paint they preview with and
// copy into their objects, and the left-button gesture steps they share.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_PAINT_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_PAINT_TOOL_H_

#include "platform/skia/skia.h"
#include "ppapi-board/tools/base_tool.h"

class PaintTool : public BaseTool {
 public:
  // Width in page-canvas pixels, used unchanged.
  PaintTool(float devicePixelRatio,
            float canvasScale,
            SkColor color,
            float width);

  bool HandleTouch(TouchAction, SkPoint, float, WBPage*) override {
    return false;
  }
  bool NeedRepaint() override { return false; }
  void SaveState(WBPage*) override {}

  const SkPaint& paint() const { return _paint; }

 protected:
  enum class Gesture { kNone, kPress, kMove, kRelease };
  // A left press, a move with any buttons while drawing, a left release
  // while drawing; everything else is kNone.
  Gesture GestureOf(const pp::MouseInputEvent& event) const;
  // The event's position as a page-canvas point (MapPosition).
  SkPoint EventPoint(const pp::MouseInputEvent& event, bool unscaled) const;

  SkPaint _paint;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_PAINT_TOOL_H_
