/*
 * Supplies the line's part of a shape drag: the sync record, the constrained end point, the
 * preview path and the finished object. The gesture itself is left to ShapeTool, and the text form
 * to tool_path_codec.
 */
#include "ppapi-board/tools/line_tool.h"

#include <cmath>
#include <utility>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/sync/data_tool_manager.h"

LineTool::LineTool(float devicePixelRatio,
                   float canvasScale,
                   SkColor color,
                   float width,
                   bool dashed)
    : ShapeTool(devicePixelRatio,
                canvasScale,
                color,
                width,
                TOOL_LINE,
                PATH_LINE,
                false),
      _dashed(dashed) {
  if (dashed) {
    // Canvas pixels, whatever the width.
    const SkScalar intervals[] = {10, 10, 10, 10};
    _paint.setPathEffect(SkDashPathEffect::Make(intervals, 4, 0));
  }
}

std::string LineTool::Announce(WBPage* page) {
  // The flag sent is true for a solid line, the opposite sense of lineStyle in Finish, where 1
  // means dashed.
  return DataToolManager::Instance()->AddCommonToolContent(
      _start, _paint.getStrokeWidth(), PATH_LINE, _paint.getColor(), page,
      !_dashed, "");
}

// From a start of (10, 10) with the regular flag, (50, 30) becomes (50, 10), as 40 across beats 20
// down, while (30, 30) ties and becomes (10, 30).
SkPoint LineTool::Constrain(SkPoint point) const {
  if (!_regular)
    return point;
  // A tie is vertical.
  if (std::fabs(point.fX - _start.fX) > std::fabs(point.fY - _start.fY))
    return {point.fX, _start.fY};
  return {_start.fX, point.fY};
}

bool LineTool::BuildPreview() {
  _preview.reset();
  _preview.moveTo(_start);
  _preview.lineTo(_end);
  return true;
}

void LineTool::Finish(ToolPath& object) {
  object.path.moveTo(_start);
  object.path.lineTo(_end);
  object.lineStyle = _dashed ? 1 : 0;
  object.anchorX = _start.fX;
  object.anchorY = _start.fY;
}

void LineTool::WritePathToString(ToolPathPtr record, std::string& out) {
  tool_path_codec::WriteLinePath(std::move(record), out);
}

ToolPathPtr LineTool::RestorePathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint) {
  return tool_path_codec::RestoreLinePath(fields, paint);
}
