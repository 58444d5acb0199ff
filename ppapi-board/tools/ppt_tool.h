// Hands a left click to the courseware document window shown over the
// board; draws nothing.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_PPT_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_PPT_TOOL_H_

#include "ppapi-board/tools/base_tool.h"

class PptTool : public BaseTool {
 public:
  PptTool(float devicePixelRatio, float canvasScale);

  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  bool HandleTouch(TouchAction, SkPoint, float, WBPage*) override {
    return false;
  }
  bool Paint(WBPage* page, bool full) override;
  bool NeedRepaint() override { return false; }
  void Reset() override {}
  void SaveState(WBPage*) override {}
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_PPT_TOOL_H_
