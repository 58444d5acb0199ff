/*
 * Marks the tool as TOOL_SCS and paints by repainting the page, without a preview.
 */
#include "ppapi-board/tools/scs_tool.h"

#include "ppapi-board/page/wb_page.h"

ScsTool::ScsTool(float devicePixelRatio, float canvasScale)
    : BaseTool(devicePixelRatio, canvasScale) {
  _toolType = TOOL_SCS;
}

bool ScsTool::Paint(WBPage* page, bool) {
  page->RepaintAll(true);
  return false;
}
