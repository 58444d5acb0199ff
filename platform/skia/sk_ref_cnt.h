// Intrusive reference counting for the drawing layer's shared objects
// (images, data, typefaces, effects), with the sk_sp smart pointer.
#ifndef PLATFORM_SKIA_SK_REF_CNT_H_
#define PLATFORM_SKIA_SK_REF_CNT_H_

#include <atomic>
#include <cstddef>
#include <utility>

// Base for shared objects whose lifetime is an atomic count held in the object itself; sk_sp below
// drives it, one counted reference per non-null pointer. A new object starts with a count of 1,
// owned by its creator, so sk_make_sp adopts it without calling ref().
class SkRefCnt {
 public:
  SkRefCnt() = default;
  SkRefCnt(const SkRefCnt&) = delete;
  SkRefCnt& operator=(const SkRefCnt&) = delete;
  virtual ~SkRefCnt() = default;

  // Relaxed order is enough because the caller must already hold a reference.
  void ref() const { count_.fetch_add(1, std::memory_order_relaxed); }
  void unref() const {
    // fetch_sub returns the value before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes other owners' writes visible before the delete.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete this;
  }
  bool unique() const { return count_.load(std::memory_order_acquire) == 1; }

 private:
  mutable std::atomic<int> count_{1};
};

template <typename T>
class sk_sp {
 public:
  using element_type = T;

  constexpr sk_sp() = default;
  constexpr sk_sp(std::nullptr_t) {}
  // Adopts a reference the caller owns.
  explicit sk_sp(T* p) : ptr_(p) {}
  sk_sp(const sk_sp& o) : ptr_(o.ptr_) {
    if (ptr_)
      ptr_->ref();
  }
  template <typename U>
  sk_sp(const sk_sp<U>& o) : ptr_(o.get()) {
    if (ptr_)
      ptr_->ref();
  }
  // Takes over the reference and leaves the source null, so the count stays unchanged.
  sk_sp(sk_sp&& o) noexcept : ptr_(o.release()) {}
  template <typename U>
  sk_sp(sk_sp<U>&& o) noexcept : ptr_(o.release()) {}
  ~sk_sp() {
    if (ptr_)
      ptr_->unref();
  }

  sk_sp& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  sk_sp& operator=(const sk_sp& o) {
    // The new reference is taken before reset() drops the old one, so an object held by both sides
    // survives.
    if (this != &o)
      reset(o.ptr_ ? (o.ptr_->ref(), o.ptr_) : nullptr);
    return *this;
  }
  sk_sp& operator=(sk_sp&& o) noexcept {
    reset(o.release());
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  void reset(T* p = nullptr) {
    // The new pointer is stored before the old object is released, as that release may run a
    // destructor.
    T* old = ptr_;
    ptr_ = p;
    if (old)
      old->unref();
  }
  [[nodiscard]] T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  T* ptr_ = nullptr;
};

template <typename T, typename U>
bool operator==(const sk_sp<T>& a, const sk_sp<U>& b) {
  return a.get() == b.get();
}
template <typename T>
bool operator==(const sk_sp<T>& a, std::nullptr_t) {
  return !a;
}

template <typename T, typename... Args>
sk_sp<T> sk_make_sp(Args&&... args) {
  return sk_sp<T>(new T(std::forward<Args>(args)...));
}

// Shares a pointer the caller only borrows by adding a reference for the result.
template <typename T>
sk_sp<T> sk_ref_sp(T* p) {
  if (p)
    p->ref();
  return sk_sp<T>(p);
}

#endif  // PLATFORM_SKIA_SK_REF_CNT_H_
