// Swallows the pointer while a shared screen is shown over the board.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_SCS_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_SCS_TOOL_H_

#include "ppapi-board/tools/base_tool.h"

class ScsTool : public BaseTool {
 public:
  ScsTool(float devicePixelRatio, float canvasScale);

  bool HandleMouse(const pp::MouseInputEvent&, WBPage*, bool) override {
    return false;
  }
  bool HandleTouch(TouchAction, SkPoint, float, WBPage*) override {
    return false;
  }
  bool Paint(WBPage* page, bool full) override;
  bool NeedRepaint() override { return false; }
  void Reset() override {}
  void SaveState(WBPage*) override {}
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_SCS_TOOL_H_
