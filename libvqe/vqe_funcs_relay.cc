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
#include "shared_files/file_logger.h"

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

using vqe_params::IsFlag;
using vqe_params::IsText;
using vqe_params::Member;

// Below this the library switches the downlink too eagerly.
constexpr int kMinSwitchDownlinkThreshold = 2000;

}  // namespace

bool HasMutedParam(Json::Value& params, bool& out) {
  if (!params.isObject())
    return false;
  const Json::Value& muted = Member(params, "muted");
  if (muted.isNull())
    return false;
  out = muted.asBool();
  return true;
}

const char* VQEImple::GetQuillonSignalingVersion(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  const char* version = strovaInterface->QuerySignalingVersion();
  Json::Value data(Json::objectValue);
  data["quillonSingalingVersion"] = version ? version : "";
  return SucceededCode(data);
}

const char* VQEImple::GetOpenWindowList(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  uint32_t width = 0, height = 0;
  if (smallClass) {
    if (!params.isObject())
      return FailedCode("");
    const Json::Value& frame_width = Member(params, "frameWidth");
    if (frame_width.isNull())
      return FailedCode("");
    width = frame_width.asUInt();
    const Json::Value& frame_height = Member(params, "frameHeight");
    if (frame_height.isNull())
      return FailedCode("");
    height = frame_height.asUInt();
  }
  const char* list =
      strovaInterface->ListOpenWindows(width, height, smallClass);
  if (!list)
    return FailedCode("return NULL");
  // The library's text lives only until its next call.
  std::string text = list;
  Json::Value windows;
  Json::Reader reader(Json::Features::all());
  if (!reader.parse(text, windows, false))
    return FailedCode("");
  return SucceededCode(windows);
}

const char* VQEImple::NewMessageNotify(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  bool has_new = Member(params, "hasNewMessage").asBool();
  strovaInterface->NotifyNewMessage(has_new);
  return SucceededCode("");
}

// The configuration is the library's global one: no library object needed.
const char* VQEImple::UseHardwareAccelerate(Json::Value& params) {
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& encoder = Member(params, "hardwareEncoder");
  if (encoder.isNull())
    return FailedCode("");
  std::string encoder_text = encoder.asString();
  GlobalConfig::AddConfigItem("use_hw_accelerate_en", encoder_text.c_str());
  const Json::Value& decoder = Member(params, "hardwareDecoder");
  if (decoder.isNull())
    return FailedCode("");
  std::string decoder_text = decoder.asString();
  GlobalConfig::AddConfigItem("use_hw_accelerate_de", decoder_text.c_str());
  return SucceededCode("");
}

const char* VQEImple::SwapVideoWb(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& enable = Member(params, "enable");
  if (enable.isNull())
    return FailedCode("");
  strovaInterface->SwapVideoAndWhiteboard(enable.asBool());
  return SucceededCode("");
}

const char* VQEImple::SetLatencyThreshold(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& latency = Member(params, "latencyThreshold");
  if (latency.isNull())
    return FailedCode("");
  int latency_threshold = latency.asInt();
  const Json::Value& downlink = Member(params, "switchDownlinkThreshold");
  if (downlink.isNull())
    return FailedCode("");
  int downlink_threshold =
      std::max(downlink.asInt(), kMinSwitchDownlinkThreshold);
  strovaInterface->SetLatencyThresholds(latency_threshold, downlink_threshold);
  return SucceededCode("");
}

const char* VQEImple::EnableCallbackAudio(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& enable = Member(params, "enable");
  if (enable.isNull())
    return FailedCode("");
  strovaInterface->EnableAudioCallback(enable.asBool());
  return SucceededCode("");
}

// Without a library object there is nothing to report; still a success.
const char* VQEImple::ControlLogReport(Json::Value& params) {
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& status = Member(params, "status");
  if (!IsFlag(status))
    return FailedCode("");
  if (strovaInterface)
    strovaInterface->EnableLogReport(status.asBool());
  return SucceededCode("");
}

const char* VQEImple::ChangeWaterMask(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& prefix = Member(params, "prefix");
  if (!IsText(prefix))
    return FailedCode("");
  if (!strovaInterface->SetWatermarkPrefix(prefix.asCString()))
    return FailedCode("");
  return SucceededCode("");
}

const char* VQEImple::SendRoomMessage(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  if (Member(params, "messageType").isNull())
    return FailedCode("");
  strovaInterface->RelayRoomMessage(params);
  return SucceededCode("");
}

const char* VQEImple::OnDataChannelPipeServerCreated(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& name = Member(params, "name");
  if (!IsText(name))
    return FailedCode("");
  strovaInterface->SetDataPipeName(name.asCString());
  return SucceededCode("");
}

const char* VQEImple::SetFlowType(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& flow_type = Member(params, "flowType");
  if (flow_type.isNull())
    return FailedCode("");
  strovaInterface->SetFlowKind(flow_type.asInt());
  return SucceededCode("");
}

const char* VQEImple::SetCameraStreamUseH265(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& enable = Member(params, "enable");
  if (!IsFlag(enable))
    return FailedCode("");
  const Json::Value& encoder_param = Member(params, "encoderParam");
  std::string text;
  if (encoder_param.isObject()) {
    text = Json::FastWriter().write(encoder_param);
    VQE_LOG(4, "%s", text.c_str());
  }
  strovaInterface->SetCameraH265(enable.asBool(), text.c_str());
  return SucceededCode("");
}
