// A translucent marker with flat ends.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_HIGH_LIGHTER_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_HIGH_LIGHTER_TOOL_H_

#include "ppapi-board/tools/brush_tool.h"

class HighLighterTool : public BrushTool {
 public:
  // `flag` has no effect.
  HighLighterTool(float devicePixelRatio,
                  float canvasScale,
                  SkColor color,
                  float width,
                  float touchWidth,
                  int32_t mode,
                  bool flag);
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_HIGH_LIGHTER_TOOL_H_
