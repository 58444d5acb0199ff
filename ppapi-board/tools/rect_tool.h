// A rectangle dragged from corner to corner; the regular flag makes it a
// square on the smaller extent.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_RECT_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_RECT_TOOL_H_

#include <string>
#include <vector>

#include "ppapi-board/tools/shape_tool.h"

class RectTool : public ShapeTool {
 public:
  RectTool(float devicePixelRatio,
           float canvasScale,
           SkColor color,
           float width,
           bool solid);

  // The kind part of the object's line, and the object of a line's
  // fields; the base paint is changed and copied in.
  static void WritePathToString(ToolPathPtr record, std::string& out);
  static ToolPathPtr RestorePathFromString(
      const std::vector<std::string>& fields,
      SkPaint& paint);
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_RECT_TOOL_H_
