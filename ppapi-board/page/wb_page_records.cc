// Undo records: each step of a page keeps its lines in groups; undo moves
// the index back over the newest group and rebuilds the step's objects by
// replaying the lines in force. There is no redo. The journal is not
// rewritten from these records: other boards may share it, so an undo
// appends the lines of the objects it names (ToolPathSerialize::Amend).
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/sync/data_tool_manager.h"

namespace {

constexpr const char* kClear = kClearLine;

// What undoing `undone` (newest first) asks of the journal: objects it added
// go, objects it deleted come back.
std::vector<ToolPathSerialize::Amend> UndoAmends(
    const std::vector<std::string>& undone) {
  std::vector<ToolPathSerialize::Amend> amends;
  for (const std::string& line : undone) {
    const std::string id = IdOfLine(line);
    const size_t at = line.find(',', line.find(',') + 1);
    const bool wasDeletion =
        !id.empty() && at + 1 < line.size() && line[at + 1] == '2';
    amends.push_back(
        {WithAction(line, wasDeletion ? 1 : 2), /*present=*/wasDeletion});
  }
  return amends;
}

}  // namespace

PageRecord* WBPage::GetPageRecord(int step) {
  return &_pageRecords[step];
}

void WBPage::StartJoinedGroup() {
  PageRecord* records = GetPageRecord(_ppt_index);
  records->newGroup = false;
  ++records->groupCounter;
}

void WBPage::AddToRecordList(std::string line) {
  PageRecord* r = GetPageRecord(_ppt_index);
  // Undone records give way to the new one.
  if (r->recordListIndex == -1)
    r->records.clear();
  else if (static_cast<size_t>(r->recordListIndex) + 1 < r->records.size())
    r->records.resize(static_cast<size_t>(r->recordListIndex) + 1);
  if (r->newGroup)
    ++r->groupCounter;
  r->records.push_back({r->groupCounter, std::move(line), nullptr});
  r->recordListIndex = static_cast<int32_t>(r->records.size()) - 1;
}

void WBPage::Undo() {
  _paintedWhole.valid = false;
  WB_LOG("begin");
  PageRecord* r = GetPageRecord(_ppt_index);
  if (_currentTool) {
    _currentTool->SaveState(this);
    _currentTool->Reset();
  }
  WB_LOG("Undo _ppt_index=%d INDEX=%d size=%d", _ppt_index, r->recordListIndex,
         static_cast<int>(r->records.size()));
  std::map<std::string, std::string> ids;
  GetDataToolIdMap(ids);
  DataToolManager* sync = DataToolManager::Instance();
  std::shared_ptr<WBPage> self = Self();
  const int32_t i = r->recordListIndex;
  if (i < 0) {
    WB_LOG("finished");
    return;
  }
  ToolPathSerialize* journal = ToolPathSerialize::Instance();
  if (i == 0) {
    if (r->records[0].line != kClear) {
      sync->UndoToolContents({r->records[0].line}, ids, self, false);
      journal->AmendToolPathFile(self, UndoAmends({r->records[0].line}));
    } else {
      if (!r->base.empty())
        sync->UndoToolContents(r->base, ids, self, true);
      journal->RestoreClearedLines(self, r->records[0].cleared);
    }
    r->recordListIndex = -1;
    RepaintRecordList(ids);
    return;
  }
  const int32_t group = r->records[i].group;
  std::vector<std::string> undone;
  int32_t j = i;
  while (j >= 0 && r->records[j].group == group) {
    undone.push_back(r->records[j].line);
    --j;
  }
  r->recordListIndex = j;
  if (undone.size() == 1 && undone[0] == kClear) {
    // The objects the clear removed: the base and the lines after the
    // last earlier clear.
    std::vector<std::string> restored = r->base;
    for (int32_t k = 0; k <= j; ++k) {
      if (r->records[k].line == kClear)
        restored.clear();
      else
        restored.push_back(r->records[k].line);
    }
    sync->UndoToolContents(restored, ids, self, true);
    journal->RestoreClearedLines(self, r->records[i].cleared);
  } else {
    sync->UndoToolContents(undone, ids, self, false);
    journal->AmendToolPathFile(self, UndoAmends(undone));
  }
  RepaintRecordList(ids);
  WB_LOG("finished");
}

void WBPage::RepaintRecordList(std::map<std::string, std::string> idToSyncKey) {
  _paintedWhole.valid = false;
  WB_LOG("begin");
  std::shared_ptr<WBPage> self = Self();
  DropObjects();
  WB_LOG("0");
  PageRecord* r = GetPageRecord(_ppt_index);
  if (r->recordListIndex == -1) {
    WB_LOG("recordListIndex is -1");
    if (r->base.empty()) {
      _toolBGImage.reset();
      RepaintAll(true);
      return;
    }
  }
  WB_LOG("1");
  ToolPathListBuilder replayed(self);
  for (const std::string& line : r->base)
    replayed.AddLine(line);
  for (int32_t k = 0; k <= r->recordListIndex; ++k) {
    if (r->records[k].line == kClear)
      replayed.Clear();
    else
      replayed.AddLine(r->records[k].line);
  }
  ToolPathList objects = replayed.Take();
  WB_LOG("2");
  if (objects.empty()) {
    _toolBGImage.reset();
    RepaintAll(true);
    return;
  }
  WB_LOG("3");
  for (ToolPathPtr& object : objects) {
    auto known = idToSyncKey.find(object->id);
    if (known != idToSyncKey.end())
      object->syncKey = known->second;
    AddToolPath(std::move(object), false, true);
  }
  WB_LOG("4");
  _toolBGImage.reset();
  RepaintAll(true);
  WB_LOG("finished");
}

void WBPage::GetDataToolIdMap(std::map<std::string, std::string>& map) {
  for (const ToolPathPtr& object : _toolPaths)
    map[object->id] = object->syncKey;
}
