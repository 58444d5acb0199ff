// JSON <-> PP_Var, for page messages. An array buffer travels as an object
// with the single key "$arraybuffer" whose value is the bytes in Base64.
// Undefined becomes null; integers within 32 bits become int32, other
// numbers double; non-finite doubles become null. Nesting deeper than
// kMaxVarDepth (or a cycle) is cut off as null.
#ifndef LORVAN_PLATFORM_PPAPI_VAR_VAR_JSON_H_
#define LORVAN_PLATFORM_PPAPI_VAR_VAR_JSON_H_

#include <string>

#include <nlohmann/json.hpp>

#include "ppapi/c/pp_abi.h"

namespace lorvan::ppapi {

inline constexpr int kMaxVarDepth = 64;
inline constexpr char kArrayBufferKey[] = "$arraybuffer";

// A new var with one reference owned by the caller.
PP_Var JsonToVar(const nlohmann::json& json);
nlohmann::json VarToJson(const PP_Var& var);

// The JSON form of an array buffer.
nlohmann::json ArrayBufferJson(const void* data, size_t length);

// `json` as compact text for a peer. Strings from a plug-in or a page may
// hold invalid UTF-8; each stray byte becomes U+FFFD instead of throwing.
std::string JsonText(const nlohmann::json& json);

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_VAR_VAR_JSON_H_
