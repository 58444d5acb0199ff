// Publishing and attaching: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterPublishFunctions(VQEImple::FuncTable& table) {
  table.emplace("PublishAV", &VQEImple::PublishAV);
  table.emplace("PublishAVWithID", &VQEImple::PublishAVWithID);
  table.emplace("PublishAVClose", &VQEImple::PublishAVClose);
  table.emplace("PublishAVCloseWithID", &VQEImple::PublishAVCloseWithID);
  table.emplace("PublishAVRelease", &VQEImple::PublishAVRelease);
  table.emplace("PublishAVReleaseWithID", &VQEImple::PublishAVReleaseWithID);
  table.emplace("AllPublishAVRelease", &VQEImple::AllPublishAVRelease);
  table.emplace("AttachVideo", &VQEImple::AttachVideo);
  table.emplace("DetachVideo", &VQEImple::DetachVideo);
  table.emplace("DetachVideoWithID", &VQEImple::DetachVideoWithID);
  table.emplace("AttachAudio", &VQEImple::AttachAudio);
  table.emplace("AttachAudioWithID", &VQEImple::AttachAudioWithID);
  table.emplace("DetachAudio", &VQEImple::DetachAudio);
  table.emplace("DetachAudioWithID", &VQEImple::DetachAudioWithID);
  table.emplace("AttachMixedAudioWithID", &VQEImple::AttachMixedAudioWithID);
  table.emplace("DetachMixedAudioWithID", &VQEImple::DetachMixedAudioWithID);
  table.emplace("MuteMic", &VQEImple::MuteMic);
  table.emplace("UnMuteMic", &VQEImple::UnMuteMic);
  table.emplace("SetPushLinkType", &VQEImple::SetPushLinkType);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::PublishAV(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PublishAVWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PublishAVClose(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PublishAVCloseWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PublishAVRelease(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PublishAVReleaseWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::AllPublishAVRelease(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::AttachVideo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DetachVideo(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DetachVideoWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::AttachAudio(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::AttachAudioWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DetachAudio(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DetachAudioWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::AttachMixedAudioWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::DetachMixedAudioWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::MuteMic(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::UnMuteMic(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetPushLinkType(Json::Value& params) {
  return NotBuilt();
}
