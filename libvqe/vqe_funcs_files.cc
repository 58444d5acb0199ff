// Files, pictures and screenshots: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterFilesFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetFileSaveDirectory", &VQEImple::GetFileSaveDirectory);
  table.emplace("SetFileSaveDirectory", &VQEImple::SetFileSaveDirectory);
  table.emplace("DecodeBase64AndSave", &VQEImple::DecodeBase64AndSave);
  table.emplace("OpenImageFile", &VQEImple::OpenImageFile);
  table.emplace("ScreenShot", &VQEImple::ScreenShot);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::GetFileSaveDirectory(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetFileSaveDirectory(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DecodeBase64AndSave(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::OpenImageFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::ScreenShot(Json::Value& params) {
  return NotBuilt();
}
