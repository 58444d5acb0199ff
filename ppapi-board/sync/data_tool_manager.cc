// The sync manager's set-up, the table of object identities and the record
// queue; the records themselves are made in data_tool_manager_pages.cc and
// data_tool_manager_objects.cc and written out in data_tool_manager_json.cc.
#include "ppapi-board/sync/data_tool_manager.h"

#include <utility>

#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager_internal.h"
#include "ppapi-board/sync/sync_json.h"

using sync_json::Truncated;
using sync_json::TruncatedInt;

namespace {

// Cutting this many characters from ".room.paint.7.2.property_1.5" leaves "7.2.property_1.5", the
// form in which KeyPair finds the property id at index 2 and the object id at index 3.
constexpr size_t kPrefixLength = 12;  // ".room.paint."

}  // namespace

DataToolManager::DataToolManager() = default;

DataToolManager::~DataToolManager() {
  docs_.clear();
  properties_.clear();
  {
    // The inner block releases the queue lock before the table lock is taken, so the two are not
    // held together.
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.clear();
  }
  std::lock_guard<std::mutex> hold(table_lock_);
  table_.clear();
}

// Set-up.

void DataToolManager::SetClassId(const std::string& class_id) {
  // An empty or repeated id changes nothing, so the document list survives it. A new id drops the
  // list.
  if (class_id.empty() || class_id == class_id_)
    return;
  class_id_ = class_id;
  ClearAllContents();
}

void DataToolManager::SetWbInstance(SyncBoard* instance) {
  DTM_LOG("%s", "");
  served_.Set(instance);
}

void DataToolManager::EmptyInstance(SyncBoard* instance) {
  DTM_LOG("%s", "");
  served_.Forget(instance, [&] {
    ForgetLockedPushBoard(instance);
    // Just the pair document 0, page 1 is given up here; another tracked page stays in force for
    // the next board. After the reset to -1, IsSamePath accepts whatever page it is given.
    if (tracked_doc_ == 0 && tracked_page_ == 1)
      tracked_doc_ = tracked_page_ = -1;
    mouse_add_pending_ = true;
  });
}

void DataToolManager::SetCdnHostName(
    const std::vector<std::string>& host_names) {
  // An empty list keeps the hosts set before.
  if (!host_names.empty())
    cdn_hosts_ = host_names;
}

void DataToolManager::ClearAllContents() {
  DTM_LOG("%s", "");
  // Just the document list goes. Queued records, the object table, properties and both counters
  // stay, so object ids already handed out can still be looked up.
  docs_.clear();
}
std::string DataToolManager::GetPaintPathByToolId(
    const std::string& object_id) {
  ToolConfig config;
  return FindConfig(object_id, config) ? config.paintPath : std::string();
}

std::string DataToolManager::GetPropertyIdByToolId(
    const std::string& object_id) {
  ToolConfig config;
  return FindConfig(object_id, config) ? config.propertyId : std::string();
}
// Internals.

DataToolManager::BoardFacts DataToolManager::ReadBoard(bool for_pass) {
  BoardFacts facts;
  // Held across all the calls on the board, so that EmptyInstance cannot let the board go halfway
  // through. The caller gets copies and needs no lock to use them.
  std::lock_guard<std::mutex> hold(served_.lock);
  if (!served_.board)
    return facts;
  facts.present = true;
  facts.open = served_.board->DataChannelOpen();
  facts.factor = served_.board->DataChannelFactor();
  facts.scale = served_.board->ScaleFactor();
  // Without `for_pass` the cursor, tool type and canvas keep their defaults: (0, 0), 0 and -1 by
  // -1. An operation must not take these for the board's real values.
  if (for_pass) {
    facts.cursor = served_.board->CursorPoint();
    facts.toolType = served_.board->CurrentToolType();
    facts.canvas = served_.board->GetCurPageCanvasSize();
  }
  return facts;
}

bool DataToolManager::Tracked(SyncPage* page, BoardFacts& board) {
  // `board` is filled in even when the answer is false. A null page is refused by IsSamePath.
  board = ReadBoard(false);
  return board.open && IsSamePath(page);
}

std::unique_ptr<ToolContent> DataToolManager::NewObjectRecord(
    SyncPage* page,
    int32_t path_type,
    SkColor color,
    float line_width,
    bool dash,
    const std::string& paint_path,
    float width_rate,
    float height_rate,
    bool announce) {
  // The identity enters the table here, but the record is merely handed back: the caller has to
  // queue it. `page` must not be null.
  std::string id = AddToolConfig(page, path_type, color, line_width, dash,
                                 paint_path, width_rate, height_rate, announce);
  return NewRecord("Add", id, page->GetSyncId(false));
}

void DataToolManager::PushPoints(ToolContent& record,
                                 const std::vector<SkPoint>& points,
                                 float scale,
                                 bool truncate) {
  for (SkPoint point : points) {
    // With scale 2 the point (30, 20) becomes 15 and 10. One value goes to each list per point, so
    // equal indexes in `xs` and `ys` belong together.
    float x = point.fX / scale;
    float y = point.fY / scale;
    record.xs.push_back(truncate ? Truncated(x) : x);
    record.ys.push_back(truncate ? Truncated(y) : y);
  }
}

bool DataToolManager::Open() {
  return ReadBoard(false).open;
}

bool DataToolManager::IsSamePath(SyncPage* page) {
  if (!page || !ReadBoard(false).present)
    return false;
  // A -1 in either field means no particular page is tracked, and each page then matches as long
  // as a board is set.
  if (tracked_doc_ == -1 || tracked_page_ == -1)
    return true;
  return page->DocId() == tracked_doc_ && page->PageNo() == tracked_page_;
}

std::string DataToolManager::GetToolContentId(bool increment) {
  if (increment) {
    // Counting in unsigned avoids signed overflow: 2147483647 is followed by -2147483648. Without
    // `increment` the answer is the id made last.
    object_counter_ =
        static_cast<int32_t>(static_cast<uint32_t>(object_counter_) + 1);
  }
  return std::to_string(object_counter_);
}

bool DataToolManager::GetPropertyId(const std::string& text, std::string& id) {
  // The property text itself is the key, so objects with equal text share one id. The result is
  // true when the id is new; `id` is set in both cases, and the first one is "property_1".
  auto known = properties_.find(text);
  if (known != properties_.end()) {
    id = known->second.id;
    return false;
  }
  id = "property_" + std::to_string(++property_counter_);
  properties_[text].id = id;
  return true;
}

std::string DataToolManager::AddToolConfig(SyncPage* page,
                                           int32_t path_type,
                                           SkColor color,
                                           float line_width,
                                           bool dash,
                                           const std::string& paint_path,
                                           float width_rate,
                                           float height_rate,
                                           bool announce) {
  SkISize canvas = page->CanvasSize();
  int32_t doc = page->DocId();
  int32_t no = page->PageNo();
  std::string id = GetToolContentId(true);
  auto config = std::make_unique<ToolConfig>();
  bool smooth = path_type == PATH_BRUSH;
  // Brush strokes are written with width 1 whatever their real width, so strokes of one colour on
  // the same canvas size share a property.
  int32_t width = smooth ? 1 : TruncatedInt(line_width);
  config->kind = GetToolContentType(path_type);
  config->dash = dash;
  config->propertyJson =
      GetPropertyJsonStr(width, canvas.width(), canvas.height(), smooth, color);
  GetPropertyId(config->propertyJson, config->propertyId);
  // A property goes out with the first queued object that uses it, which
  // need not be the one that made it.
  Property& property = properties_[config->propertyJson];
  // Must be read before the flag is set below. If a kept-out object makes property_1, the next
  // announced object with the same text gets true here, and the one after it false.
  config->newProperty = announce && !property.announced;
  if (announce)
    property.announced = true;
  // Object 5 with property_1 on page 2 of document 7 gets ".room.paint.7.2.property_1.5".
  config->path =
      sync_json::PagePath(doc, no) + "." + config->propertyId + "." + id;
  config->widthRate = width_rate;
  config->heightRate = height_rate;
  // A paint path given by the caller is kept as it is, even where it differs from the new sync
  // path.
  if (!paint_path.empty()) {
    config->paintPath = paint_path;
  } else {
    config->paintPath = config->path.substr(kPrefixLength);
    DTM_LOG("paintPath=%s", config->paintPath.c_str());
  }
  // Taken once the entry is complete, so no other thread can find it half filled.
  std::lock_guard<std::mutex> hold(table_lock_);
  table_[id] = std::move(config);
  return id;
}

std::unique_ptr<ToolContent> DataToolManager::NewRecord(
    const char* action,
    const std::string& object_id,
    int32_t sync_id) {
  auto record = std::make_unique<ToolContent>();
  record->action = action;
  record->objectId = object_id;
  record->syncId = sync_id;
  return record;
}

std::string DataToolManager::Queue(std::unique_ptr<ToolContent> record) {
  // Copied first, because `record` is empty once it has been moved into the queue.
  std::string id = record->objectId;
  bool first_overflow = false;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    // At the limit the oldest record makes room for the new one, so the queue stays at 100000. The
    // flag keeps a long overflow from logging once per record.
    if (queue_.size() >= kMaxQueuedRecords) {
      queue_.pop_front();
      first_overflow = !overflowed_;
      overflowed_ = true;
    }
    queue_.push_back(std::move(record));
  }
  // Logged after the queue lock is released, so a slow log does not hold up the thread that drains
  // the queue.
  if (first_overflow)
    DTM_LOG("queue over %zu records, the oldest go", kMaxQueuedRecords);
  return id;
}

std::pair<std::string, std::string> DataToolManager::KeyPair(
    const std::string& object_id,
    const std::string& property_id,
    const std::string& paint_path) {
  std::vector<std::string> parts = StrSplit(paint_path, ".");
  // "7.2.property_1.5" gives property_1 and 5, which may differ from the ids passed in. A path
  // with fewer than four parts falls back to those ids.
  if (parts.size() >= 4)
    return {parts[2], parts[3]};
  return {property_id, object_id};
}

bool DataToolManager::FindConfig(const std::string& object_id,
                                 ToolConfig& out) {
  std::lock_guard<std::mutex> hold(table_lock_);
  auto found = table_.find(object_id);
  if (found == table_.end() || !found->second)
    return false;
  // Copied under the lock, so the caller keeps no pointer into the table. For an unknown id `out`
  // is left untouched.
  out = *found->second;
  return true;
}
