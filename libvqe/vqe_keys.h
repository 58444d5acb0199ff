// Reading the keys of one page call in order. A key is missing when it is
// absent or JSON null; the first missing required key fails the call, and
// keys read after that are not looked at, so a handler reads all it needs
// and then checks once. Conversions are jsoncpp's: a pairing it refuses (a
// text read as a number, an array read as a scalar, ...) throws, which
// CallFunc answers with code -1 and empty data.
#ifndef LORVAN_LIBVQE_VQE_KEYS_H_
#define LORVAN_LIBVQE_VQE_KEYS_H_

#include <cstdint>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "libvqe/vqe_params.h"

namespace vqe_keys {

class Keys {
 public:
  // With `need_object`, params other than an object (null included) fail
  // at once; without it, null reads as an object with no members.
  explicit Keys(const Json::Value& params, bool need_object = true)
      : params_(params), ok_(!need_object || params.isObject()) {}

  explicit operator bool() const { return ok_; }
  void Fail() { ok_ = false; }

  // Required keys.
  std::string Text(const char* key) {
    const Json::Value* v = Need(key);
    return v ? v->asString() : std::string();
  }
  int Int(const char* key) {
    const Json::Value* v = Need(key);
    return v ? v->asInt() : 0;
  }
  uint32_t UInt(const char* key) {
    const Json::Value* v = Need(key);
    return v ? v->asUInt() : 0;
  }
  bool Flag(const char* key) {
    const Json::Value* v = Need(key);
    return v ? v->asBool() : false;
  }
  double Number(const char* key) {
    const Json::Value* v = Need(key);
    return v ? v->asDouble() : 0;
  }

  // Optional keys: `fallback` when missing.
  std::string Text(const char* key, const std::string& fallback) {
    const Json::Value* v = Have(key);
    return v ? v->asString() : fallback;
  }
  int Int(const char* key, int fallback) {
    const Json::Value* v = Have(key);
    return v ? v->asInt() : fallback;
  }
  uint32_t UInt(const char* key, uint32_t fallback) {
    const Json::Value* v = Have(key);
    return v ? v->asUInt() : fallback;
  }
  bool Flag(const char* key, bool fallback) {
    const Json::Value* v = Have(key);
    return v ? v->asBool() : fallback;
  }
  double Number(const char* key, double fallback) {
    const Json::Value* v = Have(key);
    return v ? v->asDouble() : fallback;
  }

  // Required keys of one JSON type, tested with one of vqe_params' tests
  // (IsText, IsFlag, IsNumber, IsInt32): the member itself, or null when it
  // is missing or of another type, which fails the call.
  using TypeTest = bool (*)(const Json::Value&);
  const Json::Value& Typed(const char* key, TypeTest is) {
    const Json::Value* v = Have(key);
    if (v && is(*v))
      return *v;
    ok_ = false;
    return vqe_params::NullValue();
  }
  // Required keys of any type, read by the caller's own rules.
  const Json::Value& Present(const char* key) {
    const Json::Value* v = Need(key);
    return v ? *v : vqe_params::NullValue();
  }

  // Optional keys that count only with the right JSON type: `fallback` for
  // any other type as for a missing key.
  std::string TextIf(const char* key, const std::string& fallback = "") {
    const Json::Value& v = Raw(key);
    return vqe_params::IsText(v) ? v.asString() : fallback;
  }
  bool FlagIf(const char* key, bool fallback) {
    const Json::Value& v = Raw(key);
    return vqe_params::IsFlag(v) ? v.asBool() : fallback;
  }
  int Int32If(const char* key, int fallback) {
    const Json::Value& v = Raw(key);
    return vqe_params::IsInt32(v) ? v.asInt() : fallback;
  }

  // The member itself (null when missing), for keys with rules of their own.
  const Json::Value& Raw(const char* key) {
    return ok_ ? vqe_params::Member(params_, key) : vqe_params::NullValue();
  }

 private:
  const Json::Value* Have(const char* key) {
    if (!ok_)
      return nullptr;
    const Json::Value& v = vqe_params::Member(params_, key);
    return v.isNull() ? nullptr : &v;
  }
  const Json::Value* Need(const char* key) {
    const Json::Value* v = Have(key);
    if (!v)
      ok_ = false;
    return v;
  }

  const Json::Value& params_;
  bool ok_;
};

// Code 0 with empty data when `ok`, else code -1 with empty data.
template <typename Engine>
const char* Answer(Engine& engine, bool ok) {
  return ok ? engine.SucceededCode("") : engine.FailedCode("");
}

// The answer to a device list the library built: "return NULL" for none,
// empty data for a text that is not JSON, else the parsed value itself.
template <typename Engine>
const char* DeviceListAnswer(Engine& engine, const char* list) {
  if (!list)
    return engine.FailedCode("return NULL");
  std::string text(list);
  Json::Value parsed;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
  bool ok = reader.parse(text, parsed, false);
#pragma GCC diagnostic pop
  if (!ok)
    return engine.FailedCode("");
  return engine.SucceededCode(parsed);
}

}  // namespace vqe_keys

#endif  // LORVAN_LIBVQE_VQE_KEYS_H_
