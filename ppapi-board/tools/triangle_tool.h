// An isosceles triangle in the dragged box: the apex in the middle of the
// press point's edge, the base on the opposite edge; the regular flag makes
// it equilateral.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_TRIANGLE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_TRIANGLE_TOOL_H_

#include <string>
#include <vector>

#include "ppapi-board/tools/shape_tool.h"

class TriangleTool : public ShapeTool {
 public:
  TriangleTool(float devicePixelRatio,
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
  SkPoint apex() const { return _apex; }

 protected:
  SkPoint Constrain(SkPoint point) const override;
  bool BuildPreview() override;
  void Finish(ToolPath& object) override;

 private:
  SkPoint _apex{0, 0};
  SkPoint _second{0, 0};
  SkPoint _third{0, 0};
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_TRIANGLE_TOOL_H_
