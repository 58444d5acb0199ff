// The board-data pusher as the board sees it. Until the data channel is
// built it behaves as with the channel closed: no thread, nothing sent.
#ifndef LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_
#define LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_

#include <mutex>

#include "ppapi-board/sync/service_slot.h"

class WBInstance;

// Instance, Destroy and SetInstanceForTesting come from SyncService.
class DataPush : public SyncService<DataPush> {
 public:
  virtual ~DataPush();

  virtual void StartCapture();
  virtual void SetWbInstance(WBInstance* instance);
  virtual void EmptyInstance(WBInstance* instance);
  virtual void Reset();

 protected:
  friend class SyncService<DataPush>;
  DataPush();

 private:
  std::mutex lock_;
  WBInstance* instance_ = nullptr;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_
