// A straight line, solid or dashed; the regular flag makes it horizontal
// or vertical. A click keeps a zero-length line.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_LINE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_LINE_TOOL_H_

#include <string>
#include <vector>

#include "ppapi-board/tools/shape_tool.h"

class LineTool : public ShapeTool {
 public:
  LineTool(float devicePixelRatio,
           float canvasScale,
           SkColor color,
           float width,
           bool dashed);

  // The kind part of the object's line, and the object of a line's
  // fields; the base paint is changed and copied in.
  static void WritePathToString(ToolPathPtr record, std::string& out);
  static ToolPathPtr RestorePathFromString(
      const std::vector<std::string>& fields,
      SkPaint& paint);
  bool dashed() const { return _dashed; }

 protected:
  std::string Announce(WBPage* page) override;
  SkPoint Constrain(SkPoint point) const override;
  bool BuildPreview() override;
  void Finish(ToolPath& object) override;
  bool KeepsEmpty() const override { return true; }

 private:
  bool _dashed;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_LINE_TOOL_H_
