#include "ppapi-board/sync/data_push.h"

#include <string>
#include <utility>

#include "name_pipe/data_server_channel.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/sync/sync_board.h"
#include "ppapi-board/sync/sync_log.h"

#define DP_LOG(format, ...) \
  SYNC_LOG("DataPush", format __VA_OPT__(, ) __VA_ARGS__)

DataPush::DataPush() {
  DP_LOG("%s", "");
}

DataPush::~DataPush() {
  StopCapture();
  DP_LOG("%s", "");
  channel_.reset();
}

void DataPush::StartCapture() {
  DP_LOG("%s", "");
  if (started_)
    return;
  started_ = true;
  thread_.Start([this] { RunPass(); },
                [this] {
                  channel_.reset();
                  DP_LOG("exit");
                });
}

void DataPush::StopCapture() {
  DP_LOG("%s", "");
  if (started_ && thread_.Stop())
    DP_LOG("exit");
}

void DataPush::SetWbInstance(WBInstance* instance) {
  SetBoard(instance);
}

void DataPush::EmptyInstance(WBInstance* instance) {
  EmptyBoard(instance);
  ForgetLockedPushInstance(instance);
}

void DataPush::SetBoard(SyncBoard* board) {
  DP_LOG("%s", "");
  std::lock_guard<std::mutex> hold(instance_lock_);
  instance_ = board;
}

void DataPush::EmptyBoard(SyncBoard* board) {
  DP_LOG("%s", "");
  std::lock_guard<std::mutex> hold(instance_lock_);
  if (instance_ == board)
    instance_ = nullptr;
  // A snapshot task posted to it is dropped with it: post it again to the
  // next board.
  if (snapshot_board_ == board) {
    snapshot_mark_.reset();
    snapshot_board_ = nullptr;
  }
}

void DataPush::Reset() {
  DP_LOG("%s", "");
  std::lock_guard<std::mutex> hold(channel_lock_);
  logged_in_ = false;
  renew_channel_ = true;
}

// Each callback logs once its change is made, so a reader of the log knows
// the pusher has it.
void DataPush::OnDataLogin(void* context) {
  if (DataPush* self = static_cast<DataPush*>(context)) {
    std::lock_guard<std::mutex> hold(self->channel_lock_);
    self->logged_in_ = true;
    // Every login gets the snapshot, a client taking over the channel too.
    self->login_snapshot_ = true;
  }
  DP_LOG("OnDataLogin");
}

void DataPush::OnDataLogout(void* context) {
  if (DataPush* self = static_cast<DataPush*>(context)) {
    std::lock_guard<std::mutex> hold(self->channel_lock_);
    self->logged_in_ = false;
    self->renew_channel_ = true;
  }
  DP_LOG("OnDataLogout");
}

// An error before login keeps the server: the next client may connect
// under the same name.
void DataPush::OnDataError(void* context) {
  if (DataPush* self = static_cast<DataPush*>(context)) {
    std::lock_guard<std::mutex> hold(self->channel_lock_);
    if (self->logged_in_) {
      self->logged_in_ = false;
      self->renew_channel_ = true;
    }
  }
  DP_LOG("OnDataError");
}

void DataPush::RunPass() {
  std::lock_guard<std::mutex> hold(instance_lock_);
  if (!instance_ || !instance_->DataChannelOpen())
    return;
  bool renew;
  {
    std::lock_guard<std::mutex> flags(channel_lock_);
    renew = renew_channel_;
  }
  if ((!channel_ || renew) && !RenewChannel())
    return;
  {
    std::lock_guard<std::mutex> flags(channel_lock_);
    if (!logged_in_)
      return;
    if (login_snapshot_ && !snapshot_pending_) {
      snapshot_pending_ = true;
      snapshot_mark_.reset();
      snapshot_board_ = nullptr;
    }
    login_snapshot_ = false;
  }
  if (snapshot_pending_) {
    if (!SnapshotQueued())
      return;
    snapshot_pending_ = false;
    snapshot_mark_.reset();
    snapshot_board_ = nullptr;
  }
  std::lock_guard<std::mutex> sending(channel_lock_);
  if (!logged_in_)
    return;
  std::string text = DataToolManager::Instance()->GetDataJson();
  if (!text.empty())
    channel_->SendDataToolContents(static_cast<int32_t>(text.size()),
                                   text.data());
}

bool DataPush::RenewChannel() {
  DP_LOG("create new data channel");
  {
    // Cleared first: a logout or reset that comes while the new server is
    // made counts for it.
    std::lock_guard<std::mutex> flags(channel_lock_);
    logged_in_ = false;
    renew_channel_ = false;
  }
  channel_.reset();
  auto fresh = std::make_unique<Data_ServerChannel>(OnDataLogin, OnDataLogout,
                                                    OnDataError, this);
  if (!fresh->InitPipeChannel()) {
    DP_LOG("Init audio channel failed");
    return false;
  }
  channel_ = std::move(fresh);
  std::string name = channel_->ServerName();
  DP_LOG("_dataChannel pipe server name:%s", name.c_str());
  instance_->PostToPage(
      {{"funcName", "dataChannelPipeName"}, {"params", {{"name", name}}}});
  snapshot_pending_ = true;
  snapshot_mark_.reset();
  snapshot_board_ = nullptr;
  return true;
}

// The snapshot is queued on the main thread, behind whatever the board
// queued before the login, so that the first message holds both in order.
bool DataPush::SnapshotQueued() {
  if (snapshot_mark_ && snapshot_board_ == instance_)
    return snapshot_mark_->load();
  auto mark = std::make_shared<std::atomic<bool>>(false);
  snapshot_mark_ = mark;
  snapshot_board_ = instance_;
  instance_->PostSendAllDocPageInfo([mark] { mark->store(true); });
  return false;
}
