// The process-wide slot of one sync service: made on first use, replaced by
// a test double, deleted by its Destroy and made anew on the next use (a
// host may load the module more than once in one process).
#ifndef LORVAN_PPAPI_BOARD_SYNC_SERVICE_SLOT_H_
#define LORVAN_PPAPI_BOARD_SYNC_SERVICE_SLOT_H_

#include <mutex>

class WBInstance;

template <typename T>
class ServiceSlot {
 public:
  template <typename Make>
  T* Get(Make make) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!object_)
      object_ = make();
    return object_;
  }
  void Destroy(T* object) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (object_ == object)
        object_ = nullptr;
    }
    delete object;
  }
  void Set(T* object) {
    T* old;
    {
      std::lock_guard<std::mutex> hold(lock_);
      old = object_;
      object_ = object;
    }
    delete old;
  }

 private:
  std::mutex lock_;
  T* object_ = nullptr;
};

// Forgets `instance` as the board whose frames are locked for pushing.
void ForgetLockedPushInstance(WBInstance* instance);

#endif  // LORVAN_PPAPI_BOARD_SYNC_SERVICE_SLOT_H_
