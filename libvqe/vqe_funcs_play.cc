// Stream playing and statistics: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterPlayFunctions(VQEImple::FuncTable& table) {
  table.emplace("InitStreamBuffer", &VQEImple::SetPlayStreamLimits);
  table.emplace("PlayAV", &VQEImple::PlayAV);
  table.emplace("PlayAV2", &VQEImple::PlayAV2);
  table.emplace("PlayAVClose", &VQEImple::PlayAVClose);
  table.emplace("PlayAVRelease", &VQEImple::PlayAVRelease);
  table.emplace("AllPlayAVRelease", &VQEImple::AllPlayAVRelease);
  table.emplace("SetStreamBuffer", &VQEImple::SetStreamBuffer);
  table.emplace("SwitchAudioStream", &VQEImple::SwitchAudioStream);
  table.emplace("ChangeStreamVolume", &VQEImple::ChangeStreamVolume);
  table.emplace("GetBitRateReport", &VQEImple::GetBitRateReport);
  table.emplace("GetLinksInfo", &VQEImple::GetLinksInfo);
  table.emplace("GetLinksVolume", &VQEImple::GetLinksVolume);
  table.emplace("GetStreamsInfo", &VQEImple::GetStreamsInfo);
  table.emplace("RestartRtmpAgentService", &VQEImple::RestartRtmpAgentService);
  table.emplace("StopRtmpAgentService", &VQEImple::StopRtmpAgentService);
  table.emplace("GetRtmpAgentURL", &VQEImple::GetRtmpAgentURL);
  table.emplace("GetRtmpAgentStatus", &VQEImple::GetRtmpAgentStatus);
  table.emplace("GetThirdPartyStreams", &VQEImple::GetThirdPartyStreams);
  table.emplace("StartPlayThirdPartyStream",
                &VQEImple::StartPlayThirdPartyStream);
  table.emplace("StopPlayThirdPartyStream",
                &VQEImple::StopPlayThirdPartyStream);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::SetPlayStreamLimits(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PlayAV(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PlayAV2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PlayAVClose(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PlayAVRelease(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::AllPlayAVRelease(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetStreamBuffer(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SwitchAudioStream(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ChangeStreamVolume(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetBitRateReport(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetLinksInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetLinksVolume(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetStreamsInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RestartRtmpAgentService(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopRtmpAgentService(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetRtmpAgentURL(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetRtmpAgentStatus(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetThirdPartyStreams(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartPlayThirdPartyStream(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopPlayThirdPartyStream(Json::Value& params) {
  return NotBuilt();
}
