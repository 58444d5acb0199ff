// Stand-in operations of the library session: product, skin, host callback,
// room engine, class state, main window and events.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_SESSION_H_
#define LORVAN_PLATFORM_STROVA_STROVA_SESSION_H_

#include "platform/strova/strova_stand_in_core.h"

namespace strova_stand_in {

// Holds what belongs to the session as a whole and connects the object to its host.
// SetHostCallback stores the pointer that PostEvent later uses through Relay, so events posted
// before it, or after it was cleared, go nowhere and return false. Product prefix, skin and class
// flag go into the JSON state, while the callback and the window are kept as plain members beside
// it. The class sits directly on the core, and the other families inherit from it.
class SessionOps : public StandInCore {
 public:
  // The built-in answer is a string literal and stays valid; an answer set by a test lives in the
  // object's text buffer only until the next text answer.
  const char* QuerySignalingVersion() override {
    return Reply("QuerySignalingVersion", {}, "1.0.0");
  }
  bool SetProductPrefix(const char* prefix) override {
    return Apply("SetProductPrefix", {prefix},
                 [&](Json::Value& s) { s["productPrefix"] = Text(prefix); });
  }
  bool SetSkin(const char* skin) override {
    return Apply("SetSkin", {skin},
                 [&](Json::Value& s) { s["skin"] = Text(skin); });
  }
  // Calls Log directly because success depends on the argument: a null callback is stored, which
  // turns events off, and the call returns false. With an answer set by a test, the earlier
  // callback stays in place.
  bool SetHostCallback(CEFAsyncCallback* callback) override {
    if (auto answer = Log("SetHostCallback", {strova_log::Pointer(callback)}))
      return answer->asBool();
    // Atomic and outside the state lock, since PostEvent may read it from another thread.
    callback_ = callback;
    return callback != nullptr;
  }
  // Starts no engine and keeps nothing; the room calls do not check whether it ran. The recorded
  // list follows the order of the parameters, so a new parameter has to be put at the same place
  // in both.
  bool InitRoomEngine(int engine_type,
                      const char* address,
                      const char* room_id,
                      int max_rate,
                      bool is_cohost,
                      bool multi_push,
                      bool pure_video,
                      const char* encoder_param,
                      int encoder_param_index,
                      int engine_variant,
                      int spatial_layers,
                      const char* token,
                      int publisher_bitrate,
                      int room_type,
                      int publisher_width,
                      int publisher_height,
                      int shared_out_width,
                      int shared_out_height,
                      const char* app_name,
                      const char* transfer_cdn_url,
                      bool open_data_channel,
                      bool h265) override {
    return Succeed("InitRoomEngine", {engine_type,
                                      address,
                                      room_id,
                                      max_rate,
                                      is_cohost,
                                      multi_push,
                                      pure_video,
                                      encoder_param,
                                      encoder_param_index,
                                      engine_variant,
                                      spatial_layers,
                                      token,
                                      publisher_bitrate,
                                      room_type,
                                      publisher_width,
                                      publisher_height,
                                      shared_out_width,
                                      shared_out_height,
                                      app_name,
                                      transfer_cdn_url,
                                      open_data_channel,
                                      h265});
  }
  bool SetBizInfo(const char* biz_id, const char* biz_app_id) override {
    return Succeed("SetBizInfo", {biz_id, biz_app_id});
  }
  bool SetInClass(bool in_class) override {
    return Apply("SetInClass", {in_class},
                 [&](Json::Value& s) { s["inClass"] = in_class; });
  }
  // The window pointer is kept in window_, not in the JSON state, so a state copy does not show
  // it. The lambda ignores the state and uses Apply for the recording, the test's answer and the
  // lock.
  bool SetMainWindow(void* window) override {
    return Apply("SetMainWindow", {strova_log::Pointer(window)},
                 [&](Json::Value&) { window_ = window; });
  }
  // An answer set by a test replaces delivery: the host callback is not called then.
  bool PostEvent(const char* name, Json::Value& params) override {
    if (auto answer = Log("PostEvent", {name, params}))
      return answer->asBool();
    // The state lock is not held here. It is not recursive, so a callback that calls back into an
    // operation using Apply on the same thread would deadlock if it were.
    return Relay(name, params);
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_SESSION_H_
