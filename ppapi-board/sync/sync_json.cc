/*
 * Turns queued tool actions into the JSON records of the sync stream. PageRecord, PropertyRecord
 * and CursorRecord build records, while ObjectContent and ChangeContent give only the "Content"
 * part and leave action and path to the caller. An object's first content wraps its coordinates
 * with a type name through Typed; later changes send bare arrays. Nothing is kept between calls.
 */
#include "ppapi-board/sync/sync_json.h"

#include <cmath>

namespace sync_json {

namespace {

// The largest float below 2^31: it and its negation convert to int32_t.
constexpr float kIntLimit = 2147483520.0f;
// A 3 x 3 matrix row by row, with 1 written as 1000.
const std::vector<int32_t> kIdentity = {1000, 0, 0, 0, 1000, 0, 0, 0, 1000};

// Starting from an array makes an empty list come out as [] and not null. The widening is exact,
// so 0.1f is written as 0.10000000149011612.
Json Floats(const std::vector<float>& values) {
  Json out = Json::array();
  for (float v : values)
    out.push_back(static_cast<double>(v));
  return out;
}

Json Typed(const char* type, Json value) {
  Json out;
  out["__TYPE__"] = type;
  out["__VALUE__"] = std::move(value);
  return out;
}

Json IntPair(float a, float b) {
  return Json::array({TruncatedInt(a), TruncatedInt(b)});
}

}  // namespace

int32_t TruncatedInt(float value) {
  // NaN has to go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value))
    return 0;
  if (value > kIntLimit)
    value = kIntLimit;
  else if (value < -kIntLimit)
    value = -kIntLimit;
  return static_cast<int32_t>(value);
}

float Truncated(float value) {
  return static_cast<float>(TruncatedInt(value));
}

std::string Dump(const Json& value) {
  // With the default error handler dump throws on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool Parse(const std::string& text, Json& out) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    return false;
  out = std::move(parsed);
  return true;
}

std::string DocPath(int32_t doc_id) {
  return ".room.paint." + std::to_string(doc_id);
}

std::string PagePath(int32_t doc_id, int32_t page_no) {
  return DocPath(doc_id) + "." + std::to_string(page_no);
}

Json PageRecord(const ToolContent& c) {
  Json record;
  record["SyncId"] = c.syncId;
  if (c.action == "AddKeyFrame") {
    record["Path"] = "AddKeyFrame";
  } else if (c.action == "AddDoc") {
    Json doc;
    doc["__URL_PREFIX__"] = c.urlPrefix;
    doc["__MAX_PAGE__"] = c.maxPage;
    doc["__CDN_HOSTS__"] = c.cdnHosts;
    record["Action"] = "Add";
    record["Path"] = DocPath(c.docId);
    // The document info travels as JSON text inside a string, so a reader has to parse it a second
    // time.
    record["Content"]["__DOC_INFO__"] = Dump(doc);
  } else if (c.action == "AddPage") {
    const auto& bg = c.backgroundRect;
    const auto& show = c.showRect;
    Json info;
    info["__URL__"] = c.pageUrl;
    // Rectangles hold left, top, right, bottom, so x takes entries 0 and 2: a background of 0,
    // 90.7, 960, 630.2 gives bgX [0,960] and bgY [90,630].
    info["bgX"] = Typed("Tuple", IntPair(bg[0], bg[2]));
    info["bgY"] = Typed("Tuple", IntPair(bg[1], bg[3]));
    info["showX"] = Typed("Tuple", IntPair(show[0], show[2]));
    info["showY"] = Typed("Tuple", IntPair(show[1], show[3]));
    record["Action"] = "Add";
    record["Path"] = PagePath(c.docId, c.pageNo);
    record["Content"]["__PAGE_INFO__"] = std::move(info);
  } else if (c.action == "UpdatePageShowRect") {
    const auto& show = c.showRect;
    Json info;
    info["showX"] = IntPair(show[0], show[2]);
    info["showY"] = IntPair(show[1], show[3]);
    record["Action"] = "Update";
    record["Path"] = PagePath(c.docId, c.pageNo);
    record["Content"]["__PAGE_INFO__"] = std::move(info);
  } else if (c.action == "RemovePage") {
    record["Action"] = "Remove";
    record["Path"] = c.pagePath;
  } else {
    return Json();
  }
  return record;
}

Json PropertyRecord(const std::string& object_path,
                    const std::string& property_json) {
  Json record;
  record["Action"] = "Add";
  record["Content"] = property_json;
  // ".room.paint.7.2.property_1.1" gives ".room.paint.7.2.property_1"; without a dot rfind returns
  // npos and the whole path is kept.
  record["Path"] = object_path.substr(0, object_path.rfind('.'));
  return record;
}

Json ObjectContent(const ToolContent& c,
                   int32_t kind,
                   bool dash,
                   int32_t factor) {
  Json content;
  // Kinds 7 to 11 are sent as type 0, yet the branches below test the unmapped kind, so their
  // coordinates become tuples without pressures.
  content["type"] = kind >= 7 && kind <= 11 ? 0 : kind;
  content["id"] = c.objectId;
  if (dash)
    content["dash"] = true;
  content["matrix"] = Typed("Tuple", c.matrix.empty() ? kIdentity : c.matrix);
  if (kind == 0 || kind == 6) {
    const char* type = factor == 1 ? "Array" : "ArrayWithFactor";
    for (auto [name, values] : {std::pair{"x", &c.xs}, {"y", &c.ys}}) {
      Json array = Typed(type, Floats(*values));
      array["__FACTOR__"] = factor;
      content[name] = std::move(array);
    }
    content["p"] = c.pressures;
  } else if (kind == 4) {
    for (auto [name, values] : {std::pair{"x", &c.xs}, {"y", &c.ys}}) {
      Json queue = Typed("Queue", Floats(*values));
      queue["__MAX_LENGTH__"] = 20;
      content[name] = std::move(queue);
    }
  } else {
    content["x"] = Typed("Tuple", Floats(c.xs));
    content["y"] = Typed("Tuple", Floats(c.ys));
  }
  if (kind == 2)
    content["text"] = c.text;
  else if (kind == 3)
    content["text"] = Typed("Picture", c.text);
  return content;
}

Json ChangeContent(const ToolContent& c, int32_t kind) {
  // An explicit object keeps a change with nothing to say as {} and not null. Empty lists are left
  // out, but a kind 2 text is written even when empty.
  Json content = Json::object();
  if (c.action == "Update")
    content["id"] = c.objectId;
  if (!c.xs.empty())
    content["x"] = Floats(c.xs);
  if (!c.ys.empty())
    content["y"] = Floats(c.ys);
  if (!c.pressures.empty())
    content["p"] = c.pressures;
  if (kind == 2)
    content["text"] = c.text;
  if (!c.matrix.empty())
    content["matrix"] = c.matrix;
  return content;
}

// Moves x and y in place. Tool 5 at (100, 50) gives type 1 and (94, 30); a tool without a case
// keeps its position and gets type 2.
int32_t MouseType(int32_t tool_type, int32_t& x, int32_t& y) {
  struct Hot {
    int32_t type, dx, dy;
  };
  Hot hot{2, 0, 0};
  switch (tool_type) {
    case 1:
    case 16:
    case 17:
      hot = {0, -3, -1};
      break;
    case 2:
    case 3:
    case 7:
    case 8:
    case 11:
      hot = {3, -16, -16};
      break;
    case 5:
      hot = {1, -6, -20};
      break;
    case 6:
      hot = {4, -16, -16};
      break;
  }
  // Truncated coordinates lie well inside the range, so this cannot wrap.
  x += hot.dx;
  y += hot.dy;
  return hot.type;
}

Json CursorRecord(bool add,
                  int32_t x,
                  int32_t y,
                  int32_t mouse_type,
                  SkISize canvas) {
  Json content;
  content["id"] = "Mouse";
  content["type"] = kCursorKind;
  // An "Add" states type 2 whatever mouse_type says; the caller's type counts only in an "Update".
  if (add) {
    content["mouse_type"] = 2;
    content["show_width"] = canvas.width();
    content["show_height"] = canvas.height();
    content["x"] = Typed("Tuple", Json::array({x}));
    content["y"] = Typed("Tuple", Json::array({y}));
  } else {
    content["mouse_type"] = mouse_type;
    content["x"] = Json::array({x});
    content["y"] = Json::array({y});
  }
  Json record;
  record["Action"] = add ? "Add" : "Update";
  record["Content"] = std::move(content);
  record["Path"] = ".room.Mouse";
  return record;
}

}  // namespace sync_json
