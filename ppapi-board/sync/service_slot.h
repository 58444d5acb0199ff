// The process-wide object of one sync service: made on first use, replaced
// by a test double, deleted by Destroy and made anew on the next use (a host
// may load the module more than once in one process). A service derives
// from SyncService<itself> and befriends it.
#ifndef LORVAN_PPAPI_BOARD_SYNC_SERVICE_SLOT_H_
#define LORVAN_PPAPI_BOARD_SYNC_SERVICE_SLOT_H_

#include <mutex>

class WBInstance;

template <typename T>
class SyncService {
 public:
  // Never null.
  static T* Instance() {
    Slot& slot = TheSlot();
    std::lock_guard<std::mutex> hold(slot.lock);
    if (!slot.object)
      slot.object = new T;
    return slot.object;
  }
  // Stops the service and deletes it.
  static void Destroy(T* object) {
    {
      Slot& slot = TheSlot();
      std::lock_guard<std::mutex> hold(slot.lock);
      if (slot.object == object)
        slot.object = nullptr;
    }
    delete object;
  }
  // `object` (owned) answers Instance until it is destroyed.
  static void SetInstanceForTesting(T* object) {
    T* old;
    {
      Slot& slot = TheSlot();
      std::lock_guard<std::mutex> hold(slot.lock);
      old = slot.object;
      slot.object = object;
    }
    delete old;
  }

 private:
  struct Slot {
    std::mutex lock;
    T* object = nullptr;
  };
  static Slot& TheSlot() {
    static Slot* const slot = new Slot;
    return *slot;
  }
};

// Forgets `instance` as the board whose frames are locked for pushing.
void ForgetLockedPushInstance(WBInstance* instance);

#endif  // LORVAN_PPAPI_BOARD_SYNC_SERVICE_SLOT_H_
