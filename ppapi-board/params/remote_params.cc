/*
 * Parses remote strokes and remote shapes from Pepper dictionaries into their parameter structs.
 * Both parsers take the required keys first and stop with false at the first one missing, then
 * fill in the optional keys over the presets already in the struct. They share ReadPoints, which
 * drops unusable elements instead of failing the command. Outputs are written along the way, so
 * after a false answer the struct may be partly filled.
 */
#include "ppapi-board/params/remote_params.h"

#include <cmath>
#include <optional>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"
#include "ppapi/cpp/var_array.h"

namespace ParamsParser {

namespace {

// A finite number of the point's dictionary.
std::optional<float> Coordinate(const pp::VarDictionary& d, const char* key) {
  std::optional<float> value = ReadFloat(d, key);
  // Tested after the narrowing to float, so a double such as 1e39, which becomes infinity as a
  // float, is refused along with NaN.
  if (!value || !std::isfinite(*value))
    return std::nullopt;
  return value;
}

// The usable elements of "points", in order; `widths` (when given) takes
// each one's "p", which it then needs.
void ReadPoints(const pp::Var& array,
                std::vector<SkPoint>& points,
                std::vector<float>* widths) {
  pp::VarArray list(array);
  for (uint32_t i = 0; i < list.GetLength(); ++i) {
    pp::Var element = list.Get(i);
    if (!element.is_dictionary())
      continue;
    pp::VarDictionary d(element);
    std::optional<float> x = Coordinate(d, "x");
    std::optional<float> y = Coordinate(d, "y");
    // Without `widths` a stand-by 0 takes the place of "p", so the check below can then fail only
    // on "x" or "y".
    std::optional<float> p = widths ? Coordinate(d, "p") : 0.0f;
    // All the values are checked before either vector grows, which keeps points[i] and widths[i]
    // about the same element. Of three elements whose second lacks "p", the first and third end up
    // at index 0 and 1.
    if (!x || !y || !p)
      continue;
    points.push_back(SkPoint::Make(*x, *y));
    if (widths)
      widths->push_back(*p);
  }
}

// A key the command cannot do without, with its line when missing.
bool RequiredText(const pp::VarDictionary& d,
                  const char* key,
                  std::string& out) {
  std::optional<std::string> value = ReadText(d, key);
  if (!value) {
    WB_LOG("cannot found %s key", key);
    return false;
  }
  out = *value;
  return true;
}

bool RequiredInt(const pp::VarDictionary& d, const char* key, int32_t& out) {
  std::optional<int32_t> value = ReadInt(d, key);
  if (!value) {
    WB_LOG("cannot found %s key", key);
    return false;
  }
  out = *value;
  return true;
}

}  // namespace

bool GetStuPaintParams(const pp::Var& params, StuPaintParams& out) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  if (!RequiredText(d, "id", out.id) ||
      !RequiredText(d, "paintPath", out.paintPath) ||
      !RequiredText(d, "cmd", out.cmd))
    return false;
  // value_or falls back on the field's own value, so a missing key keeps the preset.
  out.widthRate = ReadFloat(d, "widthRate").value_or(out.widthRate);
  out.heightRate = ReadFloat(d, "heightRate").value_or(out.heightRate);
  out.width = ReadFloat(d, "width").value_or(out.width);
  // Integer keys go through ReadInt: a colour sent as a double is treated as missing and the
  // preset colour stays.
  out.color = ReadInt(d, "color").value_or(out.color);
  out.type = ReadInt(d, "type").value_or(out.type);
  out.docId = ReadInt(d, "docId").value_or(out.docId);
  out.pageId = ReadInt(d, "pageId").value_or(out.pageId);
  out.end = ReadBool(d, "end").value_or(out.end);
  pp::Var points = d.Get("points");
  // A stroke without "points" is still accepted and adds no points.
  if (points.is_array())
    ReadPoints(points, out.points, &out.pointWidths);
  return true;
}

bool GetShapeAddParams(const pp::Var& params, ShapeAddParams& out) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  if (!RequiredText(d, "id", out.id) || !RequiredInt(d, "type", out.type) ||
      !RequiredInt(d, "color", out.color))
    return false;
  std::optional<float> width = ReadFloat(d, "width");
  if (!width) {
    WB_LOG("cannot found width key");
    return false;
  }
  // Written as a negation so that NaN, for which every comparison is false, is refused together
  // with 0 and negative widths.
  if (!(*width > 0)) {
    WB_LOG("width is invalid: %f", *width);
    return false;
  }
  out.width = *width;
  std::optional<bool> solid = ReadBool(d, "solid");
  if (!solid) {
    WB_LOG("cannot found solid key");
    return false;
  }
  out.solid = *solid;
  pp::Var points = d.Get("points");
  if (!points.is_array()) {
    WB_LOG("cannot found points key");
    return false;
  }
  // The array itself is required, but its elements are not: an empty array, or one with no usable
  // element, still gives true and adds no points.
  ReadPoints(points, out.points, nullptr);
  out.paintPath = ReadText(d, "paintPath").value_or(out.paintPath);
  out.widthRate = ReadFloat(d, "widthRate").value_or(out.widthRate);
  out.heightRate = ReadFloat(d, "heightRate").value_or(out.heightRate);
  return true;
}

}  // namespace ParamsParser
