/*
 * Builds an isosceles triangle from the press point and the current end point of a drag. Constrain
 * can first pull the end point onto equilateral proportions, BuildPreview then derives and stores
 * the three corners, and Finish copies those stored corners into the finished object, so a preview
 * must be built before Finish.
 */
#include "ppapi-board/tools/triangle_tool.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ppapi-board/record/tool_path_codec.h"

namespace {

// Height over side of an equilateral triangle, in single precision.
constexpr float kEquilateral = 0.8660252f;

}  // namespace

TriangleTool::TriangleTool(float devicePixelRatio,
                           float canvasScale,
                           SkColor color,
                           float width,
                           bool solid)
    : ShapeTool(devicePixelRatio,
                canvasScale,
                color,
                width,
                TOOL_TRIANGLE,
                PATH_TRIANGLE,
                solid) {
  UseMarker();
}

SkPoint TriangleTool::Constrain(SkPoint point) const {
  if (!_regular)
    return point;
  const float dx = point.fX - _start.fX;
  const float dy = point.fY - _start.fY;
  // The longest side that fits both drag distances. A drag of 100 by 50 gives min(100, 57.7) =
  // 57.7, so the point moves to 57.7 across and 50 down.
  const float m = std::min(std::fabs(dx), std::fabs(dy) / kEquilateral);
  return {_start.fX + Sign(dx) * m, _start.fY + Sign(dy) * m * kEquilateral};
}

bool TriangleTool::BuildPreview() {
  // A drag from (0, 0) to (100, 60) puts the apex at (50, 0) and the base at y 60; dragging
  // upwards turns the triangle over.
  _apex = {(_start.fX + _end.fX) * 0.5f, _start.fY};
  _second = {_start.fX, _end.fY};
  _third = {_end.fX, _end.fY};
  _preview.reset();
  _preview.moveTo(_apex);
  _preview.lineTo(_second);
  _preview.lineTo(_third);
  _preview.close();
  return true;
}

void TriangleTool::Finish(ToolPath& object) {
  object.path.moveTo(_apex);
  object.path.lineTo(_second);
  object.path.lineTo(_third);
  object.path.close();
  object.anchorX = _apex.fX;
  object.anchorY = _apex.fY;
}

void TriangleTool::WritePathToString(ToolPathPtr record, std::string& out) {
  tool_path_codec::WriteTrianglePath(std::move(record), out);
}

ToolPathPtr TriangleTool::RestorePathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint) {
  return tool_path_codec::RestoreTrianglePath(fields, paint);
}
