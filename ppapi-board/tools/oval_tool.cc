/*
 * Supplies the oval's steps for the gesture that ShapeTool runs: Announce at the press,
 * BuildPreview at each move, Finish at the release. The preview and the finished path use the same
 * box and direction, so they agree in shape.
 */
#include "ppapi-board/tools/oval_tool.h"

#include <utility>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager.h"

OvalTool::OvalTool(float devicePixelRatio,
                   float canvasScale,
                   SkColor color,
                   float width,
                   bool solid)
    : ShapeTool(devicePixelRatio,
                canvasScale,
                color,
                width,
                TOOL_OVAL,
                PATH_OVAL,
                solid) {
  // Without this ShapeTool::Paint returns before it reaches PaintMarks, and neither box nor centre
  // would be drawn.
  UseMarker();
}

std::string OvalTool::Announce(WBPage* page) {
  // The drag has no extent yet, so the box is empty and the centre is the start point.
  return DataToolManager::Instance()->AddOvalToolContent(
      BoxOf(_start, _start), 0, _start, _paint.getStrokeWidth(),
      _paint.getColor(), page, !_solid);
}

bool OvalTool::BuildPreview() {
  _preview.reset();
  _preview.addOval(Box(), SkPathDirection::kCW);
  // Unlike the base, a flat box is not refused, so peers still get updates for it.
  return true;
}

void OvalTool::Finish(ToolPath& object) {
  const SkRect box = Box();
  object.path.addOval(box, SkPathDirection::kCW);
  object.anchorX = MiddleOf(box).fX;
  object.anchorY = MiddleOf(box).fY;
}

void OvalTool::PaintMarks(WBPage* page, const SkRect& box) {
  ShapeTool::PaintMarks(page, box);
  DrawCircleCenter(page, box, SkPaint(_paint), CENTER_CROSS);
}

void OvalTool::WritePathToString(ToolPathPtr record, std::string& out) {
  tool_path_codec::WriteOvalPath(std::move(record), out);
}

ToolPathPtr OvalTool::RestorePathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint) {
  return tool_path_codec::RestoreOvalPath(fields, paint);
}
