// Video devices and preview: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterVideoFunctions(VQEImple::FuncTable& table) {
  table.emplace("EnumVideoDevices", &VQEImple::EnumVideoDevices);
  table.emplace("SetVideoDevice", &VQEImple::SetVideoDevice);
  table.emplace("SetVideoDeviceWithID", &VQEImple::SetVideoDeviceWithID);
  table.emplace("SetWideScreen", &VQEImple::SetWideScreen);
  table.emplace("SetWideScreenWithID", &VQEImple::SetWideScreenWithID);
  table.emplace("PopupCameraSettingWindow",
                &VQEImple::PopupCameraSettingWindow);
  table.emplace("PopupVideoWindow", &VQEImple::PopupVideoWindow);
  table.emplace("BeautifyAndDenoise", &VQEImple::BeautifyAndDenoise);
  table.emplace("BeautifyAndDenoiseWithID",
                &VQEImple::BeautifyAndDenoiseWithID);
  table.emplace("SetScreenShareQuality", &VQEImple::SetScreenShareQuality);
  table.emplace("SetScreenShareQualityWithID",
                &VQEImple::SetScreenShareQualityWithID);
  table.emplace("SetPreviewCamera", &VQEImple::SetPreviewCamera);
  table.emplace("SetPreviewCameraWidescreen",
                &VQEImple::SetPreviewCameraWidescreen);
  table.emplace("SetPreviewCameraBeauty", &VQEImple::SetPreviewCameraBeauty);
  table.emplace("StartPlayLocalVideo", &VQEImple::StartPlayLocalVideo);
  table.emplace("StopPlayLocalVideo", &VQEImple::StopPlayLocalVideo);
  table.emplace("StopPlayLocalVideoWithID",
                &VQEImple::StopPlayLocalVideoWithID);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::EnumVideoDevices(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetVideoDevice(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetVideoDeviceWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetWideScreen(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetWideScreenWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PopupCameraSettingWindow(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PopupVideoWindow(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::BeautifyAndDenoise(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::BeautifyAndDenoiseWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetScreenShareQuality(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetScreenShareQualityWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetPreviewCamera(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetPreviewCameraWidescreen(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetPreviewCameraBeauty(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartPlayLocalVideo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopPlayLocalVideo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopPlayLocalVideoWithID(Json::Value& params) {
  return NotBuilt();
}
