// Completion callbacks and the factory that binds them to an object.
#ifndef LORVAN_PLATFORM_PPAPI_CPP_COMPLETION_CALLBACK_H_
#define LORVAN_PLATFORM_PPAPI_CPP_COMPLETION_CALLBACK_H_

#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "ppapi/c/pp_abi.h"

namespace pp {

// A function and its user data, run once with a result on the main thread.
// An operation that fails at once returns its error and still runs the
// callback with that error from the main loop, unless the callback is
// optional; so every non-optional callback handed to an operation runs
// exactly once.
class CompletionCallback {
 public:
  // A callback without a function: the operation would block. The main
  // thread may not block, so operations answer PP_ERROR_BLOCKS_MAIN_THREAD.
  CompletionCallback()
      : cc_{nullptr, nullptr, PP_COMPLETIONCALLBACK_FLAG_NONE} {}
  CompletionCallback(PP_CompletionCallback_Func func, void* user_data)
      : cc_{func, user_data, PP_COMPLETIONCALLBACK_FLAG_NONE} {}
  CompletionCallback(PP_CompletionCallback_Func func,
                     void* user_data,
                     int32_t flags)
      : cc_{func, user_data, flags} {}

  void set_flags(int32_t flags) { cc_.flags = flags; }
  int32_t flags() const { return cc_.flags; }
  bool IsOptional() const {
    return cc_.func == nullptr ||
           (cc_.flags & PP_COMPLETIONCALLBACK_FLAG_OPTIONAL) != 0;
  }
  // Runs the function now, on this thread.
  void Run(int32_t result) {
    if (cc_.func)
      cc_.func(cc_.user_data, result);
  }
  // For operation wrappers: an immediate result other than "pending"
  // schedules the callback with it (unless optional). Returns `result`.
  int32_t MayForce(int32_t result) const;

  const PP_CompletionCallback& pp_completion_callback() const { return cc_; }

 private:
  PP_CompletionCallback cc_;
};

// Makes a callback that does nothing.
CompletionCallback BlockUntilComplete();

struct NonThreadSafeThreadTraits {};
// The factory may make callbacks on any thread.
struct ThreadSafeThreadTraits {};

// Makes callbacks that run methods of one object. Once the factory is gone
// (or CancelAll is called), callbacks it made and not yet run do nothing
// when they run. Callbacks run on the main thread, where the factory's owner
// is expected to be destroyed.
template <typename T, typename ThreadTraits = NonThreadSafeThreadTraits>
class CompletionCallbackFactory {
 public:
  explicit CompletionCallbackFactory(T* object = nullptr)
      : back_(std::make_shared<Back>(object)) {}
  ~CompletionCallbackFactory() { back_->Clear(); }
  CompletionCallbackFactory(const CompletionCallbackFactory&) = delete;
  CompletionCallbackFactory& operator=(const CompletionCallbackFactory&) =
      delete;

  void Initialize(T* object) { back_->Set(object); }
  T* GetObject() { return back_->Get(); }

  // Drops every callback made so far.
  void CancelAll() {
    T* object = back_->Get();
    back_->Clear();
    back_ = std::make_shared<Back>(object);
  }

  // Runs (object->*method)(result, args...).
  template <typename... MethodArgs, typename... Args>
  CompletionCallback NewCallback(void (T::*method)(int32_t, MethodArgs...),
                                 Args&&... args) {
    return Make(method, std::forward<Args>(args)...);
  }
  template <typename... MethodArgs, typename... Args>
  CompletionCallback NewCallback(void (T::*method)(int32_t, MethodArgs...)
                                     const,
                                 Args&&... args) {
    return Make(method, std::forward<Args>(args)...);
  }

 private:
  class Back {
   public:
    explicit Back(T* object) : object_(object) {}
    T* Get() {
      std::lock_guard<std::mutex> lock(mutex_);
      return object_;
    }
    void Set(T* object) {
      std::lock_guard<std::mutex> lock(mutex_);
      object_ = object;
    }
    void Clear() { Set(nullptr); }

   private:
    std::mutex mutex_;
    T* object_;
  };

  struct Dispatcher {
    std::shared_ptr<Back> back;
    std::function<void(T*, int32_t)> call;
  };

  static void Thunk(void* user_data, int32_t result) {
    std::unique_ptr<Dispatcher> d(static_cast<Dispatcher*>(user_data));
    if (T* object = d->back->Get())
      d->call(object, result);
  }

  template <typename Method, typename... Args>
  CompletionCallback Make(Method method, Args&&... args) {
    auto* d = new Dispatcher;
    d->back = back_;
    d->call = [method, bound = std::make_tuple(
                           std::decay_t<Args>(std::forward<Args>(args))...)](
                  T* object, int32_t result) {
      std::apply([&](const auto&... a) { (object->*method)(result, a...); },
                 bound);
    };
    return CompletionCallback(&Thunk, d);
  }

  std::shared_ptr<Back> back_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_COMPLETION_CALLBACK_H_
