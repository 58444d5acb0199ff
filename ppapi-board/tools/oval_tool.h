// An ellipse inscribed in the dragged box, with the box and its centre
// marked while dragging; the regular flag makes it a circle.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_OVAL_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_OVAL_TOOL_H_

#include <string>
#include <vector>

#include "ppapi-board/tools/shape_tool.h"

class OvalTool : public ShapeTool {
 public:
  OvalTool(float devicePixelRatio,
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

 protected:
  std::string Announce(WBPage* page) override;
  bool BuildPreview() override;
  void Finish(ToolPath& object) override;
  void PaintMarks(WBPage* page, const SkRect& box) override;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_OVAL_TOOL_H_
