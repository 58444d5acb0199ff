// Logs, diagnostics, processes and transcoding: page functions of the engine's
// name table.
#include "libvqe/vqe_impl.h"

void RegisterDiagFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetBlackList", &VQEImple::GetBlackList);
  table.emplace("KillProcesses", &VQEImple::KillProcesses);
  table.emplace("SetLogInfo", &VQEImple::SetLogInfo);
  table.emplace("DoUpLoad", &VQEImple::DoUpLoad);
  table.emplace("WriteFELog", &VQEImple::WriteFELog);
  table.emplace("StartCheckNetwork", &VQEImple::StartCheckNetwork);
  table.emplace("StopCheckNetwork", &VQEImple::StopCheckNetwork);
  table.emplace("SetClientConfig", &VQEImple::SetClientConfig);
  table.emplace("GetProcessList", &VQEImple::GetProcessList);
  table.emplace("TerminateProcessByPID", &VQEImple::TerminateProcessByPID);
  table.emplace("GetHostInfos", &VQEImple::GetHostInfos);
  table.emplace("InitVodTranscode", &VQEImple::InitVodTranscode);
  table.emplace("StartVodTranscode", &VQEImple::StartVodTranscode);
  table.emplace("StopVodTranscode", &VQEImple::StopVodTranscode);
  table.emplace("GetVodTranscodePath", &VQEImple::GetVodTranscodePath);
  table.emplace("OnCallVodTranscodeCaptureSignalImagsFinish",
                &VQEImple::OnCallVodTranscodeCaptureSignalImagsFinish);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::GetBlackList(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::KillProcesses(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetLogInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DoUpLoad(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::WriteFELog(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartCheckNetwork(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopCheckNetwork(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetClientConfig(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetProcessList(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::TerminateProcessByPID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetHostInfos(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::InitVodTranscode(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartVodTranscode(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopVodTranscode(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetVodTranscodePath(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::OnCallVodTranscodeCaptureSignalImagsFinish(
    Json::Value& params) {
  return NotBuilt();
}
