// Media files and recording: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"

void RegisterMediaFunctions(VQEImple::FuncTable& table) {
  table.emplace("GetMediaFileName", &VQEImple::GetMediaFileName);
  table.emplace("GetMediaFileNameWithID", &VQEImple::GetMediaFileNameWithID);
  table.emplace("OpenMediaFile", &VQEImple::OpenMediaFile);
  table.emplace("PlayMediaFile", &VQEImple::PlayMediaFile);
  table.emplace("SeekMediaFile", &VQEImple::SeekMediaFile);
  table.emplace("SetMediaFileVolume", &VQEImple::SetMediaFileVolume);
  table.emplace("PauseMediaFile", &VQEImple::PauseMediaFile);
  table.emplace("StopMediaFile", &VQEImple::StopMediaFile);
  table.emplace("CloseMediaFile", &VQEImple::CloseMediaFile);
  table.emplace("SendMicDataMediaFile", &VQEImple::SendMicDataMediaFile);
  table.emplace("StartRecord", &VQEImple::StartRecord);
  table.emplace("StopRecord", &VQEImple::StopRecord);
  table.emplace("PauseRecording", &VQEImple::PauseRecording);
  table.emplace("PopupFileFolder", &VQEImple::PopupFileFolder);
  table.emplace("GetRecordFilePath", &VQEImple::GetRecordFilePath);
  table.emplace("StartRecordFile", &VQEImple::StartRecordFile);
  table.emplace("GetRecordFileDirectory", &VQEImple::GetRecordFileDirectory);
  table.emplace("GetRecordFileDefaultDirectory",
                &VQEImple::GetRecordFileDefaultDirectory);
  table.emplace("StartWbRecord", &VQEImple::StartWbRecord);
  table.emplace("BeginWbRecord", &VQEImple::BeginWbRecord);
  table.emplace("StopWbRecord", &VQEImple::StopWbRecord);
  table.emplace("PauseWbRecord", &VQEImple::PauseWbRecord);
}

// Not built yet: each answers code -1 with empty data.
const char* VQEImple::GetMediaFileName(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetMediaFileNameWithID(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::OpenMediaFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PlayMediaFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SeekMediaFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SetMediaFileVolume(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PauseMediaFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopMediaFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::CloseMediaFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::SendMicDataMediaFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartRecord(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopRecord(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PauseRecording(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PopupFileFolder(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetRecordFilePath(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartRecordFile(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetRecordFileDirectory(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::GetRecordFileDefaultDirectory(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StartWbRecord(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::BeginWbRecord(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::StopWbRecord(Json::Value& params) {
  return NotBuilt();
}

const char* VQEImple::PauseWbRecord(Json::Value& params) {
  return NotBuilt();
}
