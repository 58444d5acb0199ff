// Undo records: each step of a page keeps its lines in groups; undo moves
// the index back over the newest group and rebuilds the step's objects by
// replaying the lines in force. There is no redo. The journal is not
// rewritten from these records: other boards may share it, so an undo
// appends the lines of the objects it names (ToolPathSerialize::Amend).
#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/sync/data_tool_manager.h"

namespace {

constexpr const char* kClear = kClearLine;

// The page's base lines, by address: what a clear at its start removed.
std::vector<const std::string*> LinesOf(const std::vector<std::string>& base) {
  std::vector<const std::string*> lines;
  lines.reserve(base.size());
  for (const std::string& line : base)
    lines.push_back(&line);
  return lines;
}

// What undoing `undone` (newest first) asks of the journal: objects it added
// go, objects it deleted come back. Objects in the order they first took
// part (those brought back land on top, in that order); the lines of one
// object newest first, so a replaced state gives way to the earlier one.
std::vector<ToolPathSerialize::Amend> UndoAmends(
    const std::vector<std::string>& undone) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const std::string*>> byId;
  for (auto it = undone.rbegin(); it != undone.rend(); ++it) {
    const std::string id = IdOfLine(*it);
    if (id.empty())
      continue;
    if (!byId.count(id))
      order.push_back(id);
    byId[id].insert(byId[id].begin(), &*it);
  }
  std::vector<ToolPathSerialize::Amend> amends;
  for (const std::string& id : order) {
    for (const std::string* line : byId[id]) {
      const size_t at = line->find(',', line->find(',') + 1);
      const bool wasDeletion = at + 1 < line->size() && (*line)[at + 1] == '2';
      amends.push_back(
          {WithAction(*line, wasDeletion ? 1 : 2), /*present=*/wasDeletion});
    }
  }
  return amends;
}

// The ids the amends leave present, in the order the journal gets them.
std::vector<std::string> BroughtBack(
    const std::vector<ToolPathSerialize::Amend>& amends) {
  std::map<std::string, bool> last;
  for (const ToolPathSerialize::Amend& amend : amends)
    last[IdOfLine(amend.line)] = amend.present;
  std::vector<std::string> ids;
  for (const ToolPathSerialize::Amend& amend : amends) {
    std::string id = IdOfLine(amend.line);
    if (amend.present && last[id] &&
        std::find(ids.begin(), ids.end(), id) == ids.end())
      ids.push_back(std::move(id));
  }
  return ids;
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
  r->records.push_back({r->groupCounter, std::move(line), nullptr, nullptr});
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
    std::vector<std::string> onTop;
    if (r->records[0].line != kClear) {
      sync->UndoToolContents({r->records[0].line}, ids, self, false);
      std::vector<ToolPathSerialize::Amend> amends =
          UndoAmends({r->records[0].line});
      onTop = BroughtBack(amends);
      r->recordListIndex = -1;
      const bool inPlace = UndoInPlace(amends, onTop, ids);
      journal->AmendToolPathFile(self, std::move(amends));
      if (inPlace)
        return;
    } else {
      const std::vector<const std::string*> restored = LinesOf(r->base);
      ToolPathList back = TakenBack(r->records[0], restored);
      if (!restored.empty())
        sync->RestoreToolContents(restored.size(), back, ids, self);
      journal->RestoreClearedLines(self, r->records[0].cleared);
      r->recordListIndex = -1;
      RepaintRecordList(ids, onTop, &back);
      return;
    }
    r->recordListIndex = -1;
    RepaintRecordList(ids, onTop);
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
  std::vector<std::string> onTop;
  if (undone.size() == 1 && undone[0] == kClear) {
    // The objects the clear removed: the base and the lines after the
    // last earlier clear.
    std::vector<const std::string*> restored = LinesOf(r->base);
    for (int32_t k = 0; k <= j; ++k) {
      if (r->records[k].line == kClear)
        restored.clear();
      else
        restored.push_back(&r->records[k].line);
    }
    ToolPathList back = TakenBack(r->records[i], restored);
    sync->RestoreToolContents(restored.size(), back, ids, self);
    journal->RestoreClearedLines(self, r->records[i].cleared);
    RepaintRecordList(ids, onTop, &back);
    WB_LOG("finished");
    return;
  } else {
    sync->UndoToolContents(undone, ids, self, false);
    std::vector<ToolPathSerialize::Amend> amends = UndoAmends(undone);
    onTop = BroughtBack(amends);
    // A clear inside the group takes a replay.
    const bool inPlace =
        std::find(undone.begin(), undone.end(), kClear) == undone.end() &&
        UndoInPlace(amends, onTop, ids);
    journal->AmendToolPathFile(self, std::move(amends));
    if (inPlace) {
      WB_LOG("finished");
      return;
    }
  }
  RepaintRecordList(ids, onTop);
  WB_LOG("finished");
}

bool WBPage::UndoInPlace(const std::vector<ToolPathSerialize::Amend>& amends,
                         const std::vector<std::string>& onTop,
                         const std::map<std::string, std::string>& ids) {
  // A step replayed from its base only: its objects restored without
  // records would not come back from the records.
  if (!GetPageRecord(_ppt_index)->base.empty())
    return false;
  std::map<std::string, const std::string*> present;
  for (const ToolPathSerialize::Amend& amend : amends) {
    if (amend.present)
      present[IdOfLine(amend.line)] = &amend.line;
    else
      present.erase(IdOfLine(amend.line));
  }
  // The objects that come back, read before anything changes.
  ToolPathList back;
  std::shared_ptr<WBPage> self = Self();
  for (const std::string& id : onTop) {
    auto line = present.find(id);
    if (line == present.end())
      continue;
    ToolPathPtr object = ReadToolPathLine(*line->second, self);
    if (!object)
      return false;
    object->asItsLine = true;
    auto known = ids.find(object->id);
    if (known != ids.end())
      object->syncKey = known->second;
    back.push_back(std::move(object));
  }
  std::unordered_set<std::string> named;
  for (const ToolPathSerialize::Amend& amend : amends)
    named.insert(IdOfLine(amend.line));
  SkRect changed = SkRect::MakeEmpty();
  bool whole = false;
  auto grow = [&changed, &whole](const ToolPath& object) {
    const SkRect box = DrawnBounds(object);
    if (box.isFinite())
      changed.join(box);
    else
      whole = true;
  };
  _paintedWhole.valid = false;
  std::erase_if(_toolPaths, [&](const ToolPathPtr& object) {
    if (!named.count(object->id))
      return false;
    grow(*object);
    _journalIds.erase(object->id);
    return true;
  });
  for (ToolPathPtr& object : back) {
    grow(*object);
    AddToolPath(std::move(object), false, true);
  }
  _toolBGImage.reset();
  // A change over much of the page is painted whole, in bands.
  const float page = static_cast<float>(_bitmap.width()) * _bitmap.height();
  if (!whole &&
      (changed.isEmpty() ||
       (changed.width() * changed.height() < page / 4 && RepaintArea(changed))))
    return true;
  RepaintAll(true);
  return true;
}

ToolPathList WBPage::ReadRecordLines(const std::vector<std::string>& lines) {
  ToolPathListBuilder read(Self());
  read.AddLines(lines);
  ToolPathList objects = read.Take();
  for (ToolPathPtr& object : objects)
    object->asItsLine = true;
  return objects;
}

ToolPathList WBPage::TakenBack(
    RecordInfo& clear,
    const std::vector<const std::string*>& restored) {
  std::shared_ptr<ToolPathList> taken = std::move(clear.taken);
  if (taken && TakenAsInForce(*taken, restored))
    return std::move(*taken);
  std::vector<std::string> lines;
  lines.reserve(restored.size());
  for (const std::string* line : restored)
    lines.push_back(*line);
  return ReadRecordLines(lines);
}

bool WBPage::TakenAsInForce(ToolPathList& taken,
                            const std::vector<const std::string*>& restored) {
  // Each object's line in force. Mostly the lines add the objects one
  // each, in list order (a list never holds two objects of one id);
  // otherwise an id is in force when its lines do not cancel in pairs, as
  // the reader has it.
  std::vector<const std::string*> lineOf;
  lineOf.reserve(taken.size());
  for (size_t k = 0; k < restored.size() && restored.size() == taken.size();
       ++k) {
    const std::string& line = *restored[k];
    const std::string_view id = IdViewOfLine(line);
    const size_t action = id.data() - line.data() + id.size() + 1;
    if (id.empty() || id != taken[k]->id || line.compare(action, 2, "1,") != 0)
      break;
    lineOf.push_back(&line);
  }
  if (lineOf.size() != taken.size()) {
    lineOf.clear();
    std::unordered_map<std::string_view, const std::string*> inForce;
    inForce.reserve(restored.size());
    for (const std::string* line : restored) {
      const std::string_view id = IdViewOfLine(*line);
      if (id.empty())
        continue;
      auto [it, added] = inForce.try_emplace(id, line);
      if (!added)
        inForce.erase(it);
    }
    if (inForce.size() != taken.size())
      return false;
    for (const ToolPathPtr& object : taken) {
      auto line = inForce.find(object->id);
      if (line == inForce.end())
        return false;
      lineOf.push_back(line->second);
      inForce.erase(line);
    }
  }
  // One changed since it was read, or drawn here, is read from its line,
  // as the peers and a rebuild get it.
  std::shared_ptr<WBPage> self = Self();
  for (size_t k = 0; k < taken.size(); ++k) {
    ToolPathPtr& object = taken[k];
    if (!object->asItsLine) {
      object = ReadToolPathLine(*lineOf[k], self);
      if (!object)
        return false;
      object->asItsLine = true;
    }
    // What no line holds starts as a read object's.
    object->syncKey.clear();
    object->givenId.clear();
    object->relayed = false;
    object->positionStamp.clear();
    object->selected = false;
    object->widthScale = 1.0f;
  }
  return true;
}

void WBPage::RepaintRecordList(std::map<std::string, std::string> idToSyncKey,
                               const std::vector<std::string>& onTop,
                               ToolPathList* read) {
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
  ToolPathList objects;
  if (read) {
    objects = std::move(*read);
  } else {
    std::vector<std::string> lines = r->base;
    for (int32_t k = 0; k <= r->recordListIndex; ++k)
      lines.push_back(r->records[k].line);
    objects = ReadRecordLines(lines);
  }
  // As the journal has them: what the undo brought back is appended.
  for (const std::string& id : onTop) {
    auto it = std::find_if(objects.begin(), objects.end(),
                           [&id](const ToolPathPtr& o) { return o->id == id; });
    if (it == objects.end())
      continue;
    ToolPathPtr object = std::move(*it);
    objects.erase(it);
    objects.push_back(std::move(object));
  }
  WB_LOG("2");
  if (objects.empty()) {
    _toolBGImage.reset();
    RepaintAll(true);
    return;
  }
  WB_LOG("3");
  _toolPaths.reserve(objects.size());
  _journalIds.reserve(objects.size());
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
