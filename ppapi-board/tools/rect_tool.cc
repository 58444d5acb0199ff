/*
 * Sets the tool and path kinds and leaves announcing, previewing and finishing to ShapeTool's
 * defaults, which already work on a rectangle. Reading and writing the object's line goes to
 * tool_path_codec.
 */
#include "ppapi-board/tools/rect_tool.h"

#include <utility>

#include "ppapi-board/record/tool_path_codec.h"

RectTool::RectTool(float devicePixelRatio,
                   float canvasScale,
                   SkColor color,
                   float width,
                   bool solid)
    : ShapeTool(devicePixelRatio,
                canvasScale,
                color,
                width,
                TOOL_RECT,
                PATH_RECT,
                solid) {}

void RectTool::WritePathToString(ToolPathPtr record, std::string& out) {
  // The record is given up to the codec here.
  tool_path_codec::WriteRectPath(std::move(record), out);
}

ToolPathPtr RectTool::RestorePathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint) {
  return tool_path_codec::RestoreRectPath(fields, paint);
}
