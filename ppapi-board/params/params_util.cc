/*
 * Typed lookups in a Pepper dictionary that return an empty optional when the key is missing or
 * holds another type, so callers can tell "absent" from 0, false or an empty string.
 */
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {

std::optional<int32_t> ReadNumber(const pp::VarDictionary& d, const char* key) {
  pp::Var v = d.Get(key);
  // is_number holds for integers and doubles alike, so 3.7 is answered as 3, but the string "3"
  // counts as missing.
  if (!v.is_number())
    return std::nullopt;
  return v.AsInt();
}

std::optional<double> ReadDouble(const pp::VarDictionary& d, const char* key) {
  pp::Var v = d.Get(key);
  if (!v.is_number())
    return std::nullopt;
  return v.AsDouble();
}

std::optional<float> ReadFloat(const pp::VarDictionary& d, const char* key) {
  std::optional<double> value = ReadDouble(d, key);
  if (!value)
    return std::nullopt;
  return static_cast<float>(*value);
}

std::optional<int32_t> ReadInt(const pp::VarDictionary& d, const char* key) {
  pp::Var v = d.Get(key);
  // Stricter than ReadNumber: 3.0 stored as a double is refused.
  if (!v.is_int())
    return std::nullopt;
  return v.AsInt();
}

std::optional<std::string> ReadText(const pp::VarDictionary& d,
                                    const char* key) {
  pp::Var v = d.Get(key);
  if (!v.is_string())
    return std::nullopt;
  return v.AsString();
}

std::optional<bool> ReadBool(const pp::VarDictionary& d, const char* key) {
  pp::Var v = d.Get(key);
  if (!v.is_bool())
    return std::nullopt;
  return v.AsBool();
}

}  // namespace ParamsParser
