// Library settings and relays: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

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

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::GetQuillonSignalingVersion(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetOpenWindowList(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::NewMessageNotify(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::UseHardwareAccelerate(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SwapVideoWb(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetLatencyThreshold(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::EnableCallbackAudio(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ControlLogReport(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ChangeWaterMask(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SendRoomMessage(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::OnDataChannelPipeServerCreated(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetFlowType(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetCameraStreamUseH265(Json::Value& params) {
  return NotBuilt();
}
