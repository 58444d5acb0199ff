// A line with an open head at its end; the regular flag does not apply.
// A click keeps a zero-length arrow.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_ARROW_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_ARROW_TOOL_H_

#include <string>
#include <vector>

#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/shape_tool.h"

class ArrowTool : public ShapeTool {
 public:
  ArrowTool(float devicePixelRatio,
            float canvasScale,
            SkColor color,
            float width);

  // The kind part of the object's line, and the object of a line's
  // fields; the base paint is changed and copied in.
  static void WritePathToString(ToolPathPtr record, std::string& out);
  static ToolPathPtr RestorePathFromString(
      const std::vector<std::string>& fields,
      SkPaint& paint);
  const ARROWSTRUCT& head() const { return _head; }

 protected:
  std::string Announce(WBPage* page) override;
  // The regular flag does not apply.
  SkPoint Constrain(SkPoint point) const override { return point; }
  bool BuildPreview() override;
  void Finish(ToolPath& object) override;
  bool KeepsEmpty() const override { return true; }

 private:
  ARROWSTRUCT _head;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_ARROW_TOOL_H_
