// System information and performance: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterSystemFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetCurrentPerform", &VQEImple::GetCurrentPerform);
  table.emplace("GetCPUType", &VQEImple::GetCPUType);
  table.emplace("GetOSVersion", &VQEImple::GetOSVersion);
  table.emplace("GetUserSystemInfo", &VQEImple::GetUserSystemInfo);
  table.emplace("GetBrightness", &VQEImple::GetBrightness);
  table.emplace("SetBrightness", &VQEImple::SetBrightness);
  table.emplace("GetCurrentPerformEx", &VQEImple::GetCurrentPerformEx);
  table.emplace("GetSystemInfo", &VQEImple::GetSystemInfo);
  table.emplace("GetPCInfo", &VQEImple::GetPCInfo);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::GetCurrentPerform(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetCPUType(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetOSVersion(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetUserSystemInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetBrightness(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetBrightness(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetCurrentPerformEx(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetSystemInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetPCInfo(Json::Value& params) {
  return NotBuilt();
}
