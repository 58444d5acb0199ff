// The interface every input tool of a page implements. A page owns up to
// four tools (current, previous, one-shot shape, remote stroke), forwards
// input to the current one and asks them to paint; everything runs on the
// plug-in's main thread.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_BASE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_BASE_TOOL_H_

#include "platform/skia/sk_types.h"
#include "ppapi-board/record/tool_path.h"

namespace pp {
class MouseInputEvent;
class WheelInputEvent;
}  // namespace pp

class WBPage;

// Pen input from the tablet hooks.
enum TouchAction : int32_t {
  TOUCH_END = 1,    // the pen is lifted
  TOUCH_BEGIN = 2,  // the pen touches
  TOUCH_MOVE = 3,
};

class BaseTool {
 public:
  // A mouse position in view pixels becomes a page-canvas point through
  // both factors (the canvas scale alone for unscaled events).
  BaseTool(float devicePixelRatio, float canvasScale)
      : _devicePixelRatio(devicePixelRatio), _canvasScale(canvasScale) {}
  virtual ~BaseTool() = default;
  BaseTool(const BaseTool&) = delete;
  BaseTool& operator=(const BaseTool&) = delete;

  // True: the page must be repainted.
  virtual bool HandleMouse(const pp::MouseInputEvent& event,
                           WBPage* page,
                           bool unscaled) = 0;
  // Point in page-canvas pixels; true: repaint.
  virtual bool HandleTouch(TouchAction action,
                           SkPoint point,
                           float pressure,
                           WBPage* page) = 0;
  // True: the event was handled.
  virtual bool HandleMouseWheel(const pp::WheelInputEvent& event,
                                WBPage* page) {
    return false;
  }
  // Draws the tool's current state; full is set for a one-shot tool.
  virtual bool Paint(WBPage* page, bool full) = 0;
  // Asked before the tool is replaced: paint once more first.
  virtual bool NeedRepaint() = 0;
  // Drops a gesture in progress.
  virtual void Reset() = 0;
  // The tool stops being current, or the page is about to change all its
  // objects: unfinished work is committed or dropped here.
  virtual void SaveState(WBPage* page) = 0;

  // A mouse position in view pixels as a page-canvas point: times the
  // device pixel ratio (left out when unscaled), then times the canvas
  // scale, in floats.
  SkPoint MapPosition(int32_t x, int32_t y, bool unscaled) const {
    const float ratio = unscaled ? 1.0f : _devicePixelRatio;
    return {static_cast<float>(x) * ratio * _canvasScale,
            static_cast<float>(y) * ratio * _canvasScale};
  }

  ToolType GetToolType() const { return _toolType; }
  bool IsRegular() const { return _regular; }
  void SetRegular(bool regular) { _regular = regular; }

 protected:
  float _devicePixelRatio = 1.0f;
  bool _drawing = false;
  ToolType _toolType = TOOL_NONE;
  float _canvasScale = 1.0f;
  bool _regular = false;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_BASE_TOOL_H_
