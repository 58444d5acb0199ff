// Hands mouse input to the interactive courseware window shown over the
// board, in view pixels; draws nothing.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_IC_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_IC_TOOL_H_

#include <cstdint>

#include "ppapi-board/tools/pass_through_tool.h"

class IcTool : public PassThroughTool {
 public:
  // The window's mouse messages.
  static constexpr int kMove = 512;
  static constexpr int kLeftDown = 513;
  static constexpr int kLeftUp = 514;

  IcTool(float devicePixelRatio, float canvasScale);

  // The window's position of a view position: the device pixel ratio
  // only (none when unscaled), held to the int range and truncated.
  static int32_t WindowCoordinate(int32_t value, float ratio);

  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  bool HandleMouseWheel(const pp::WheelInputEvent&, WBPage*) override {
    return true;
  }
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_IC_TOOL_H_
