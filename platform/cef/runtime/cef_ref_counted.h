// Intrusive, thread-safe reference counting for framework objects.
//
// A class derives from CefBaseRefCounted (or provides AddRef/Release itself)
// and adds IMPLEMENT_REFCOUNTING(ClassName) to its body; CefRefPtr<T> holds
// one reference.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_REF_COUNTED_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_REF_COUNTED_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

// Raw and owning pointer spellings used by framework interfaces.
template <class T>
using CefRawPtr = T*;
template <class T>
using CefOwnPtr = std::unique_ptr<T>;

// Base of every reference-counted framework interface.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // Returns true when this call released the last reference (the object has
  // then been destroyed).
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() {}
};

// The count behind IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  CefRefCount() = default;
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the count dropped to zero.
  bool Release() const {
    return count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const {
    return count_.load(std::memory_order_acquire) >= 1;
  }

 private:
  mutable std::atomic<int> count_{0};
};

// Adds the reference-counting operations to ClassName; the last Release
// deletes the object.
#define IMPLEMENT_REFCOUNTING(ClassName)          \
 public:                                          \
  void AddRef() const {                           \
    ref_count_.AddRef();                          \
  }                                               \
  bool Release() const {                          \
    if (ref_count_.Release()) {                   \
      delete static_cast<const ClassName*>(this); \
      return true;                                \
    }                                             \
    return false;                                 \
  }                                               \
  bool HasOneRef() const {                        \
    return ref_count_.HasOneRef();                \
  }                                               \
  bool HasAtLeastOneRef() const {                 \
    return ref_count_.HasAtLeastOneRef();         \
  }                                               \
                                                  \
 private:                                         \
  CefRefCount ref_count_

// As IMPLEMENT_REFCOUNTING, but the last Release hands the object to
// Deleter::Destruct(const ClassName*) (see CefDeleteOnThread in cef_task.h).
#define IMPLEMENT_REFCOUNTING_WITH_DELETER(ClassName, Deleter) \
 public:                                                       \
  void AddRef() const {                                        \
    ref_count_.AddRef();                                       \
  }                                                            \
  bool Release() const {                                       \
    if (ref_count_.Release()) {                                \
      Deleter::Destruct(static_cast<const ClassName*>(this));  \
      return true;                                             \
    }                                                          \
    return false;                                              \
  }                                                            \
  bool HasOneRef() const {                                     \
    return ref_count_.HasOneRef();                             \
  }                                                            \
  bool HasAtLeastOneRef() const {                              \
    return ref_count_.HasAtLeastOneRef();                      \
  }                                                            \
                                                               \
 private:                                                      \
  CefRefCount ref_count_

// Holds one reference to a T (any class with AddRef/Release). Converts
// implicitly to T*, so it compares, tests and orders like a plain pointer.
template <class T>
class CefRefPtr {
 public:
  using element_type = T;

  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(other.ptr_) {
    other.ptr_ = nullptr;
  }
  template <class U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  template <class U>
  CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.release()) {}

  ~CefRefPtr() {
    if (ptr_)
      ptr_->Release();
  }

  CefRefPtr& operator=(T* p) {
    CefRefPtr(p).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) {
    CefRefPtr().swap(*this);
    return *this;
  }
  CefRefPtr& operator=(const CefRefPtr& other) {
    CefRefPtr(other).swap(*this);
    return *this;
  }
  CefRefPtr& operator=(CefRefPtr&& other) noexcept {
    CefRefPtr(std::move(other)).swap(*this);
    return *this;
  }
  template <class U>
  CefRefPtr& operator=(const CefRefPtr<U>& other) {
    CefRefPtr(other).swap(*this);
    return *this;
  }
  template <class U>
  CefRefPtr& operator=(CefRefPtr<U>&& other) {
    CefRefPtr(std::move(other)).swap(*this);
    return *this;
  }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  operator T*() const { return ptr_; }

  void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }
  void reset() { CefRefPtr().swap(*this); }
  // Gives up the reference without releasing it.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  T* ptr_ = nullptr;
};

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_REF_COUNTED_H_
