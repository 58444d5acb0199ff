// Closures and a small binder in the framework base library's spelling.
//
//   base::Closure c = base::Bind(&Foo::Run, foo_ref, 42);
//
// Bound arguments are copied into the closure; a CefRefPtr bound as the
// object keeps the object alive until the closure is destroyed.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_CALLBACK_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_CALLBACK_H_

#include <functional>
#include <utility>

namespace base {

using Closure = std::function<void()>;
using OnceClosure = std::function<void()>;
template <class Signature>
using Callback = std::function<Signature>;
template <class Signature>
using OnceCallback = std::function<Signature>;

template <class F, class... Args>
auto Bind(F&& f, Args&&... args) {
  return std::bind_front(std::forward<F>(f), std::forward<Args>(args)...);
}

template <class F, class... Args>
auto BindOnce(F&& f, Args&&... args) {
  return std::bind_front(std::forward<F>(f), std::forward<Args>(args)...);
}

// Marks a raw object pointer whose lifetime the caller guarantees.
template <class T>
T* Unretained(T* p) {
  return p;
}

}  // namespace base

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_CALLBACK_H_
