// Objects entering and leaving the page: ids, journal lines, undo records,
// the text merge with its sync calls, removals, the move tool's hand-over,
// clearing and the courseware steps.
#include <algorithm>
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager.h"

namespace {

bool IsEmptyText(const ToolPath& object) {
  return object.type == PATH_TEXT && object.textLines.size() == 1 &&
         object.textLines[0].empty();
}

SkPoint FirstPoint(const SkPath& path) {
  return path.countPoints() > 0 ? path.getPoint(0) : SkPoint::Make(0, 0);
}

// The incoming object and the listed one share one sync key.
void SyncExchange(ToolPath& incoming, ToolPath& listed) {
  if (!incoming.syncKey.empty()) {
    listed.syncKey = incoming.syncKey;
  } else {
    incoming.syncKey = listed.syncKey;
    incoming.anchorX = listed.anchorX;
    incoming.anchorY = listed.anchorY;
  }
}

}  // namespace

ToolPathPtr CopyOfToolPath(const ToolPath& record) {
  return std::make_unique<ToolPath>(&record);
}

bool WBPage::Refused(const ToolPath& record) {
  // Ids are fields of comma-separated lines; given ids come from peers.
  if (record.id.find_first_of(",\r\n") == std::string::npos)
    return false;
  WB_LOG("%d, refused an object id holding a separator", InstanceNumber());
  return true;
}

std::string WBPage::NewToolId() {
  std::string id;
  do {
    ++_toolId;
    id = _idPrefix + std::to_string(_toolId);
  } while (ListsId(id));
  return id;
}

bool WBPage::ListsId(const std::string& id) const {
  return std::any_of(
      _toolPaths.begin(), _toolPaths.end(),
      [&id](const ToolPathPtr& listed) { return listed->id == id; });
}

void WBPage::JournalDeletions(ToolPathList gone) {
  if (gone.empty())
    return;
  PageRecord* records = GetPageRecord(_ppt_index);
  const bool wasNew = records->newGroup;
  if (wasNew) {
    ++records->groupCounter;
    records->newGroup = false;
  }
  for (ToolPathPtr& record : gone)
    DeleteToolPath(std::move(record));
  records->newGroup = wasNew;
}

std::string WBPage::JournalCopy(const ToolPath& record) {
  _journalIds.insert(record.id);
  std::string line = LineOfToolPath(record);
  // A peer's object reaches every board of the page, and a second adding
  // line would cancel the first: judged against the journal on disk. A
  // relayed one this page never held that the journal names already, even
  // removed since, is the same relay arriving late; one it held and lost
  // (the peer removed it, or this board did) is the peer adding it again.
  // Ids of this board's own are new and appended as they are.
  if (!record.givenId.empty() && record.id == record.givenId)
    ToolPathSerialize::Instance()->AmendToolPathFile(
        Self(), {{line, /*present=*/true,
                  /*unseen=*/record.relayed && !_heldIds.count(record.id)}});
  else
    ToolPathSerialize::Instance()->SerializeLine(Self(), line);
  return line;
}

void WBPage::DropObjects() {
  _paintedWhole.valid = false;
  _toolPaths.clear();
  _journalIds.clear();
  _emptiedText.reset();
}

void WBPage::AddToolPath(ToolPathPtr record, bool fromJournal, bool replay) {
  if (!record)
    return;
  // A merged text changes a listed object in place.
  _paintedWhole.valid = false;
  const bool emptyText = IsEmptyText(*record);
  const bool isText = record->type == PATH_TEXT;
  bool journalled = true;
  std::string journalLine;
  // Set when a committed text replaces its listed, journalled self: the
  // deletion and the new line form one group.
  PageRecord* joined = nullptr;
  bool joinedWasNew = false;
  if (!fromJournal && record->finished) {
    if (!replay) {
      ToolPath* earlier = nullptr;
      if (isText) {
        for (const ToolPathPtr& listed : _toolPaths) {
          if (!listed->positionStamp.empty() &&
              listed->positionStamp == record->positionStamp) {
            record->id = listed->id;
            SyncExchange(*record, *listed);
            earlier = listed.get();
          }
        }
        if (record->id.empty())
          record->id = record->givenId.empty() ? NewToolId() : record->givenId;
      } else {
        std::string generated = NewToolId();
        record->id = record->givenId.empty() ? generated : record->givenId;
        if (!record->givenId.empty() && ListsId(record->id)) {
          // Both adding lines would cancel in the journal: the page would
          // lose the listed object at its next rebuild.
          WB_LOG("%d, refused a second object of id %s: already listed",
                 InstanceNumber(), record->id.c_str());
          return;
        }
      }
      record->action = 1;
      if (Refused(*record))
        return;
      // A second adding line of one id would cancel the first when the
      // journal or the records are read back: the journalled states of a
      // committed text give way to it (an emptied one is deleted), in one
      // group with its new line.
      ToolPathList gone;
      if (earlier && !emptyText && _journalIds.count(earlier->id))
        gone.push_back(CopyOfToolPath(*earlier));
      if (isText && _emptiedText &&
          _emptiedText->positionStamp == record->positionStamp) {
        if (_journalIds.count(_emptiedText->id))
          gone.push_back(std::move(_emptiedText));
        _emptiedText.reset();
      }
      if (!gone.empty()) {
        joined = GetPageRecord(_ppt_index);
        joinedWasNew = joined->newGroup;
        if (joinedWasNew) {
          ++joined->groupCounter;
          joined->newGroup = false;
        }
        for (ToolPathPtr& record : gone)
          DeleteToolPath(std::move(record));
      }
    }
    if (record->id.empty() || emptyText)
      journalled = false;
    else if (replay)
      _journalIds.insert(record->id);  // the undo amended the journal
    else
      journalLine = JournalCopy(*record);
  }
  if (!replay && journalled && record->finished) {
    if (!record->recordLine.empty())
      AddToRecordList(std::exchange(record->recordLine, std::string()));
    else if (!journalLine.empty())
      AddToRecordList(std::move(journalLine));
    else
      AddToRecordList(LineOfToolPath(*record));
  }
  if (joined)
    joined->newGroup = joinedWasNew;
  if (!fromJournal) {
    if (isText && !_toolPaths.empty() && !MergeText(record, emptyText))
      return;
    if (isText) {
      if (!record->finished && !replay) {
        record->id = record->givenId.empty() ? NewToolId() : record->givenId;
        record->action = 1;
        if (Refused(*record))
          return;
      }
      if (!record->syncKey.empty()) {
        DataToolManager::Instance()->UpdateTextToolContent(
            this, record->syncKey, record->textLines, _pageSyncTag);
      } else {
        SkPoint at = FirstPoint(record->path);
        record->anchorX = at.fX;
        record->anchorY = at.fY;
        record->syncKey = DataToolManager::Instance()->AddTextToolContent(
            at, record->font.getSize(), record->paint.getColor(),
            record->textLines, this);
      }
    }
  }
  if (record->id.empty() || emptyText || Refused(*record))
    return;
  if (fromJournal)
    _journalIds.insert(record->id);
  _heldIds.insert(record->id);
  _toolPaths.push_back(std::move(record));
}

bool WBPage::MergeText(ToolPathPtr& record, bool emptyText) {
  DataToolManager* sync = DataToolManager::Instance();
  const int32_t index = _textEditIndex;
  if (index >= 0) {
    // The index is a position: objects leaving before it while the box is
    // open move another object there. Only the box's own text counts.
    ToolPath* open = static_cast<size_t>(index) < _toolPaths.size()
                         ? _toolPaths[index].get()
                         : nullptr;
    if (open && open->type == PATH_TEXT && !record->positionStamp.empty() &&
        open->positionStamp == record->positionStamp) {
      if (!emptyText) {
        open->textLines = record->textLines;
        open->asItsLine = false;
        SyncExchange(*record, *open);
        if (!record->syncKey.empty() && !record->finished) {
          sync->UpdateTextToolContent(this, record->syncKey, record->textLines,
                                      _pageSyncTag);
        }
        return false;
      }
      std::string key =
          record->syncKey.empty() ? open->syncKey : record->syncKey;
      if (!key.empty())
        sync->RemoveToolContents({key}, this, false);
      TakeEmptiedText(static_cast<size_t>(index), record->finished);
      _textEditIndex = -1;
    } else {
      WB_LOG("some error happened!");
    }
  }
  for (size_t i = 0; i < _toolPaths.size(); ++i) {
    ToolPath& listed = *_toolPaths[i];
    if (listed.type != PATH_TEXT)
      continue;
    WB_LOG("insert mouse stamp: %s; find mouse stamp: %s",
           record->positionStamp.c_str(), listed.positionStamp.c_str());
    if (listed.positionStamp.empty() ||
        listed.positionStamp != record->positionStamp)
      continue;
    if (emptyText) {
      // Emptied without an open index: the text goes as above.
      std::string key =
          record->syncKey.empty() ? listed.syncKey : record->syncKey;
      if (!key.empty())
        sync->RemoveToolContents({key}, this, false);
      TakeEmptiedText(i, record->finished);
      _textEditIndex = -1;
      return true;
    }
    _textEditIndex = static_cast<int32_t>(i);
    listed.textLines = record->textLines;
    listed.asItsLine = false;
    SyncExchange(*record, listed);
    if (!record->syncKey.empty()) {
      sync->UpdateTextToolContent(this, record->syncKey, record->textLines,
                                  _pageSyncTag);
    } else {
      // The key belongs to the text that stays listed.
      SkPoint at = FirstPoint(record->path);
      listed.anchorX = at.fX;
      listed.anchorY = at.fY;
      listed.syncKey = sync->AddTextToolContent(at, record->font.getSize(),
                                                record->paint.getColor(),
                                                listed.textLines, this);
    }
    return false;
  }
  return true;
}

void WBPage::TakeEmptiedText(size_t index, bool finished) {
  _paintedWhole.valid = false;
  ToolPathPtr text = std::move(_toolPaths[index]);
  _toolPaths.erase(_toolPaths.begin() + index);
  if (!_journalIds.count(text->id))
    return;
  // Its journal line would bring it back at the next rebuild.
  if (finished) {
    ToolPathList gone;
    gone.push_back(std::move(text));
    JournalDeletions(std::move(gone));
  } else {
    _emptiedText = std::move(text);
  }
}

void WBPage::AddToolPath(SkPaint paint,
                         SkPath path,
                         std::vector<float> widths,
                         int mode,
                         std::string givenId,
                         bool,
                         bool,
                         bool syncFlag,
                         std::string syncText,
                         float widthScale,
                         float secondScale,
                         int highlighter) {
  auto record = std::make_unique<ToolPath>(
      highlighter != 0 ? PATH_HIGHLIGHTER : PATH_BRUSH, paint);
  record->path = std::move(path);
  record->bounds = record->path.getBounds();
  record->widths = std::move(widths);
  record->brushMode = mode;
  record->givenId = std::move(givenId);
  record->relayed = true;
  SkPoint first = FirstPoint(record->path);
  record->anchorX = first.fX;
  record->anchorY = first.fY;
  // The manager knows highlighter strokes as plain strokes.
  record->syncKey = DataToolManager::Instance()->AddBrushToolContent(
      PATH_BRUSH, record->path, record->widths, paint.getColor(), this,
      syncFlag, syncText, widthScale, secondScale);
  record->widthScale = widthScale;
  AddToolPath(std::move(record), false, false);
}

void WBPage::DeleteToolPath(ToolPathPtr record) {
  _paintedWhole.valid = false;
  if (!record)
    return;
  record->action = 2;
  std::string line = LineOfToolPath(*record);
  AddToRecordList(line);
  _journalIds.erase(record->id);
  // Another board may have removed it already, or cleared the page: a
  // second deletion line would bring it back.
  ToolPathSerialize::Instance()->AmendToolPathFile(
      Self(), {{std::move(line), /*present=*/false}});
}

void WBPage::RemoveAt(size_t index) {
  _paintedWhole.valid = false;
  ToolPathPtr record = std::move(_toolPaths[index]);
  _toolPaths.erase(_toolPaths.begin() + index);
  DeleteToolPath(std::move(record));
}

bool WBPage::DeleteToolPathPublic(int index,
                                  std::string& syncKey,
                                  SkPoint& anchor) {
  if (index < 0 || static_cast<size_t>(index) >= _toolPaths.size())
    return false;
  const ToolPath& record = *_toolPaths[index];
  syncKey = record.syncKey;
  anchor = SkPoint::Make(record.anchorX, record.anchorY);
  RemoveAt(static_cast<size_t>(index));
  return true;
}

ToolPathPtr WBPage::AddMoveToolBGImage(size_t index) {
  _paintedWhole.valid = false;
  PageRecord* records = GetPageRecord(_ppt_index);
  records->newGroup = true;
  ToolPathPtr copy;
  if (index < _toolPaths.size()) {
    copy = CopyOfToolPath(*_toolPaths[index]);
    RemoveAt(index);
  } else {
    WB_LOG("cannot find tool path");
  }
  _toolBGImage.reset();
  RepaintAll(true);
  AddToolBGImage();
  // The object's return through AddToolPath joins its deletion's group.
  records->newGroup = false;
  return copy;
}

ToolPathList WBPage::AddMoveToolBGImage(const std::vector<size_t>& indexes) {
  _paintedWhole.valid = false;
  StartJoinedGroup();
  ToolPathList copies;
  ToolPathList kept;
  for (size_t i = 0; i < _toolPaths.size(); ++i) {
    if (std::find(indexes.begin(), indexes.end(), i) == indexes.end()) {
      kept.push_back(std::move(_toolPaths[i]));
      continue;
    }
    copies.push_back(CopyOfToolPath(*_toolPaths[i]));
    DeleteToolPath(std::move(_toolPaths[i]));
  }
  _toolPaths = std::move(kept);
  _toolBGImage.reset();
  RepaintAll(true);
  AddToolBGImage();
  return copies;
}

void WBPage::Clear() {
  _paintedWhole.valid = false;
  if (_currentTool)
    _currentTool->SaveState(this);
  std::vector<std::string> keys;
  for (const ToolPathPtr& record : _toolPaths)
    keys.push_back(record->syncKey);
  DataToolManager::Instance()->RemoveToolContents(keys, this, false);
  // Kept for the clear's undo, which puts them back without reading their
  // lines; only the newest clear of the step keeps its objects.
  auto taken = std::make_shared<ToolPathList>(std::move(_toolPaths));
  DropObjects();
  if (_currentTool)
    _currentTool->Reset();
  _toolBGImage.reset();
  DrawBackground();
  // A clear is the page's for every board: a marker, not a truncation
  // that could cut another board's line; its undo puts back what it took.
  auto cleared = std::make_shared<std::vector<std::string>>();
  ToolPathSerialize::Instance()->ClearToolPathFileForAll(Self(), cleared);
  PageRecord* records = GetPageRecord(_ppt_index);
  for (RecordInfo& earlier : records->records)
    earlier.taken.reset();
  records->newGroup = true;
  AddToRecordList(kClearLine);
  records->records.back().cleared = std::move(cleared);
  records->records.back().taken = std::move(taken);
}

void WBPage::SwitchToolPaths(int step, bool h5) {
  _paintedWhole.valid = false;
  WB_LOG("%s", "");
  _ppt_index = step;
  if (_currentTool) {
    _currentTool->SaveState(this);
    _currentTool->Reset();
  }
  DropObjects();
  ToolPathSerialize* journal = ToolPathSerialize::Instance();
  std::shared_ptr<WBPage> self = Self();
  journal->CloseToolPathFile(self);
  std::string path = journal->GetToolPathFileName(
      _classId, h5 ? "h5ppt" : "ppt", _docId, step);
  // The journal's tasks took the path they write when they were queued.
  _journalPath = path;
  journal->RestorePage(self, false);
  journal->OpenToolPathFile(self);
  PageRecord* records = GetPageRecord(step);
  if (!records->baseTaken && records->records.empty()) {
    // Restored objects have no records: they are the step's base, which
    // every replay starts from.
    for (const ToolPathPtr& record : _toolPaths) {
      records->base.push_back(LineOfToolPath(*record));
    }
  }
  records->baseTaken = true;
  if (_instance && _instance->DataChannelOpen()) {
    std::map<std::string, std::string> ids;
    DataToolManager::Instance()->RestoreCommonToolContents(self, ids, true);
    SetDataToolIdMap(ids);
  }
}

void WBPage::ClearH5DocToolPaths() {
  _paintedWhole.valid = false;
  WB_LOG("%s", "");
  if (_currentTool) {
    _currentTool->SaveState(this);
    _currentTool->Reset();
  }
  DropObjects();
  ToolPathSerialize::Instance()->CloseToolPathFile(Self());
  ToolPathSerialize::Instance()->ClearDocToolFiles(_classId, "h5ppt");
}

void WBPage::SetDataToolIdMap(const std::map<std::string, std::string>& map) {
  for (const ToolPathPtr& record : _toolPaths) {
    auto found = map.find(record->id);
    if (found != map.end())
      record->syncKey = found->second;
  }
}
