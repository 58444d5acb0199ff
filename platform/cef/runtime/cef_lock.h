// The framework base library's non-recursive lock and its scoped helpers.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_LOCK_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_LOCK_H_

#include <mutex>

namespace base {
namespace cef_internal {

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  // True when the lock was free and is now held.
  bool Try() { return mutex_.try_lock(); }
  // Kept for callers that document a held lock; checks nothing.
  void AssertAcquired() const {}

 private:
  std::mutex mutex_;
};

// Holds the lock for its scope.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() { lock_.Release(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  Lock& lock_;
};

// Releases a held lock for its scope and takes it again at the end.
class AutoUnlock {
 public:
  explicit AutoUnlock(Lock& lock) : lock_(lock) { lock_.Release(); }
  ~AutoUnlock() { lock_.Acquire(); }
  AutoUnlock(const AutoUnlock&) = delete;
  AutoUnlock& operator=(const AutoUnlock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace cef_internal

using cef_internal::AutoLock;
using cef_internal::AutoUnlock;
using cef_internal::Lock;

}  // namespace base

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_LOCK_H_
