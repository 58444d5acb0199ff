/*
 * Adds nothing to the drawing of BrushTool: the arguments pass through unchanged, the last base
 * argument is fixed at 1.0f, and the type is set once the base is built.
 */
#include "ppapi-board/tools/intelligence_brush_tool.h"

IntelligenceBrushTool::IntelligenceBrushTool(float devicePixelRatio,
                                             float canvasScale,
                                             SkColor color,
                                             float width,
                                             float touchWidth,
                                             int32_t mode)
    : BrushTool(devicePixelRatio,
                canvasScale,
                color,
                width,
                touchWidth,
                mode,
                1.0f) {
  _toolType = TOOL_INTELLIGENCE_BRUSH;
}
