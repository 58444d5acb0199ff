/*
 * Converts messages between JSON values and reference-counted vars, and writes JSON as text. Each
 * direction is a recursive walk that starts at depth 0 and puts null where the nesting goes too
 * deep. Both walks release their own reference to an element once it is stored in its container or
 * converted, so only the finished top-level var is left for the caller to release.
 */
#include "ppapi/var/var_json.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/base64.h"
#include "ppapi/var/var_store.h"

namespace lorvan::ppapi {
namespace {

PP_Var ToVar(const nlohmann::json& j, int depth) {
  if (depth > kMaxVarDepth)
    return MakeNull();
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return MakeBool(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      // Unsigned values are tested apart, since one above the int64 maximum would turn negative if
      // read as signed. 4294901760 exceeds 2147483647 and becomes a double.
      if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
          return MakeInt(static_cast<int32_t>(u));
        return MakeDouble(static_cast<double>(u));
      }
      int64_t i = j.get<int64_t>();
      if (i >= std::numeric_limits<int32_t>::min() &&
          i <= std::numeric_limits<int32_t>::max())
        return MakeInt(static_cast<int32_t>(i));
      return MakeDouble(static_cast<double>(i));
    }
    case nlohmann::json::value_t::number_float:
      return MakeDouble(j.get<double>());
    case nlohmann::json::value_t::string:
      return MakeString(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      PP_Var a = MakeArray();
      uint32_t i = 0;
      for (const auto& item : j) {
        PP_Var v = ToVar(item, depth + 1);
        ArraySet(a, i++, v);
        ReleaseVar(v);
      }
      return a;
    }
    case nlohmann::json::value_t::object: {
      // Only an object with this single key and a string value counts as a buffer: "AAEC/w=="
      // gives the bytes 0, 1, 2, 255. If decoding fails, control falls through and it becomes an
      // ordinary dictionary.
      if (j.size() == 1 && j.contains(kArrayBufferKey) &&
          j[kArrayBufferKey].is_string()) {
        std::string bytes;
        if (Base64Decode(j[kArrayBufferKey].get_ref<const std::string&>(),
                         &bytes))
          return MakeArrayBuffer(bytes.data(), bytes.size());
      }
      PP_Var d = MakeDictionary();
      for (const auto& [key, item] : j.items()) {
        PP_Var v = ToVar(item, depth + 1);
        DictionarySet(d, key, v);
        ReleaseVar(v);
      }
      return d;
    }
    default:
      return MakeNull();
  }
}

nlohmann::json ToJson(const PP_Var& v, int depth) {
  // Depths 0 to 64 are converted, so a dictionary holding itself yields 65 nested objects and then
  // null.
  if (depth > kMaxVarDepth)
    return nullptr;
  switch (v.type) {
    case PP_VARTYPE_BOOL:
      return v.value.as_bool;
    case PP_VARTYPE_INT32:
      return v.value.as_int;
    case PP_VARTYPE_DOUBLE:
      // JSON has no form for NaN or infinity.
      if (!std::isfinite(v.value.as_double))
        return nullptr;
      return v.value.as_double;
    case PP_VARTYPE_STRING: {
      const std::string* s = StringOf(v);
      return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
    }
    case PP_VARTYPE_ARRAY: {
      nlohmann::json a = nlohmann::json::array();
      uint32_t n = ArrayLength(v);
      for (uint32_t i = 0; i < n; ++i) {
        PP_Var item = ArrayGet(v, i);
        a.push_back(ToJson(item, depth + 1));
        ReleaseVar(item);
      }
      return a;
    }
    case PP_VARTYPE_DICTIONARY: {
      nlohmann::json o = nlohmann::json::object();
      for (const std::string& key : DictionaryKeys(v)) {
        PP_Var item = DictionaryGet(v, key);
        o[key] = ToJson(item, depth + 1);
        ReleaseVar(item);
      }
      return o;
    }
    case PP_VARTYPE_ARRAY_BUFFER: {
      // A var without a buffer is written like an empty one.
      const std::vector<uint8_t>* b = BufferOf(v);
      return ArrayBufferJson(b ? b->data() : nullptr, b ? b->size() : 0);
    }
    default:
      return nullptr;
  }
}

}  // namespace

PP_Var JsonToVar(const nlohmann::json& json) {
  return ToVar(json, 0);
}
nlohmann::json VarToJson(const PP_Var& var) {
  return ToJson(var, 0);
}

nlohmann::json ArrayBufferJson(const void* data, size_t length) {
  nlohmann::json o = nlohmann::json::object();
  // With null data the length is ignored, so the view is never built over a null pointer with a
  // nonzero size.
  o[kArrayBufferKey] = Base64Encode(
      std::string_view(static_cast<const char*>(data), data ? length : 0));
  return o;
}

std::string JsonText(const nlohmann::json& json) {
  // An indent of -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lorvan::ppapi
