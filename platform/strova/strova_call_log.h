// The stand-in's record of every call it receives, and the answers tests
// put in place of its own (strova_testing.h is what tests see of both).
#ifndef LORVAN_PLATFORM_STROVA_STROVA_CALL_LOG_H_
#define LORVAN_PLATFORM_STROVA_STROVA_CALL_LOG_H_

#include <json/value.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/strova/strova_interface.h"

namespace strova_log {

// One recorded argument, as the log writes it: texts (null as null),
// numbers, flags and JSON values as themselves. Pointers other than texts
// go through Pointer(), so none turns into a flag by accident.
class Arg {
 public:
  Arg(const char* text) : value_(text ? Json::Value(text) : Json::Value()) {}
  Arg(bool flag) : value_(flag) {}
  Arg(int number) : value_(number) {}
  Arg(uint32_t number) : value_(Json::UInt(number)) {}
  Arg(float number) : value_(double(number)) {}
  Arg(const Json::Value& value) : value_(value) {}
  Arg(const BeautyBaseParams& params);
  template <typename T>
  Arg(T* pointer) = delete;

  const Json::Value& value() const { return value_; }

 private:
  Json::Value value_;
};

// A pointer as the integer of its address.
Arg Pointer(const void* pointer);

using Args = std::initializer_list<Arg>;

// Records ["operation",args...] (also to the file LORVAN_STROVA_CALL_LOG
// names); the test's answer for the operation, if it set one.
std::optional<Json::Value> Log(const char* operation, Args args);

// Clears the record and the answers.
void Clear(bool answers_too);

}  // namespace strova_log

#endif  // LORVAN_PLATFORM_STROVA_STROVA_CALL_LOG_H_
