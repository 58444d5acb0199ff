// The undo records of one step of a page: tool-path lines (or "CLEAR") in
// groups, one undo taking back the newest group.
#ifndef LORVAN_PPAPI_BOARD_PAGE_PAGE_RECORD_H_
#define LORVAN_PPAPI_BOARD_PAGE_PAGE_RECORD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ppapi-board/record/tool_path.h"

struct RecordInfo {
  int32_t group = 0;
  std::string line;
  // A "CLEAR": the journal's lines it took away, whoever drew them (filled
  // on the journal's thread, read only there by the clear's undo).
  std::shared_ptr<std::vector<std::string>> cleared;
  // A "CLEAR": the objects it took off the page, in list order, until its
  // undo puts them back or a later clear of the step comes.
  std::shared_ptr<ToolPathList> taken;
};

struct PageRecord {
  int32_t groupCounter = 0;
  // True: every appended record opens a group of its own.
  bool newGroup = true;
  // The newest record in force; -1 when none is.
  int32_t recordListIndex = -1;
  std::vector<RecordInfo> records;
  // Lines of the objects a step showed when first switched to (restored
  // from its journal, without records): every replay starts from them.
  std::vector<std::string> base;
  bool baseTaken = false;
};

#endif  // LORVAN_PPAPI_BOARD_PAGE_PAGE_RECORD_H_
