// What every operation family of the audio/video stand-in builds on: the
// object's state and the shapes its operations take. Each family adds its
// operations in a class of its own over the one before it
// (strova_<family>.h); strova_stand_in.cc puts the last one to use.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_STAND_IN_CORE_H_
#define LORVAN_PLATFORM_STROVA_STROVA_STAND_IN_CORE_H_

#include <json/value.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/strova/strova_call_log.h"
#include "platform/strova/strova_interface.h"

namespace strova_stand_in {

using strova_log::Args;
using strova_log::Log;

class StandInCore : public StrovaInterface {
 public:
  Json::Value StateCopy() {
    std::lock_guard<std::mutex> hold(state_lock_);
    return state_;
  }

 protected:
  StandInCore();
  ~StandInCore() override;

  static std::string Text(const char* text) { return text ? text : ""; }

  // Records the call and succeeds, unless the test set another answer.
  static bool Succeed(const char* operation, Args args) {
    std::optional<Json::Value> answer = Log(operation, args);
    return answer ? answer->asBool() : true;
  }

  // Records the call; the test's answer, if set, changes nothing. Otherwise
  // `change` runs on the state under its lock and the call succeeds.
  template <typename Change>
  bool Apply(const char* operation, Args args, Change change) {
    std::optional<Json::Value> answer = Log(operation, args);
    if (answer)
      return answer->asBool();
    std::lock_guard<std::mutex> hold(state_lock_);
    change(state_);
    return true;
  }

  // Records the call; the test's answer, if set, else what `read` makes of
  // the state under its lock.
  template <typename T, typename Read>
  T Query(const char* operation, Args args, Read read) {
    std::optional<Json::Value> answer = Log(operation, args);
    if (answer)
      return answer->as<T>();
    std::lock_guard<std::mutex> hold(state_lock_);
    return read(state_);
  }

  // Text answers: the test's (null for a null answer), else `fixed`, or the
  // text `make` gives, kept until the next text answer.
  const char* Reply(const char* operation, Args args, const char* fixed) {
    std::optional<Json::Value> answer = Log(operation, args);
    return answer ? Keep(*answer) : fixed;
  }
  template <typename Make>
  const char* ReplyWith(const char* operation, Args args, Make make) {
    std::optional<Json::Value> answer = Log(operation, args);
    if (answer)
      return Keep(*answer);
    text_ = make();
    return text_.c_str();
  }

  // Sends an event to the host callback on the caller's thread; false
  // without one.
  bool Relay(const char* name, const Json::Value& params);

  std::atomic<CEFAsyncCallback*> callback_{nullptr};
  void* window_ = nullptr;
  uint64_t last_stream_id_ = 0;

 private:
  const char* Keep(const Json::Value& answer) {
    if (answer.isNull())
      return nullptr;
    text_ = answer.asString();
    return text_.c_str();
  }

  // Guards state_ against State() readers on other threads; the engine itself
  // calls everything but PostEvent on one thread.
  std::mutex state_lock_;
  Json::Value state_;
  std::string text_;
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_STAND_IN_CORE_H_
