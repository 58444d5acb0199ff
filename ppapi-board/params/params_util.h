// Readers of command parameters. They only look: each parser logs its own
// lines, so the lines carry the parser's name.
#ifndef LORVAN_PPAPI_BOARD_PARAMS_PARAMS_UTIL_H_
#define LORVAN_PPAPI_BOARD_PARAMS_PARAMS_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>

#include "ppapi/cpp/var.h"

namespace ParamsParser {

// A Pepper integer or double (cut toward zero, as pp::Var::AsInt does).
std::optional<int32_t> ReadNumber(const pp::VarDictionary& d, const char* key);
std::optional<double> ReadDouble(const pp::VarDictionary& d, const char* key);
// A number as a double rounded to a float.
std::optional<float> ReadFloat(const pp::VarDictionary& d, const char* key);
// A Pepper 32-bit integer only: a double counts as missing.
std::optional<int32_t> ReadInt(const pp::VarDictionary& d, const char* key);
std::optional<std::string> ReadText(const pp::VarDictionary& d,
                                    const char* key);
std::optional<bool> ReadBool(const pp::VarDictionary& d, const char* key);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_PARAMS_UTIL_H_
