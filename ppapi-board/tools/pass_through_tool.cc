/*
 * Repaints the page alone and returns false, whatever the flag.
 */
#include "ppapi-board/tools/pass_through_tool.h"

#include "ppapi-board/page/wb_page.h"

bool PassThroughTool::Paint(WBPage* page, bool) {
  page->RepaintAll(true);
  return false;
}
