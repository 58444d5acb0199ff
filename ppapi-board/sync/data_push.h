// The board-data pusher as the board sees it. Until the data channel is
// built it behaves as with the channel closed: no thread, nothing sent.
#ifndef LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_
#define LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_

#include <mutex>

class WBInstance;

class DataPush {
 public:
  // Made on the first call (thread-safe); never null.
  static DataPush* Instance();
  // Stops the pusher and deletes it; the next Instance makes a new one.
  static void Destroy(DataPush* pusher);
  // `pusher` (owned) answers Instance until it is destroyed.
  static void SetInstanceForTesting(DataPush* pusher);

  virtual ~DataPush();

  virtual void StartCapture();
  virtual void SetWbInstance(WBInstance* instance);
  virtual void EmptyInstance(WBInstance* instance);
  virtual void Reset();

 protected:
  DataPush();

 private:
  std::mutex lock_;
  WBInstance* instance_ = nullptr;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_DATA_PUSH_H_
