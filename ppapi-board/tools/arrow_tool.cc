/*
 * Draws an arrow as a straight shaft from _start to _end plus a head path built by
 * GetArrowTrianglePath. BuildPreview rebuilds both from nothing for the moving picture, and Finish
 * adds the same two parts to the object that is kept. Both pass the one _head struct, so preview
 * and result differ only in its dragging flag. The text form is left to tool_path_codec.
 */
#include "ppapi-board/tools/arrow_tool.h"

#include <utility>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/sync/data_tool_manager.h"

ArrowTool::ArrowTool(float devicePixelRatio,
                     float canvasScale,
                     SkColor color,
                     float width)
    : ShapeTool(devicePixelRatio,
                canvasScale,
                color,
                width,
                TOOL_ARROW,
                PATH_ARROW,
                false) {
  // The head scales with the stroke: a width of 4 gives a size of 12.
  _head.size = width * 3;
  _head.angle = 0.5f;
  _head.closed = false;
  _head.dragging = false;
}

std::string ArrowTool::Announce(WBPage* page) {
  _head.dragging = true;
  return DataToolManager::Instance()->AddCommonToolContent(
      _start, _paint.getStrokeWidth(), PATH_ARROW, _paint.getColor(), page,
      true, "");
}

bool ArrowTool::BuildPreview() {
  _preview.reset();
  _preview.moveTo(_start);
  _preview.lineTo(_end);
  _preview.addPath(GetArrowTrianglePath(_head, _start, _end));
  _head.dragging = true;
  return true;
}

void ArrowTool::Finish(ToolPath& object) {
  // Cleared before the head is built, because GetArrowTrianglePath receives the flag inside _head.
  _head.dragging = false;
  object.path.moveTo(_start);
  object.path.lineTo(_end);
  object.path.addPath(GetArrowTrianglePath(_head, _start, _end));
  object.anchorX = _start.fX;
  object.anchorY = _start.fY;
}

void ArrowTool::WritePathToString(ToolPathPtr record, std::string& out) {
  tool_path_codec::WriteArrowPath(std::move(record), out);
}

ToolPathPtr ArrowTool::RestorePathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint) {
  return tool_path_codec::RestoreArrowPath(fields, paint);
}
