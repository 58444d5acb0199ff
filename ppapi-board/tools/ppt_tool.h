// Hands a left click to the courseware document window shown over the
// board; draws nothing.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_PPT_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_PPT_TOOL_H_

#include "ppapi-board/tools/pass_through_tool.h"

class PptTool : public PassThroughTool {
 public:
  PptTool(float devicePixelRatio, float canvasScale);

  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_PPT_TOOL_H_
