// Beauty: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterBeautyFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetBeautyBaseInfo", &VQEImple::GetBeautyBaseInfo);
  table.emplace("SetBeautyBase", &VQEImple::SetBeautyBase);
  table.emplace("UpdateBeautyBase", &VQEImple::UpdateBeautyBase);
  table.emplace("GetBeautyFilterInfo", &VQEImple::GetBeautyFilterInfo);
  table.emplace("SetBeautyFilter", &VQEImple::SetBeautyFilter);
  table.emplace("SetMakeupFilters", &VQEImple::SetMakeupFilters);
  table.emplace("SetBeautyVirtual", &VQEImple::SetBeautyVirtual);
  table.emplace("GetBeautyVirtualInfo", &VQEImple::GetBeautyVirtualInfo);
  table.emplace("DownloadBeautyRc", &VQEImple::DownloadBeautyRc);
  table.emplace("SwitchBeauty", &VQEImple::SwitchBeauty);
  table.emplace("CloseBeauty", &VQEImple::CloseBeauty);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::GetBeautyBaseInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetBeautyBase(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::UpdateBeautyBase(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetBeautyFilterInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetBeautyFilter(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetMakeupFilters(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetBeautyVirtual(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetBeautyVirtualInfo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DownloadBeautyRc(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SwitchBeauty(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::CloseBeauty(Json::Value& params) {
  return NotBuilt();
}
