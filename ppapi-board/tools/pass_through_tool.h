// What the pass-through tools share: no pen input, a plain repaint, no
// gesture state to keep.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_PASS_THROUGH_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_PASS_THROUGH_TOOL_H_

#include "ppapi-board/tools/base_tool.h"

class PassThroughTool : public BaseTool {
 public:
  PassThroughTool(float devicePixelRatio, float canvasScale, ToolType type)
      : BaseTool(devicePixelRatio, canvasScale) {
    _toolType = type;
  }

  bool HandleTouch(TouchAction, SkPoint, float, WBPage*) override {
    return false;
  }
  // The page without a preview.
  bool Paint(WBPage* page, bool full) override;
  bool NeedRepaint() override { return false; }
  void Reset() override {}
  void SaveState(WBPage*) override {}
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_PASS_THROUGH_TOOL_H_
