// Stand-in operations of library settings, beauty and relays: what the
// engine hands over and only a few of which keep state.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_SETTINGS_H_
#define LORVAN_PLATFORM_STROVA_STROVA_SETTINGS_H_

#include "platform/strova/strova_media.h"

namespace strova_stand_in {

// Takes the settings handed to the library and keeps a few of them in the shared state: user,
// token, prefixes, pipe name, small class and beauty. The others are recorded and answered with
// success, and no setting here changes how another operation behaves. It is the last link in the
// chain of families, so the finished object derives from it and gains all the operations below.
class SettingsOps : public MediaOps {
 public:
  bool NotifyNewMessage(bool has_new_message) override {
    return Succeed("NotifyNewMessage", {has_new_message});
  }
  // The core does not preset smallClass, so the member is absent until the first call, unlike
  // beauty, which starts as false.
  bool SetSmallClassMode(bool small_class) override {
    return Apply("SetSmallClassMode", {small_class},
                 [&](Json::Value& s) { s["smallClass"] = small_class; });
  }
  bool SwapVideoAndWhiteboard(bool enable) override {
    return Succeed("SwapVideoAndWhiteboard", {enable});
  }
  bool SetUserInfo(const char* user_id, const char* user_number) override {
    // Both members change under one hold of the lock, so a state copy from another thread never
    // pairs a new id with an old number.
    return Apply("SetUserInfo", {user_id, user_number}, [&](Json::Value& s) {
      s["userId"] = Text(user_id);
      s["userNumber"] = Text(user_number);
    });
  }
  // Separate from the token given to EnterRoomV2, which does not reach this member.
  bool SetAppToken(const char* app_token) override {
    return Apply("SetAppToken", {app_token},
                 [&](Json::Value& s) { s["appToken"] = Text(app_token); });
  }
  bool SetLatencyThresholds(int latency_threshold,
                            int switch_downlink_threshold) override {
    return Succeed("SetLatencyThresholds",
                   {latency_threshold, switch_downlink_threshold});
  }
  bool SetBeautyParams(BeautyBaseParams params) override {
    return Succeed("SetBeautyParams", {params});
  }
  // Single values and the whole set of SetBeautyParams are only recorded; neither switches the
  // beauty flag.
  bool SetBeautyParam(const char* key, float value) override {
    return Succeed("SetBeautyParam", {key, value});
  }
  bool EnableBeauty(bool state) override {
    return Apply("EnableBeauty", {state},
                 [&](Json::Value& s) { s["beauty"] = state; });
  }
  // Clears the same flag that EnableBeauty sets, so the later of the two calls decides.
  bool CloseBeautyFilters() override {
    return Apply("CloseBeautyFilters", {},
                 [](Json::Value& s) { s["beauty"] = false; });
  }
  bool SetWatermarkPrefix(const char* prefix) override {
    return Apply("SetWatermarkPrefix", {prefix},
                 [&](Json::Value& s) { s["watermarkPrefix"] = Text(prefix); });
  }
  bool EnableAudioCallback(bool enable) override {
    return Succeed("EnableAudioCallback", {enable});
  }
  bool EnableLogReport(bool status) override {
    return Succeed("EnableLogReport", {status});
  }
  // Does not go through Relay: the message is recorded and the host callback hears nothing.
  bool RelayRoomMessage(Json::Value& message) override {
    return Succeed("RelayRoomMessage", {message});
  }
  bool SetDataPipeName(const char* pipe_name) override {
    return Apply("SetDataPipeName", {pipe_name},
                 [&](Json::Value& s) { s["dataPipeName"] = Text(pipe_name); });
  }
  bool SetFlowKind(int flow_type) override {
    return Succeed("SetFlowKind", {flow_type});
  }
  bool SetCameraH265(bool enable, const char* encoder_param) override {
    return Succeed("SetCameraH265", {enable, encoder_param});
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_SETTINGS_H_
