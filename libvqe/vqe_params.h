// The reading rules every handler follows for "params": a member that is
// absent or JSON null is missing, and the type tests below. jsoncpp's own
// conversions (asString, asInt, asBool, ...) do the reading; the pairings it
// refuses throw, and CallFunc turns that into code -1 with empty data.
#ifndef LORVAN_LIBVQE_VQE_PARAMS_H_
#define LORVAN_LIBVQE_VQE_PARAMS_H_

#include <cstring>

#include <json/value.h>

namespace vqe_params {

inline const Json::Value& NullValue() {
  static const Json::Value* null_value = new Json::Value();
  return *null_value;
}

// `params`[key] with null for absent; throws for a params value that is
// neither an object nor null.
inline const Json::Value& Member(const Json::Value& params, const char* key) {
  const Json::Value* found = params.find(key, key + std::strlen(key));
  return found ? *found : NullValue();
}

inline bool IsText(const Json::Value& v) {
  return v.isString();
}
inline bool IsFlag(const Json::Value& v) {
  return v.isBool();
}
// Any integer or floating number; true and false are not numbers.
inline bool IsNumber(const Json::Value& v) {
  return v.isIntegral() ? !v.isBool() : v.isDouble();
}
// A number with an integral value within the signed 32-bit range.
inline bool IsInt32(const Json::Value& v) {
  return !v.isBool() && v.isInt();
}

}  // namespace vqe_params

#endif  // LORVAN_LIBVQE_VQE_PARAMS_H_
