// The pusher's side of the sync manager: the queued records written as
// sync JSON with the cursor, and the fixed formats of the records.
#include "ppapi-board/sync/data_tool_manager.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager_internal.h"
#include "ppapi-board/sync/sync_json.h"

using sync_json::Json;
using sync_json::TruncatedInt;

namespace {

// Turns the queued records and the board's cursor into one JSON text per pass. GetDataJson reads
// the board's facts, takes the whole queue in one swap and sorts its records into page records,
// ready-made text and object records, then lets GetMouseJson append the cursor if it has moved.
// Object records hold an id, so their paths are looked up while the pass runs. The last cursor
// position and the pending add flag carry over from pass to pass. The other helpers turn colors,
// path types, text lines and shapes into the fixed forms the records use.
bool SamePoint(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

// The pusher's side.

std::string DataToolManager::GetDataJson() {
  BoardFacts board = ReadBoard(true);
  std::deque<std::unique_ptr<ToolContent>> taken;
  {
    // The lock covers just the swap with an empty local queue, so threads that queue records do
    // not wait while the JSON is built.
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
    // A non-null page record is complete as it stands; null sends the record on to the object
    // actions below.
    Json page_record = sync_json::PageRecord(c);
    if (!page_record.is_null()) {
      result.push_back(std::move(page_record));
      continue;
    }
    if (c.action == "Remove" || c.action == "Move") {
      Json stored;
      // These two were written out in full when queued, so no config lookup is needed here. Text
      // that does not parse is dropped.
      if (sync_json::Parse(c.recordText, stored))
        result.push_back(std::move(stored));
      continue;
    }
    ToolConfig config;
    bool found = FindConfig(c.objectId, config);
    if (c.action == "RemoveLaser") {
      // Peers see a plain Remove. An unknown laser object is skipped without the log line other
      // actions get.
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
      // The property record goes in ahead of the Add whose path leads through it.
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
  // SamePoint counts two NaN values as equal; with a plain comparison a NaN cursor would differ
  // from itself and be sent on every pass.
  if (SamePoint(x, last_cursor_x_) && SamePoint(y, last_cursor_y_))
    return false;
  last_cursor_x_ = x;
  last_cursor_y_ = y;
  int32_t ix = TruncatedInt(x);
  int32_t iy = TruncatedInt(y);
  int32_t type = sync_json::MouseType(board.toolType, ix, iy);
  // The flag is used up only here, past the early returns, so a pass without a cursor record
  // leaves it set for a later one.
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
  // The color's own alpha is masked off and ff written instead: 0x80112233 gives "#ff112233".
  std::snprintf(text, sizeof(text), "#ff%06x",
                static_cast<unsigned>(color & 0xffffff));
  return text;
}

int32_t DataToolManager::GetToolContentType(int32_t path_type) {
  static constexpr int32_t kKinds[] = {0, 9, 7, 10, 2, 1, 8, 3, 6, 11, 4};
  // The bounds check guards the table index; type 3 gives 10, while -1 or 11 gives 0.
  if (path_type < 0 || path_type > 10)
    return 0;
  return kKinds[path_type];
}

std::string DataToolManager::GetTextToolString(
    const std::vector<std::string>& lines) {
  std::string text;
  // The separator is four literal characters, backslash r backslash n, not a real line break.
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
      // The apex is repeated to close the outline: corners (0, 0) and (10, 20) give (5, 0), (0,
      // 20), (10, 20), (5, 0).
      return {{(x0 + x1) / 2, y0}, {x0, y1}, {x1, y1}, {(x0 + x1) / 2, y0}};
    default:
      return {start, end};
  }
}
