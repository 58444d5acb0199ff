// Display, sleep and eye care: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterDisplayFunctions(VQEImple::FuncTable& table) {
  table.emplace("OpenEyeCareModel", &VQEImple::OpenEyeCareModel);
  table.emplace("CloseEyeCareModel", &VQEImple::CloseEyeCareModel);
  table.emplace("JudgeEyeCareState", &VQEImple::JudgeEyeCareState);
  table.emplace("DisableSleep", &VQEImple::DisableSleep);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::OpenEyeCareModel(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::CloseEyeCareModel(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::JudgeEyeCareState(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DisableSleep(Json::Value& params) {
  return NotBuilt();
}
