// Room-engine configuration and rooms: page functions of the engine's name
// table.
#include "libvqe/vqe_impl.h"

void RegisterRoomFunctions(VQEImple::FuncTable& table) {
  table.emplace("SetRoomEngineConfig", &VQEImple::SetRoomEngineConfig);
  table.emplace("JoinRoom", &VQEImple::JoinRoom);
  table.emplace("JoinRoom_v2", &VQEImple::JoinRoom_v2);
  table.emplace("LeaveRoom", &VQEImple::LeaveRoom);
  table.emplace("LeaveRoom_v2", &VQEImple::LeaveRoom_v2);
  table.emplace("StartWbPlayMedia", &VQEImple::StartWbPlayMedia);
  table.emplace("SetRuntimeInfoInter", &VQEImple::SetRuntimeInfoInter);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::SetRoomEngineConfig(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::JoinRoom(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::JoinRoom_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::LeaveRoom(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::LeaveRoom_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartWbPlayMedia(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetRuntimeInfoInter(Json::Value& params) {
  return NotBuilt();
}
