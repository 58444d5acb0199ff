// Swallows the pointer while a shared screen is shown over the board.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_SCS_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_SCS_TOOL_H_

#include "ppapi-board/tools/pass_through_tool.h"

class ScsTool : public PassThroughTool {
 public:
  ScsTool(float devicePixelRatio, float canvasScale)
      : PassThroughTool(devicePixelRatio, canvasScale, TOOL_SCS) {}

  bool HandleMouse(const pp::MouseInputEvent&, WBPage*, bool) override {
    return false;
  }
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_SCS_TOOL_H_
