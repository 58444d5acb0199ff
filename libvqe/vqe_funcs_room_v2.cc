// Streams of the second room interface: page functions of the engine's name
// table.
#include "libvqe/vqe_impl.h"

void RegisterRoomV2Functions(VQEImple::FuncTable& table) {
  table.emplace("AddAudioStream_v2", &VQEImple::AddVideoStream_v2);
  table.emplace("AddVideoStream_v2", &VQEImple::AddVideoStream_v2);
  table.emplace("RemoveVideoStream_v2", &VQEImple::RemoveVideoStream_v2);
  table.emplace("SetVideoEncoderParams_v2",
                &VQEImple::SetVideoEncoderParams_v2);
  table.emplace("SwitchClientRole_v2", &VQEImple::SwitchClientRole_v2);
  table.emplace("RequestVideoStream_v2", &VQEImple::RequestVideoStream_v2);
  table.emplace("RejectVideoStream_v2", &VQEImple::RejectVideoStream_v2);
  table.emplace("RequestAudioStream_v2", &VQEImple::RequestAudioStream_v2);
  table.emplace("RejectAudioStream_v2", &VQEImple::RejectAudioStream_v2);
  table.emplace("RejectAllStream_v2", &VQEImple::RejectAllStream_v2);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::AddVideoStream_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RemoveVideoStream_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetVideoEncoderParams_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SwitchClientRole_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RequestVideoStream_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RejectVideoStream_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RequestAudioStream_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RejectAudioStream_v2(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::RejectAllStream_v2(Json::Value& params) {
  return NotBuilt();
}
