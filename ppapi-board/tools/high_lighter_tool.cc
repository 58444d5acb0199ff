/*
 * Sets up a BrushTool whose paint is translucent, with flat ends and bevelled joins; handling the
 * stroke is left to the base class.
 */
#include "ppapi-board/tools/high_lighter_tool.h"

#include <bit>

HighLighterTool::HighLighterTool(float devicePixelRatio,
                                 float canvasScale,
                                 SkColor color,
                                 float width,
                                 float touchWidth,
                                 int32_t mode,
                                 bool)
    : BrushTool(devicePixelRatio,
                canvasScale,
                color,
                width,
                touchWidth,
                mode,
                1.0f) {
  // The base constructor has run by now, so these values replace what it put in the paint, and the
  // fixed alpha replaces any alpha in `color`.
  _toolType = TOOL_HIGHLIGHTER;
  // One unit above the float nearest 198/255: the alpha byte is 198.
  _paint.setAlphaf(std::bit_cast<float>(0x3F46C6C8u));
  _paint.setAntiAlias(true);
  _paint.setStyle(SkPaint::kStroke_Style);
  _paint.setStrokeCap(SkPaint::kButt_Cap);
  _paint.setStrokeJoin(SkPaint::kBevel_Join);
  _paint.setDither(true);
}
