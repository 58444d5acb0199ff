// The board-data pusher: serves the board's changes to one client over the
// board-data pipe. While the board it serves has its data channel open, a
// pass every 33 ms makes a pipe server when there is none (or it is to be
// renewed) and announces its name to the page; once the client has logged
// in, the first message holds what was queued before the login followed by
// the board's snapshot, then one message per pass whenever the sync manager
// has something.
//
// Threads: the pass thread; the main thread (the operations); the channel's
// loop thread (login, logout, error). Lock order: the instance lock (held
// for a whole pass), then the sync manager's locks and the board's page
// lock; the channel lock guards only the flags the callbacks change and
// each send. A channel is made and destroyed on the pass thread only and
// never under the channel lock: destruction waits for the loop thread,
// whose callbacks take it.
#ifndef LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_
#define LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "ppapi-board/sync/push_thread.h"
#include "ppapi-board/sync/service_slot.h"

class Data_ServerChannel;
class SyncBoard;
class WBInstance;

// Instance, Destroy and SetInstanceForTesting come from SyncService.
class DataPush : public SyncService<DataPush> {
 public:
  virtual ~DataPush();

  virtual void StartCapture();
  virtual void StopCapture();
  virtual void SetWbInstance(WBInstance* instance);
  virtual void EmptyInstance(WBInstance* instance);
  // The board's next pass makes a new server and announces its name.
  virtual void Reset();

  // SetWbInstance and EmptyInstance for any board.
  void SetBoard(SyncBoard* board);
  void EmptyBoard(SyncBoard* board);
  // One pass on the calling thread, as the pass thread runs it.
  void RunPass();

 protected:
  friend class SyncService<DataPush>;
  DataPush();

 private:
  static void OnDataLogin(void* context);
  static void OnDataLogout(void* context);
  static void OnDataError(void* context);
  // Makes a new server and announces it; false when none could be made.
  bool RenewChannel();
  // Under the instance lock: whether the snapshot of the login is queued,
  // posting its task when it is not yet on its way.
  bool SnapshotQueued();

  bool started_ = false;
  std::mutex instance_lock_;
  SyncBoard* instance_ = nullptr;  // under instance_lock_
  PushThread thread_;
  std::mutex channel_lock_;
  bool logged_in_ = false;       // under channel_lock_
  bool login_snapshot_ = false;  // under channel_lock_: a login to answer
  bool renew_channel_ = false;   // under channel_lock_
  // The pass thread's (and the destructor's once it is joined).
  std::unique_ptr<Data_ServerChannel> channel_;
  // Under instance_lock_: the login's snapshot is still to go out; the mark
  // its main-thread task sets, and the board it was posted to.
  bool snapshot_pending_ = false;
  std::shared_ptr<std::atomic<bool>> snapshot_mark_;
  SyncBoard* snapshot_board_ = nullptr;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_
