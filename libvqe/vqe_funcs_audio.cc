// Audio devices and processing: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterAudioFunctions(VQEImple::FuncTable& table) {
  table.emplace("EnumAudioDevices", &VQEImple::EnumAudioDevices);
  table.emplace("SetAudioDevice", &VQEImple::SetAudioDevice);
  table.emplace("PopupSoundCplWindow", &VQEImple::PopupSoundCplWindow);
  table.emplace("SetAudioDevicesVolume", &VQEImple::SetAudioDevicesVolume);
  table.emplace("SetMicVolume", &VQEImple::SetMicVolume);
  table.emplace("GetMicVolume", &VQEImple::GetMicVolume);
  table.emplace("GetMicScaling", &VQEImple::GetMicScaling);
  table.emplace("SetMicScaling", &VQEImple::SetMicScaling);
  table.emplace("GetSpeakerVolume", &VQEImple::GetSpeakerVolume);
  table.emplace("SetAGC", &VQEImple::SetAGC);
  table.emplace("GetAGC", &VQEImple::GetAGC);
  table.emplace("SetNS", &VQEImple::SetNS);
  table.emplace("GetNS", &VQEImple::GetNS);
  table.emplace("SetEC", &VQEImple::SetEC);
  table.emplace("GetEC", &VQEImple::GetEC);
  table.emplace("SetAiDenoise", &VQEImple::SetAiDenoise);
  table.emplace("FixChannelBug", &VQEImple::FixChannelBug);
  table.emplace("GetBoostParam", &VQEImple::GetBoostParam);
  table.emplace("SetBoostLevel", &VQEImple::SetBoostLevel);
  table.emplace("MicPlayback", &VQEImple::MicPlayback);
  table.emplace("GetSpeechLevel", &VQEImple::GetSpeechLevel);
  table.emplace("StartPlayingWaveFile", &VQEImple::StartPlayingWaveFile);
  table.emplace("StopPlayingWaveFile", &VQEImple::StopPlayingWaveFile);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::EnumAudioDevices(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetAudioDevice(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PopupSoundCplWindow(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetAudioDevicesVolume(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetMicVolume(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetMicVolume(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetMicScaling(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetMicScaling(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetSpeakerVolume(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetAGC(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetAGC(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetNS(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetNS(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetEC(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetEC(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetAiDenoise(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::FixChannelBug(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetBoostParam(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetBoostLevel(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::MicPlayback(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetSpeechLevel(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartPlayingWaveFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopPlayingWaveFile(Json::Value& params) {
  return NotBuilt();
}
