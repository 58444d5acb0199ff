#include "ppapi-board/sync/data_tool_manager.h"

#include "ppapi-board/log/file_logger.h"
#include "ppapi-board/sync/service_slot.h"

DataToolManager::DataToolManager() = default;
DataToolManager::~DataToolManager() = default;

void DataToolManager::SetClassId(const std::string& class_id) {
  std::lock_guard<std::mutex> hold(lock_);
  if (class_id.empty() || class_id == class_id_)
    return;
  class_id_ = class_id;
  // The document records it would clear come with the data channel.
}

void DataToolManager::SetWbInstance(WBInstance* instance) {
  WB_LOG("%s", "");
  std::lock_guard<std::mutex> hold(lock_);
  instance_ = instance;
}

void DataToolManager::EmptyInstance(WBInstance* instance) {
  WB_LOG("%s", "");
  std::lock_guard<std::mutex> hold(lock_);
  if (instance_ == instance)
    instance_ = nullptr;
  ForgetLockedPushInstance(instance);
}

void DataToolManager::SetCdnHostName(
    const std::vector<std::string>& host_names) {
  if (host_names.empty())
    return;
  std::lock_guard<std::mutex> hold(lock_);
  host_names_ = host_names;
}

// With the data channel closed nothing below is queued.
void DataToolManager::AddDocContent(int32_t, int32_t, const std::string&) {}
void DataToolManager::UpdatePageShowRect(int32_t,
                                         int32_t,
                                         const SkRect&,
                                         int32_t) {}
void DataToolManager::RestoreCommonToolContents(std::shared_ptr<WBPage>,
                                                IdMap&,
                                                bool) {
  WB_LOG("%s", "");
}
void DataToolManager::ResetAllContents(IdMap&, std::shared_ptr<WBPage>) {
  WB_LOG("%s", "");
}
std::string DataToolManager::GetDataJson() {
  return std::string();
}
std::string DataToolManager::AddImageToolContent(const std::string&,
                                                 SkPoint,
                                                 SkPoint,
                                                 WBPage*) {
  return std::string();
}
std::string DataToolManager::AddTextToolContent(SkPoint,
                                                float,
                                                SkColor,
                                                const std::vector<std::string>&,
                                                WBPage*) {
  return std::string();
}
std::string DataToolManager::UpdateTextToolContent(
    WBPage*,
    const std::string&,
    const std::vector<std::string>&,
    int32_t) {
  return std::string();
}
void DataToolManager::PushLaserToolContent(WBPage*,
                                           SkPoint,
                                           const std::string&,
                                           int32_t) {}
void DataToolManager::RemoveLaserToolContent(WBPage*,
                                             const std::string&,
                                             int32_t) {}
void DataToolManager::RemoveToolContents(const std::vector<std::string>&,
                                         WBPage*,
                                         bool) {}
void DataToolManager::UndoToolContents(const std::vector<std::string>&,
                                       IdMap&,
                                       WBPage*,
                                       bool) {}
std::string DataToolManager::GetPaintPathByToolId(const std::string&) {
  return std::string();
}
