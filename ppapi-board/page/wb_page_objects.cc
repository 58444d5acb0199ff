// Objects entering the page. For now the journal's restore path: ids,
// journal lines, undo records and text merging come with the objects
// family.
#include "ppapi-board/page/wb_page.h"

void WBPage::AddToolPath(ToolPathPtr record, bool, bool) {
  if (!record)
    return;
  const bool emptyText = record->type == PATH_TEXT &&
                         record->textLines.size() == 1 &&
                         record->textLines[0].empty();
  if (!record->id.empty() && !emptyText)
    _toolPaths.push_back(std::move(record));
}
