// The sync manager's records of drawn objects: made, drawn on, changed,
// moved and removed.
#include "ppapi-board/sync/data_tool_manager.h"

#include <cmath>
#include <utility>

#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager_internal.h"
#include "ppapi-board/sync/sync_json.h"

using sync_json::Json;
using sync_json::TruncatedInt;

namespace {

// Makes the records for drawn objects and puts them on the queue that the pusher later empties.
// The Add functions funnel into QueueObject, except brush strokes, which also carry pressures and
// build their own record; Update and Alter share QueueShape. Each path first checks that the board
// is open, and those given a page also check that it is the one being followed; a refused call
// queues nothing. Moves and removals look up the objects' configs at once and store finished JSON
// text, while the other records keep the object id for the pass to resolve.
constexpr float kMinAngle = 0.000244140625f;  // 2^-12 degrees

// A 3x3 matrix, row by row, in thousandths, so 1000 stands for 1. The one static copy is shared,
// and callers that need to change it copy it first.
const std::vector<int32_t>& Identity() {
  static const std::vector<int32_t> identity = {1000, 0, 0, 0,   1000,
                                                0,    0, 0, 1000};
  return identity;
}

// Index order is Skia's row order, so the translation lands in entries 2 and 5: a shift of (2.5,
// 4) gives 2500 and 4000 there.
std::vector<int32_t> Thousandths(const SkMatrix& m) {
  std::vector<int32_t> out;
  for (int i = 0; i < 9; ++i)
    out.push_back(TruncatedInt(m[i] * 1000));
  return out;
}

}  // namespace

// Drawn objects.

std::string DataToolManager::AddTextToolContent(
    SkPoint point,
    float font_size,
    SkColor color,
    const std::vector<std::string>& lines,
    SyncPage* page) {
  // Only a single empty line counts as no text; two empty lines still make an object whose text is
  // one separator.
  if (lines.size() == 1 && lines[0].empty())
    return std::string();
  return QueueObject(page, PATH_TEXT, color, font_size, false, {point},
                     GetTextToolString(lines), Identity());
}

std::string DataToolManager::AddPointsToolContent(
    int32_t path_type,
    const std::vector<SkPoint>& points,
    float width,
    SkColor color,
    SyncPage* page,
    bool solid) {
  // The record stores dash, the opposite of solid.
  return QueueObject(page, path_type, color, width, !solid, points);
}

std::string DataToolManager::AddOvalToolContent(const SkRect& rect,
                                                float angle,
                                                SkPoint,
                                                float width,
                                                SkColor color,
                                                SyncPage* page,
                                                bool solid) {
  std::vector<int32_t> matrix = Identity();
  // Angles at or below the threshold keep the exact identity. The rotation is about the origin, as
  // the unused point parameter plays no part: 90 degrees gives 0, -1000, 0, 1000, 0, 0, 0, 0,
  // 1000.
  if (std::fabs(angle) > kMinAngle) {
    SkMatrix rotation;
    rotation.setRotate(angle);
    matrix = Thousandths(rotation);
  }
  // Left and right in xs, top and bottom in ys.
  return QueueObject(page, PATH_OVAL, color, width, !solid,
                     {{rect.fLeft, rect.fTop}, {rect.fRight, rect.fBottom}},
                     std::string(), std::move(matrix));
}

std::string DataToolManager::AddImageToolContent(const std::string& file_name,
                                                 SkPoint left_top,
                                                 SkPoint right_bottom,
                                                 SyncPage* page) {
  // The file name travels in the record's text field and the picture's box as two corner points;
  // color and line width are unused and go as 0.
  return QueueObject(page, PATH_IMAGE, 0, 0, false, {left_top, right_bottom},
                     file_name, Identity());
}

std::string DataToolManager::QueueObject(SyncPage* page,
                                         int32_t path_type,
                                         SkColor color,
                                         float line_width,
                                         bool dash,
                                         const std::vector<SkPoint>& points,
                                         const std::string& text,
                                         std::vector<int32_t> matrix) {
  BoardFacts board;
  // Tracked also fills in the board facts, so board.scale may be read only after it has succeeded.
  // The empty string tells the caller that no object was queued.
  if (!Tracked(page, board))
    return std::string();
  auto record = NewObjectRecord(page, path_type, color, line_width, dash);
  PushPoints(*record, points, board.scale, true);
  record->text = text;
  record->matrix = std::move(matrix);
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
  // Each point needs its own width, and widths[0] is read below as the line width, so an empty
  // stroke must stop here.
  if (points.size() != widths.size() || points.empty()) {
    DTM_LOG("(points.size() != widths.size() or points.size() == 0");
    return std::string();
  }
  auto record = NewObjectRecord(page, path_type, color, widths[0], false,
                                paint_path, width_rate, height_rate, !keep_out);
  // The caller still gets the id of the new record, but nothing is queued, so the peers never
  // receive this Add.
  if (keep_out)
    return record->objectId;
  PushPoints(*record, points, board.scale, false);
  // Pressures are for PATH_BRUSH alone, one per point in hundredths: a width of 1.25 becomes 125.
  // Other brush types keep just the line width taken from the first point.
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
  // Without an id the point goes to the object GetToolContentId(false) names, the same fallback
  // UpdateCommonToolContent uses.
  std::string id = object_id.empty() ? GetToolContentId(false) : object_id;
  auto record = NewRecord("Append", id, page->GetSyncId(false));
  PushPoints(*record, {point}, board.scale, true);
  // One point, so one pressure, in the same hundredths as AddBrushToolContent writes.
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
  // No point is sent, so the scale is not needed and the two plain checks replace Tracked.
  if (!Open() || !IsSamePath(page))
    return;
  // The object's path is not looked up here but when GetDataJson reaches the record, which then
  // goes out as a Remove.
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
  // There is no page parameter, so only the open state is checked; keeping to the followed page is
  // up to the caller.
  if (!board.open)
    return std::string();
  float s = board.scale;
  auto record = NewRecord(action, object_id, sync_id);
  // The ends are divided by the scale before the outline is made, so an arrow head is sized from
  // the width as given. The scale passed on is then 1, or the points would be scaled twice. At
  // scale 2 a start of (10, 20) enters the outline as (5, 10).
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
  // Leaves the matrix out of the record, unlike AlterCommonToolContent, which sends the identity
  // along and passes an empty id on unchanged.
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
  // All objects share one record, each under its own property and id. Null objects, those without
  // a sync key and those without a known property are passed over.
  for (const ToolPath* object : objects) {
    if (!object || object->syncKey.empty())
      continue;
    ToolConfig config;
    if (!FindConfig(object->syncKey, config) || config.propertyId.empty())
      continue;
    SkPoint now{0, 0};
    // Finds where the object is now, to compare with its anchor. Box shapes use their center,
    // others the first point of their path; with no points the anchor stands for itself and the
    // translation is zero.
    if (object->type == PATH_RECT || object->type == PATH_OVAL ||
        object->type == PATH_IMAGE) {
      now = object->bounds.center();
    } else if (object->path.countPoints() > 0) {
      now = object->path.getPoint(0);
    } else {
      now = {object->anchorX, object->anchorY};
    }
    SkMatrix matrix;
    // An anchor of (10, 10) and a present point of (15, 12) give a translation of (5, 2).
    matrix.postTranslate(now.fX - object->anchorX, now.fY - object->anchorY);
    // postRotate applies after the translation and turns it as well: (5, 0) with 90 degrees ends
    // up as (0, 5) in the translation entries.
    if (std::fabs(object->rotateAngle) > kMinAngle)
      matrix.postRotate(object->rotateAngle);
    // Only the translation is scaled by the rates; the rotation entries stay as they are. A width
    // rate of 0 leaves both axes unscaled.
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
  // "Move" is the name used within the queue; the stored text says "Update", and GetDataJson
  // passes that text on without looking up the objects again.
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
    // Set before the property check, so an object with a config but no property id still lets the
    // record go out with its page path.
    known = true;
    last_path = config.path;
    if (config.propertyId.empty())
      continue;
    auto [property, id] =
        KeyPair(object_id, config.propertyId, config.paintPath);
    // The null value under the object's key marks it as removed.
    remove["Content"][property][id] = nullptr;
  }
  if (!known || keep_out)
    return;
  // The object path less its property and object parts: the page path.
  std::vector<std::string> parts = StrSplit(last_path, ".");
  std::string path;
  // Comparing i + 2 with the size avoids an unsigned wrap for short paths. "a.b.c.d" gives "a.b";
  // two parts or fewer give an empty path. The last known object supplies the path, so the ids
  // should all belong to one page.
  for (size_t i = 0; i + 2 < parts.size(); ++i)
    path += (i ? "." : "") + parts[i];
  remove["Path"] = path;
  auto record = NewRecord("Remove", std::string(), sync_id);
  record->recordText = sync_json::Dump(remove);
  Queue(std::move(record));
}
