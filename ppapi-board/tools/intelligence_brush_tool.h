// The shape brush: strokes pass through the recogniser and are sent to
// peers as one finished shape.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_INTELLIGENCE_BRUSH_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_INTELLIGENCE_BRUSH_TOOL_H_

#include "ppapi-board/tools/brush_tool.h"

class IntelligenceBrushTool : public BrushTool {
 public:
  IntelligenceBrushTool(float devicePixelRatio,
                        float canvasScale,
                        SkColor color,
                        float width,
                        float touchWidth,
                        int32_t mode);

  // Finds nothing either.
  void IntelligenceFitPathInternal(gs_point* points,
                                   int count,
                                   int& resultCount,
                                   gs_type& kind,
                                   gs_ellipse& ellipse) override {}
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_INTELLIGENCE_BRUSH_TOOL_H_
