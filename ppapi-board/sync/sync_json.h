// The sync JSON writer: the pieces of the records that the board-data
// pusher sends, built as nlohmann values (members sorted by name) and
// written compactly. Texts that are not valid UTF-8 are written with U+FFFD
// in place of the bad bytes, so no page-given text can end a pass.
#ifndef LORVAN_PPAPI_BOARD_SYNC_SYNC_JSON_H_
#define LORVAN_PPAPI_BOARD_SYNC_SYNC_JSON_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/skia/sk_types.h"
#include "ppapi-board/sync/tool_content.h"

namespace sync_json {

using Json = nlohmann::json;

// Sync kind of the cursor record.
constexpr int32_t kCursorKind = 5;

// Toward zero after clamping to the largest float below 2^31 either way;
// NaN gives 0.
int32_t TruncatedInt(float value);
float Truncated(float value);

std::string Dump(const Json& value);
// False, leaving `out` alone, when the text does not parse.
bool Parse(const std::string& text, Json& out);

// ".room.paint." + doc, and + "." + page.
std::string DocPath(int32_t doc_id);
std::string PagePath(int32_t doc_id, int32_t page_no);

// The record of a queued action that needs no object identity: "AddKeyFrame",
// "AddDoc", "AddPage", "UpdatePageShowRect", "RemovePage"; null for others.
Json PageRecord(const ToolContent& content);

// The record announcing a property: `object_path` up to its last ".".
Json PropertyRecord(const std::string& object_path,
                    const std::string& property_json);
// "Content" of an "Add"; `factor` is the board's data-channel factor.
Json ObjectContent(const ToolContent& content,
                   int32_t kind,
                   bool dash,
                   int32_t factor);
// "Content" of an "Update", "Append" or "Push".
Json ChangeContent(const ToolContent& content, int32_t kind);

// The mouse type of a ToolType; adds its hot-spot offsets to x and y.
int32_t MouseType(int32_t tool_type, int32_t& x, int32_t& y);
// The cursor record; the canvas size goes into an "Add" only.
Json CursorRecord(bool add,
                  int32_t x,
                  int32_t y,
                  int32_t mouse_type,
                  SkISize canvas);

}  // namespace sync_json

#endif  // LORVAN_PPAPI_BOARD_SYNC_SYNC_JSON_H_
