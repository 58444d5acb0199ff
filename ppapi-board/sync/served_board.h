// The board a sync service works for: set and forgotten by the board's
// instance on the main thread, read under `lock` by the service's passes.
#ifndef LORVAN_PPAPI_BOARD_SYNC_SERVED_BOARD_H_
#define LORVAN_PPAPI_BOARD_SYNC_SERVED_BOARD_H_

#include <mutex>

class SyncBoard;

struct ServedBoard {
  std::mutex lock;
  SyncBoard* board = nullptr;  // under lock

  void Set(SyncBoard* served) {
    std::lock_guard<std::mutex> hold(lock);
    board = served;
  }
  // Forgets `served` when it is the board served (another board may have
  // taken its place already); `also` runs under the same lock either way.
  template <typename Also>
  void Forget(SyncBoard* served, Also also) {
    std::lock_guard<std::mutex> hold(lock);
    if (board == served)
      board = nullptr;
    also();
  }
  void Forget(SyncBoard* served) {
    Forget(served, [] {});
  }
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_SERVED_BOARD_H_
