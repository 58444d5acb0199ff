#include "ppapi-board/sync/data_push.h"

#include "ppapi-board/log/file_logger.h"
#include "ppapi-board/sync/service_slot.h"

DataPush::DataPush() = default;
DataPush::~DataPush() = default;

// The pusher's thread comes with the data channel.
void DataPush::StartCapture() {}

void DataPush::SetWbInstance(WBInstance* instance) {
  WB_LOG("%s", "");
  std::lock_guard<std::mutex> hold(lock_);
  instance_ = instance;
}

void DataPush::EmptyInstance(WBInstance* instance) {
  WB_LOG("%s", "");
  std::lock_guard<std::mutex> hold(lock_);
  if (instance_ == instance)
    instance_ = nullptr;
  ForgetLockedPushInstance(instance);
}

void DataPush::Reset() {
  WB_LOG("%s", "");
}
