// Library settings and relays: page functions of the engine's name table.
// Each hands one setting or message to the audio/video library; only the
// window list and the watermark depend on the library's answer.
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "libvqe/vqe_exports.h"
#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "shared_files/file_logger.h"

// The string is the name a page calls by, and the member next to it answers. A new function needs
// a line here as well, or it cannot be found by name. The handlers share one shape: they take the
// request's params and return the answer text that SucceededCode or FailedCode builds.
void RegisterRelayFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetQuillonSignalingVersion",
                &VQEImple::GetQuillonSignalingVersion);
  table.emplace("GetOpenWindowList", &VQEImple::GetOpenWindowList);
  table.emplace("NewMessageNotify", &VQEImple::NewMessageNotify);
  table.emplace("UseHardwareAccelerate", &VQEImple::UseHardwareAccelerate);
  table.emplace("SwapVideoWb", &VQEImple::SwapVideoWb);
  table.emplace("SetLatencyThreshold", &VQEImple::SetLatencyThreshold);
  table.emplace("EnableCallbackAudio", &VQEImple::EnableCallbackAudio);
  table.emplace("ControlLogReport", &VQEImple::ControlLogReport);
  table.emplace("ChangeWaterMask", &VQEImple::ChangeWaterMask);
  table.emplace("SendRoomMessage", &VQEImple::SendRoomMessage);
  table.emplace("OnDataChannelPipeServerCreated",
                &VQEImple::OnDataChannelPipeServerCreated);
  table.emplace("SetFlowType", &VQEImple::SetFlowType);
  table.emplace("SetCameraStreamUseH265", &VQEImple::SetCameraStreamUseH265);
}

// Reader and FastWriter are the engine's request reader and compact form.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using vqe_keys::Keys;
using vqe_params::IsFlag;
using vqe_params::IsText;

// Below this the library switches the downlink too eagerly.
constexpr int kMinSwitchDownlinkThreshold = 2000;

}  // namespace

// The return value says whether the flag was given, and out carries its value. The type is not
// checked, so {"muted":1} returns true with out set to true.
bool HasMutedParam(Json::Value& params, bool& out) {
  // Params other than an object carry no flag.
  const Json::Value& muted = Keys(params).Raw("muted");
  // A missing key and an explicit null both end here with out left as the caller set it, so a
  // caller can put its default there first.
  if (muted.isNull())
    return false;
  out = muted.asBool();
  return true;
}

const char* VQEImple::GetQuillonSignalingVersion(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  const char* version = strovaInterface->QuerySignalingVersion();
  Json::Value data(Json::objectValue);
  // A Json::Value must not be built from a null char pointer, so a null version becomes an empty
  // string.
  data["quillonSingalingVersion"] = version ? version : "";
  return SucceededCode(data);
}

const char* VQEImple::GetOpenWindowList(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  uint32_t width = 0, height = 0;
  // The frame size matters in small-class mode alone. Otherwise params are not looked at: even [1]
  // passes, and the library gets 0, 0 and false. With smallClass set, 640 and 360 are handed on,
  // and a missing or negative size fails before the library is called.
  if (smallClass) {
    Keys keys(params);
    width = keys.UInt("frameWidth");
    height = keys.UInt("frameHeight");
    if (!keys)
      return FailedCode("");
  }
  const char* list =
      strovaInterface->ListOpenWindows(width, height, smallClass);
  if (!list)
    return FailedCode("return NULL");
  // The library's text lives only until its next call.
  std::string text = list;
  Json::Value windows;
  // The list arrives as JSON text. Parsing it puts a real array into the answer instead of a
  // quoted string; text that does not parse gives a failure.
  Json::Reader reader(Json::Features::all());
  if (!reader.parse(text, windows, false))
    return FailedCode("");
  return SucceededCode(windows);
}

const char* VQEImple::NewMessageNotify(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // The default covers a missing key, so {} notifies with false. A value of another type, such as
  // "yes", still fails.
  bool has_new = keys.Flag("hasNewMessage", false);
  if (!keys)
    return FailedCode("");
  strovaInterface->NotifyNewMessage(has_new);
  return SucceededCode("");
}

// The configuration is the library's global one: no library object needed.
const char* VQEImple::UseHardwareAccelerate(Json::Value& params) {
  // The encoder's item is set even when the decoder's key then fails.
  Keys keys(params);
  // Text also takes numbers and booleans: true becomes "true" and 2 becomes "2", while an array
  // fails.
  std::string encoder = keys.Text("hardwareEncoder");
  if (!keys)
    return FailedCode("");
  GlobalConfig::AddConfigItem("use_hw_accelerate_en", encoder.c_str());
  std::string decoder = keys.Text("hardwareDecoder");
  if (!keys)
    return FailedCode("");
  GlobalConfig::AddConfigItem("use_hw_accelerate_de", decoder.c_str());
  return SucceededCode("");
}

const char* VQEImple::SwapVideoWb(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  bool enable = keys.Flag("enable");
  if (!keys)
    return FailedCode("");
  strovaInterface->SwapVideoAndWhiteboard(enable);
  return SucceededCode("");
}

const char* VQEImple::SetLatencyThreshold(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Keys remembers a failed read, so the one test below covers both thresholds.
  int latency_threshold = keys.Int("latencyThreshold");
  // A low value is raised, not refused: 1500 becomes 2000, while 2500 stays. The minimum does not
  // serve as a default, because a missing key still fails the test below.
  int downlink_threshold = std::max(keys.Int("switchDownlinkThreshold"),
                                    kMinSwitchDownlinkThreshold);
  if (!keys)
    return FailedCode("");
  strovaInterface->SetLatencyThresholds(latency_threshold, downlink_threshold);
  return SucceededCode("");
}

const char* VQEImple::EnableCallbackAudio(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  bool enable = keys.Flag("enable");
  if (!keys)
    return FailedCode("");
  strovaInterface->EnableAudioCallback(enable);
  return SucceededCode("");
}

// Without a library object there is nothing to report; still a success.
const char* VQEImple::ControlLogReport(Json::Value& params) {
  Keys keys(params);
  // A real boolean is required, so 1 fails. This is checked before the library object is looked at
  // and so holds without one too.
  bool status = keys.Typed("status", IsFlag).asBool();
  if (!keys)
    return FailedCode("");
  if (strovaInterface)
    strovaInterface->EnableLogReport(status);
  return SucceededCode("");
}

const char* VQEImple::ChangeWaterMask(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string prefix = keys.Typed("prefix", IsText).asString();
  if (!keys)
    return FailedCode("");
  // The library's bool decides the answer: on false even a well-formed prefix is answered as
  // failed.
  return vqe_keys::Answer(*this,
                          strovaInterface->SetWatermarkPrefix(prefix.c_str()));
}

const char* VQEImple::SendRoomMessage(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // A null messageType counts as missing; its type is not checked here. The whole params object is
  // handed on, so other members such as body reach the library too.
  keys.Present("messageType");
  if (!keys)
    return FailedCode("");
  strovaInterface->RelayRoomMessage(params);
  return SucceededCode("");
}

const char* VQEImple::OnDataChannelPipeServerCreated(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string name = keys.Typed("name", IsText).asString();
  if (!keys)
    return FailedCode("");
  strovaInterface->SetDataPipeName(name.c_str());
  return SucceededCode("");
}

const char* VQEImple::SetFlowType(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  int flow_type = keys.Int("flowType");
  if (!keys)
    return FailedCode("");
  strovaInterface->SetFlowKind(flow_type);
  return SucceededCode("");
}

const char* VQEImple::SetCameraStreamUseH265(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  bool enable = keys.Typed("enable", IsFlag).asBool();
  if (!keys)
    return FailedCode("");
  // Optional, so it is read after the check. An array or a missing key leaves the text empty, and
  // the H265 switch is still set.
  const Json::Value& encoder_param = keys.Raw("encoderParam");
  std::string text;
  if (encoder_param.isObject()) {
    // FastWriter sorts members by name and ends with a newline: w 1280 and fps 15 give
    // {"fps":15,"w":1280} plus the newline, which the library receives as well.
    text = Json::FastWriter().write(encoder_param);
    // The text is an argument and not the format, so a percent sign in it is logged as it stands.
    VQE_LOG(4, "%s", text.c_str());
  }
  strovaInterface->SetCameraH265(enable, text.c_str());
  return SucceededCode("");
}
