#include "ppapi-board/sync/data_tool_manager.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/sync_json.h"
#include "ppapi-board/sync/sync_log.h"
#include "ppapi-board/tools/image_tool.h"

using sync_json::Json;
using sync_json::Truncated;
using sync_json::TruncatedInt;

#define DTM_LOG(format, ...) \
  SYNC_LOG("DataToolManager", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr size_t kPrefixLength = 12;          // ".room.paint."
constexpr float kMinAngle = 0.000244140625f;  // 2^-12 degrees

const std::vector<int32_t>& Identity() {
  static const std::vector<int32_t> identity = {1000, 0, 0, 0,   1000,
                                                0,    0, 0, 1000};
  return identity;
}

std::vector<int32_t> Thousandths(const SkMatrix& m) {
  std::vector<int32_t> out;
  for (int i = 0; i < 9; ++i)
    out.push_back(TruncatedInt(m[i] * 1000));
  return out;
}

bool SamePoint(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The journal page of `page`, for the line reader and picture names.
std::shared_ptr<JournaledPage> JournalOf(SyncPage* page) {
  return page ? page->JournalPage() : nullptr;
}

}  // namespace

DataToolManager::DataToolManager() = default;

DataToolManager::~DataToolManager() {
  docs_.clear();
  properties_.clear();
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.clear();
  }
  std::lock_guard<std::mutex> hold(table_lock_);
  table_.clear();
}

// Set-up.

void DataToolManager::SetClassId(const std::string& class_id) {
  if (class_id.empty() || class_id == class_id_)
    return;
  class_id_ = class_id;
  ClearAllContents();
}

void DataToolManager::SetWbInstance(SyncBoard* instance) {
  DTM_LOG("%s", "");
  std::lock_guard<std::mutex> hold(instance_lock_);
  instance_ = instance;
}

void DataToolManager::EmptyInstance(SyncBoard* instance) {
  DTM_LOG("%s", "");
  std::lock_guard<std::mutex> hold(instance_lock_);
  if (instance_ == instance)
    instance_ = nullptr;
  ForgetLockedPushBoard(instance);
  if (tracked_doc_ == 0 && tracked_page_ == 1)
    tracked_doc_ = tracked_page_ = -1;
  mouse_add_pending_ = true;
}

void DataToolManager::SetCdnHostName(
    const std::vector<std::string>& host_names) {
  if (!host_names.empty())
    cdn_hosts_ = host_names;
}

void DataToolManager::ClearAllContents() {
  DTM_LOG("%s", "");
  docs_.clear();
}

// Documents and pages.

void DataToolManager::AddKeyFrame() {
  if (!Open())
    return;
  Queue(NewRecord("AddKeyFrame", std::string(), 0));
}

void DataToolManager::AddDocContent(int32_t doc_id,
                                    int32_t max_page,
                                    const std::string& url_prefix) {
  if (!Open())
    return;
  DTM_LOG("%s", "");
  auto record = NewRecord("AddDoc", std::string(), 0);
  record->docId = doc_id;
  record->maxPage = max_page;
  record->urlPrefix = url_prefix;
  for (const std::string& host : cdn_hosts_) {
    if (!host.empty())
      record->cdnHosts.push_back(host);
  }
  Queue(std::move(record));
  AddDocInfoVec(doc_id, max_page, url_prefix);
}

void DataToolManager::AddDocInfoVec(int32_t doc_id,
                                    int32_t max_page,
                                    const std::string& url_prefix) {
  for (DocInfo& doc : docs_) {
    if (doc.docId == doc_id) {
      doc.maxPage = max_page;
      doc.urlPrefix = url_prefix;
      return;
    }
  }
  docs_.push_back({doc_id, max_page, url_prefix});
}

void DataToolManager::AddPageContent(int32_t doc_id,
                                     int32_t page_no,
                                     SyncPage* page) {
  if (!page || !Open())
    return;
  DTM_LOG("%s", "");
  auto record = NewRecord("AddPage", std::string(), page->GetSyncId(false));
  record->docId = doc_id;
  record->pageNo = page_no;
  record->pageUrl = page->GetPageUrl();
  SkRect bg = page->BackgroundRect();
  SkRect show = page->GetShowRect();
  record->backgroundRect = {bg.fLeft, bg.fTop, bg.fRight, bg.fBottom};
  record->showRect = {show.fLeft, show.fTop, show.fRight, show.fBottom};
  Queue(std::move(record));
}

void DataToolManager::RemovePageContent(const std::string& page_path, int32_t) {
  if (!Open())
    return;
  auto record = NewRecord("RemovePage", std::string(), 0);
  record->pagePath = page_path;
  Queue(std::move(record));
}

void DataToolManager::UpdatePageShowRect(int32_t doc_id,
                                         int32_t page_no,
                                         const SkRect& show_rect,
                                         int32_t sync_id) {
  if (!Open())
    return;
  auto record = NewRecord("UpdatePageShowRect", std::string(), sync_id);
  record->docId = doc_id;
  record->pageNo = page_no;
  record->showRect = {show_rect.fLeft, show_rect.fTop, show_rect.fRight,
                      show_rect.fBottom};
  Queue(std::move(record));
}

void DataToolManager::RestoreCommonToolContents(PagePtr page,
                                                IdMap& ids,
                                                bool force) {
  DTM_LOG("%s", "");
  if (!page)
    return;
  int32_t doc = page->DocId();
  int32_t no = page->PageNo();
  if (doc == tracked_doc_ && no == tracked_page_ && !force)
    return;
  std::string old_path = tracked_doc_ == -1 || tracked_page_ == -1
                             ? sync_json::PagePath(0, 1)
                             : sync_json::PagePath(tracked_doc_, tracked_page_);
  tracked_doc_ = doc;
  tracked_page_ = no;
  RemovePageContent(old_path, 0);
  RestorePage(page, ids);
}

void DataToolManager::ResetAllContents(IdMap& ids, PagePtr page) {
  DTM_LOG("%s", "");
  if (docs_.empty() || !page)
    return;
  // AddDocContent records each document again in the list it walks.
  std::vector<DocInfo> docs = docs_;
  for (const DocInfo& doc : docs)
    AddDocContent(doc.docId, doc.maxPage, doc.urlPrefix);
  tracked_doc_ = page->DocId();
  tracked_page_ = page->PageNo();
  RemovePageContent(sync_json::PagePath(tracked_doc_, tracked_page_), 0);
  RestorePage(page, ids);
  mouse_add_pending_ = true;
}

// The part a page switch and a login snapshot share: the page announced
// anew, under new property ids, with every object of its journal.
void DataToolManager::RestorePage(const PagePtr& page, IdMap& ids) {
  properties_.clear();
  AddPageContent(page->DocId(), page->PageNo(), page.get());
  AddKeyFrame();
  if (!Open())
    return;
  std::vector<std::string> lines;
  ToolPathSerialize::Instance()->GetPageToolStrings(page->JournalPage(), lines);
  HandleToolContents(lines, ids, page);
}

void DataToolManager::HandleToolContents(const std::vector<std::string>& lines,
                                         IdMap& ids,
                                         const PagePtr& page) {
  if (!Open())
    return;
  ToolPathList objects;
  std::shared_ptr<JournaledPage> journal = JournalOf(page.get());
  for (const std::string& line : lines) {
    if (!line.empty())
      GetToolPathFromString(line, objects, journal);
  }
  for (const ToolPathPtr& object : objects)
    ids[object->id] = HandleToolContentsAdd(*object, page);
}

std::string DataToolManager::HandleToolContentsAdd(const ToolPath& object,
                                                   const PagePtr& page) {
  SyncPage* p = page.get();
  SkColor color = object.paint.getColor();
  float width = object.paint.getStrokeWidth();
  bool solid = object.lineStyle == 0;
  std::vector<SkPoint> points = GetPoints(object.path);
  const SkRect& box = object.bounds;
  switch (object.type) {
    case PATH_BRUSH:
    case PATH_HIGHLIGHTER:
    case PATH_SHAPE_BRUSH:
      return AddBrushToolContent(object.type, object.path, object.widths, color,
                                 p, false, std::string(), 1, 1);
    case PATH_TEXT:
      return AddTextToolContent(points.empty() ? SkPoint{0, 0} : points[0],
                                object.font.getSize(), color, object.textLines,
                                p);
    case PATH_OVAL:
      return AddOvalToolContent(box, object.rotateAngle, {0, 0}, width, color,
                                p, solid);
    case PATH_IMAGE:
      return AddImageToolContent(
          ImageTool::GetImageName(JournalOf(p), object.imageNumber),
          {box.fLeft, box.fTop}, {box.fRight, box.fBottom}, p);
    case PATH_RECT:
    case PATH_TRIANGLE:
      return AddPointsToolContent(
          object.type,
          GetToolContentPoints(object.type, width, {box.fLeft, box.fTop},
                               {box.fRight, box.fBottom}),
          width, color, p, solid);
    case PATH_ARROW:
    case PATH_LINE:
      return AddPointsToolContent(object.type, points, width, color, p, solid);
    default:
      return AddPointsToolContent(object.type, {}, width, color, p, solid);
  }
}

// Drawn objects.

std::string DataToolManager::AddTextToolContent(
    SkPoint point,
    float font_size,
    SkColor color,
    const std::vector<std::string>& lines,
    SyncPage* page) {
  BoardFacts board;
  if (!Tracked(page, board) || (lines.size() == 1 && lines[0].empty()))
    return std::string();
  auto record = NewObjectRecord(page, PATH_TEXT, color, font_size, false);
  PushPoints(*record, {point}, board.scale, true);
  record->text = GetTextToolString(lines);
  record->matrix = Identity();
  return Queue(std::move(record));
}

std::string DataToolManager::AddPointsToolContent(
    int32_t path_type,
    const std::vector<SkPoint>& points,
    float width,
    SkColor color,
    SyncPage* page,
    bool solid) {
  BoardFacts board;
  if (!Tracked(page, board))
    return std::string();
  auto record = NewObjectRecord(page, path_type, color, width, !solid);
  PushPoints(*record, points, board.scale, true);
  return Queue(std::move(record));
}

std::string DataToolManager::AddOvalToolContent(const SkRect& rect,
                                                float angle,
                                                SkPoint,
                                                float width,
                                                SkColor color,
                                                SyncPage* page,
                                                bool solid) {
  BoardFacts board;
  if (!Tracked(page, board))
    return std::string();
  auto record = NewObjectRecord(page, PATH_OVAL, color, width, !solid);
  // Left and right in xs, top and bottom in ys.
  PushPoints(*record, {{rect.fLeft, rect.fTop}, {rect.fRight, rect.fBottom}},
             board.scale, true);
  if (std::fabs(angle) > kMinAngle) {
    SkMatrix rotation;
    rotation.setRotate(angle);
    record->matrix = Thousandths(rotation);
  } else {
    record->matrix = Identity();
  }
  return Queue(std::move(record));
}

std::string DataToolManager::AddImageToolContent(const std::string& file_name,
                                                 SkPoint left_top,
                                                 SkPoint right_bottom,
                                                 SyncPage* page) {
  BoardFacts board;
  if (!Tracked(page, board))
    return std::string();
  auto record = NewObjectRecord(page, PATH_IMAGE, 0, 0, false);
  PushPoints(*record, {left_top, right_bottom}, board.scale, true);
  record->text = file_name;
  record->matrix = Identity();
  return Queue(std::move(record));
}

std::string DataToolManager::AddCommonToolContent(SkPoint point,
                                                  float width,
                                                  int32_t path_type,
                                                  SkColor color,
                                                  SyncPage* page,
                                                  bool solid,
                                                  const std::string&) {
  return AddPointsToolContent(path_type, {point}, width, color, page, solid);
}

std::string DataToolManager::AddBrushToolContent(
    int32_t path_type,
    const SkPath& path,
    const std::vector<float>& widths,
    SkColor color,
    SyncPage* page,
    bool keep_out,
    const std::string& paint_path,
    float width_rate,
    float height_rate) {
  BoardFacts board;
  if (!Tracked(page, board))
    return std::string();
  std::vector<SkPoint> points = GetPoints(path);
  if (points.size() != widths.size() || points.empty()) {
    DTM_LOG("(points.size() != widths.size() or points.size() == 0");
    return std::string();
  }
  auto record = NewObjectRecord(page, path_type, color, widths[0], false,
                                paint_path, width_rate, height_rate, !keep_out);
  if (keep_out)
    return record->objectId;
  PushPoints(*record, points, board.scale, false);
  if (path_type == PATH_BRUSH) {
    for (float width : widths)
      record->pressures.push_back(TruncatedInt(width * 100));
  }
  record->matrix = Identity();
  return Queue(std::move(record));
}

std::string DataToolManager::AppendToolContent(int32_t path_type,
                                               SkPoint point,
                                               float width,
                                               bool,
                                               SyncPage* page,
                                               const std::string& object_id) {
  BoardFacts board;
  if (!Tracked(page, board))
    return std::string();
  std::string id = object_id.empty() ? GetToolContentId(false) : object_id;
  auto record = NewRecord("Append", id, page->GetSyncId(false));
  PushPoints(*record, {point}, board.scale, true);
  if (path_type == PATH_BRUSH)
    record->pressures = {TruncatedInt(width * 100)};
  return Queue(std::move(record));
}

void DataToolManager::PushLaserToolContent(SyncPage* page,
                                           SkPoint point,
                                           const std::string& object_id,
                                           int32_t sync_id) {
  BoardFacts board;
  if (!Tracked(page, board))
    return;
  auto record = NewRecord("Push", object_id, sync_id);
  PushPoints(*record, {point}, board.scale, true);
  Queue(std::move(record));
}

void DataToolManager::RemoveLaserToolContent(SyncPage* page,
                                             const std::string& object_id,
                                             int32_t sync_id) {
  if (!Open() || !IsSamePath(page))
    return;
  Queue(NewRecord("RemoveLaser", object_id, sync_id));
}

std::string DataToolManager::QueueShape(const char* action,
                                        int32_t path_type,
                                        float width,
                                        SkPoint start,
                                        SkPoint end,
                                        int32_t sync_id,
                                        const std::string& object_id,
                                        bool identity) {
  BoardFacts board = ReadBoard(false);
  if (!board.open)
    return std::string();
  float s = board.scale;
  auto record = NewRecord(action, object_id, sync_id);
  PushPoints(
      *record,
      GetToolContentPoints(path_type, width, {start.fX / s, start.fY / s},
                           {end.fX / s, end.fY / s}),
      1, true);
  if (identity)
    record->matrix = Identity();
  return Queue(std::move(record));
}

std::string DataToolManager::UpdateCommonToolContent(
    int32_t path_type,
    float width,
    SkPoint start,
    SkPoint end,
    int32_t sync_id,
    const std::string& object_id) {
  return QueueShape("Update", path_type, width, start, end, sync_id,
                    object_id.empty() ? GetToolContentId(false) : object_id,
                    false);
}

std::string DataToolManager::AlterCommonToolContent(
    int32_t path_type,
    float width,
    SkPoint start,
    SkPoint end,
    int32_t sync_id,
    const std::string& object_id) {
  return QueueShape("Update", path_type, width, start, end, sync_id, object_id,
                    true);
}

std::string DataToolManager::UpdateTextToolContent(
    SyncPage* page,
    const std::string& object_id,
    const std::vector<std::string>& lines,
    int32_t sync_id) {
  if (!Open() || !IsSamePath(page))
    return std::string();
  auto record = NewRecord("Update", object_id, sync_id);
  record->text = GetTextToolString(lines);
  Queue(std::move(record));
  return object_id;
}

void DataToolManager::MoveToolContent(const std::vector<ToolPath*>& objects,
                                      SyncPage* page) {
  if (objects.empty() || !Open() || !IsSamePath(page))
    return;
  int32_t sync_id = page->GetSyncId(false);
  Json move;
  move["Path"] = sync_json::PagePath(page->DocId(), page->PageNo());
  move["Action"] = "Update";
  move["SyncId"] = sync_id;
  for (const ToolPath* object : objects) {
    if (!object || object->syncKey.empty())
      continue;
    ToolConfig config;
    if (!FindConfig(object->syncKey, config) || config.propertyId.empty())
      continue;
    SkPoint now{0, 0};
    if (object->type == PATH_RECT || object->type == PATH_OVAL ||
        object->type == PATH_IMAGE) {
      now = object->bounds.center();
    } else if (object->path.countPoints() > 0) {
      now = object->path.getPoint(0);
    } else {
      now = {object->anchorX, object->anchorY};
    }
    SkMatrix matrix;
    matrix.postTranslate(now.fX - object->anchorX, now.fY - object->anchorY);
    if (std::fabs(object->rotateAngle) > kMinAngle)
      matrix.postRotate(object->rotateAngle);
    if (config.widthRate != 0) {
      matrix.set(SkMatrix::kMTransX,
                 matrix[SkMatrix::kMTransX] * config.widthRate);
      matrix.set(SkMatrix::kMTransY,
                 matrix[SkMatrix::kMTransY] * config.heightRate);
    }
    auto [property, id] =
        KeyPair(object->syncKey, config.propertyId, config.paintPath);
    move["Content"][property][id]["matrix"] = Thousandths(matrix);
  }
  auto record = NewRecord("Move", std::string(), sync_id);
  record->recordText = sync_json::Dump(move);
  Queue(std::move(record));
}

void DataToolManager::RemoveToolContents(
    const std::vector<std::string>& object_ids,
    SyncPage* page,
    bool keep_out) {
  if (!Open() || !IsSamePath(page))
    return;
  int32_t sync_id = page->GetSyncId(false);
  Json remove;
  remove["Action"] = "Remove";
  remove["SyncId"] = sync_id;
  std::string last_path;
  bool known = false;
  for (const std::string& object_id : object_ids) {
    ToolConfig config;
    if (object_id.empty() || !FindConfig(object_id, config))
      continue;
    known = true;
    last_path = config.path;
    if (config.propertyId.empty())
      continue;
    auto [property, id] =
        KeyPair(object_id, config.propertyId, config.paintPath);
    remove["Content"][property][id] = nullptr;
  }
  if (!known || keep_out)
    return;
  // The object path less its property and object parts: the page path.
  std::vector<std::string> parts = StrSplit(last_path, ".");
  std::string path;
  for (size_t i = 0; i + 2 < parts.size(); ++i)
    path += (i ? "." : "") + parts[i];
  remove["Path"] = path;
  auto record = NewRecord("Remove", std::string(), sync_id);
  record->recordText = sync_json::Dump(remove);
  Queue(std::move(record));
}

void DataToolManager::UndoToolContents(const std::vector<std::string>& lines,
                                       IdMap& ids,
                                       const PagePtr& page,
                                       bool restore_all) {
  if (lines.empty())
    return;
  std::shared_ptr<JournaledPage> journal = JournalOf(page.get());
  ToolPathList objects;
  if (restore_all) {
    for (const std::string& line : lines) {
      if (line == "CLEAR")
        objects.clear();
      else
        GetToolPathFromString(line, objects, journal);
    }
    std::vector<std::string> gone;
    for (const ToolPathPtr& object : objects) {
      auto known = ids.find(object->id);
      if (known == ids.end())
        continue;
      gone.push_back(known->second);
      ids.erase(known);
    }
    RemoveToolContents(gone, page.get(), false);
    for (const ToolPathPtr& object : objects)
      ids[object->id] = HandleToolContentsAdd(*object, page);
    return;
  }
  const ToolPath* taken = nullptr;
  for (const std::string& line : lines) {
    GetToolPathFromString(line, objects, journal);
    if (objects.empty() || objects.back().get() == taken)
      return;
    const ToolPath& object = *objects.back();
    taken = &object;
    auto known = ids.find(object.id);
    if (known != ids.end()) {
      std::string sync_id = known->second;
      ids.erase(known);
      RemoveToolContents({sync_id}, page.get(), false);
    }
    if (object.action == 2)
      ids[object.id] = HandleToolContentsAdd(object, page);
  }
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

// The pusher's side.

std::string DataToolManager::GetDataJson() {
  BoardFacts board = ReadBoard(true);
  std::deque<std::unique_ptr<ToolContent>> taken;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    taken.swap(queue_);
    overflowed_ = false;
  }
  Json result;
  for (const std::unique_ptr<ToolContent>& content : taken) {
    if (!content) {
      DTM_LOG("toolContent is null");
      continue;
    }
    const ToolContent& c = *content;
    Json page_record = sync_json::PageRecord(c);
    if (!page_record.is_null()) {
      result.push_back(std::move(page_record));
      continue;
    }
    if (c.action == "Remove" || c.action == "Move") {
      Json stored;
      if (sync_json::Parse(c.recordText, stored))
        result.push_back(std::move(stored));
      continue;
    }
    ToolConfig config;
    bool found = FindConfig(c.objectId, config);
    if (c.action == "RemoveLaser") {
      if (found && !config.path.empty()) {
        Json record;
        record["Action"] = "Remove";
        record["Path"] = config.path;
        record["SyncId"] = c.syncId;
        result.push_back(std::move(record));
      }
      continue;
    }
    if (!found) {
      DTM_LOG("toolConfig is null");
      continue;
    }
    if (config.path.empty())
      continue;
    Json record;
    record["Action"] = c.action;
    record["Path"] = config.path;
    record["SyncId"] = c.syncId;
    if (c.action == "Add") {
      if (config.newProperty && config.path.find('.') != std::string::npos) {
        result.push_back(
            sync_json::PropertyRecord(config.path, config.propertyJson));
      }
      record["Content"] =
          sync_json::ObjectContent(c, config.kind, config.dash, board.factor);
    } else {
      record["Content"] = sync_json::ChangeContent(c, config.kind);
    }
    result.push_back(std::move(record));
  }
  bool cursor = GetMouseJson(result, board);
  if (taken.empty() && !cursor)
    return std::string();
  return sync_json::Dump(result);
}

bool DataToolManager::GetMouseJson(Json& records) {
  return GetMouseJson(records, ReadBoard(true));
}

bool DataToolManager::GetMouseJson(Json& records, const BoardFacts& board) {
  if (!board.present)
    return false;
  float x = board.cursor.fX / board.scale;
  float y = board.cursor.fY / board.scale;
  if (SamePoint(x, last_cursor_x_) && SamePoint(y, last_cursor_y_))
    return false;
  last_cursor_x_ = x;
  last_cursor_y_ = y;
  int32_t ix = TruncatedInt(x);
  int32_t iy = TruncatedInt(y);
  int32_t type = sync_json::MouseType(board.toolType, ix, iy);
  bool add = mouse_add_pending_.exchange(false);
  records.push_back(sync_json::CursorRecord(add, ix, iy, type, board.canvas));
  return true;
}

int32_t DataToolManager::GetMouseType(int32_t& x, int32_t& y) {
  return sync_json::MouseType(ReadBoard(true).toolType, x, y);
}

// Helpers with fixed answers.

std::string DataToolManager::GetPropertyJsonStr(int32_t line_width,
                                                int32_t show_width,
                                                int32_t show_height,
                                                bool smooth,
                                                SkColor color) {
  Json property;
  property["line_width"] = line_width;
  property["pressure_rate"] = 100;
  property["show_height"] = show_height;
  property["show_width"] = show_width;
  property["smooth"] = smooth;
  property["stroke_style"] = GetHexColorStr(color);
  return sync_json::Dump(property);
}

std::string DataToolManager::GetHexColorStr(SkColor color) {
  char text[16];
  std::snprintf(text, sizeof(text), "#ff%06x",
                static_cast<unsigned>(color & 0xffffff));
  return text;
}

int32_t DataToolManager::GetToolContentType(int32_t path_type) {
  static constexpr int32_t kKinds[] = {0, 9, 7, 10, 2, 1, 8, 3, 6, 11, 4};
  if (path_type < 0 || path_type > 10)
    return 0;
  return kKinds[path_type];
}

std::string DataToolManager::GetTextToolString(
    const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? "\\r\\n" : "") + lines[i];
  return text;
}

std::vector<SkPoint> DataToolManager::GetToolContentPoints(int32_t path_type,
                                                           float width,
                                                           SkPoint start,
                                                           SkPoint end) {
  float x0 = start.fX, y0 = start.fY, x1 = end.fX, y1 = end.fY;
  switch (path_type) {
    case PATH_ARROW: {
      SkPath path;
      path.moveTo(start);
      path.lineTo(end);
      ARROWSTRUCT head;
      head.size = width * 3;
      head.angle = 0.5f;
      path.addPath(GetArrowTrianglePath(head, start, end));
      return GetPoints(path);
    }
    case PATH_RECT:
      return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    case PATH_TRIANGLE:
      return {{(x0 + x1) / 2, y0}, {x0, y1}, {x1, y1}, {(x0 + x1) / 2, y0}};
    default:
      return {start, end};
  }
}

// Internals.

DataToolManager::BoardFacts DataToolManager::ReadBoard(bool for_pass) {
  BoardFacts facts;
  std::lock_guard<std::mutex> hold(instance_lock_);
  if (!instance_)
    return facts;
  facts.present = true;
  facts.open = instance_->DataChannelOpen();
  facts.factor = instance_->DataChannelFactor();
  facts.scale = instance_->ScaleFactor();
  if (for_pass) {
    facts.cursor = instance_->CursorPoint();
    facts.toolType = instance_->CurrentToolType();
    facts.canvas = instance_->GetCurPageCanvasSize();
  }
  return facts;
}

bool DataToolManager::Tracked(SyncPage* page, BoardFacts& board) {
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
  std::string id = AddToolConfig(page, path_type, color, line_width, dash,
                                 paint_path, width_rate, height_rate, announce);
  return NewRecord("Add", id, page->GetSyncId(false));
}

void DataToolManager::PushPoints(ToolContent& record,
                                 const std::vector<SkPoint>& points,
                                 float scale,
                                 bool truncate) {
  for (SkPoint point : points) {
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
  if (tracked_doc_ == -1 || tracked_page_ == -1)
    return true;
  return page->DocId() == tracked_doc_ && page->PageNo() == tracked_page_;
}

std::string DataToolManager::GetToolContentId(bool increment) {
  if (increment) {
    object_counter_ =
        static_cast<int32_t>(static_cast<uint32_t>(object_counter_) + 1);
  }
  return std::to_string(object_counter_);
}

bool DataToolManager::GetPropertyId(const std::string& text, std::string& id) {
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
  int32_t width = smooth ? 1 : TruncatedInt(line_width);
  config->kind = GetToolContentType(path_type);
  config->dash = dash;
  config->propertyJson =
      GetPropertyJsonStr(width, canvas.width(), canvas.height(), smooth, color);
  GetPropertyId(config->propertyJson, config->propertyId);
  // A property goes out with the first queued object that uses it, which
  // need not be the one that made it.
  Property& property = properties_[config->propertyJson];
  config->newProperty = announce && !property.announced;
  if (announce)
    property.announced = true;
  config->path =
      sync_json::PagePath(doc, no) + "." + config->propertyId + "." + id;
  config->widthRate = width_rate;
  config->heightRate = height_rate;
  if (!paint_path.empty()) {
    config->paintPath = paint_path;
  } else {
    config->paintPath = config->path.substr(kPrefixLength);
    DTM_LOG("paintPath=%s", config->paintPath.c_str());
  }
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
  std::string id = record->objectId;
  bool first_overflow = false;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    if (queue_.size() >= kMaxQueuedRecords) {
      queue_.pop_front();
      first_overflow = !overflowed_;
      overflowed_ = true;
    }
    queue_.push_back(std::move(record));
  }
  if (first_overflow)
    DTM_LOG("queue over %zu records, the oldest go", kMaxQueuedRecords);
  return id;
}

std::pair<std::string, std::string> DataToolManager::KeyPair(
    const std::string& object_id,
    const std::string& property_id,
    const std::string& paint_path) {
  std::vector<std::string> parts = StrSplit(paint_path, ".");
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
  out = *found->second;
  return true;
}
