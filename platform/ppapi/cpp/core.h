#ifndef LORVAN_PLATFORM_PPAPI_CPP_CORE_H_
#define LORVAN_PLATFORM_PPAPI_CPP_CORE_H_

// Main-thread calls and clocks.
#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/completion_callback.h"

namespace pp {

class Core {
 public:
  // Runs `callback` with `result` on the main thread after at least
  // `delay_in_milliseconds`. Callable from any thread; calls with the same
  // due time run in the order they were made.
  void CallOnMainThread(int32_t delay_in_milliseconds,
                        const CompletionCallback& callback,
                        int32_t result = 0);
  bool IsMainThread();
  PP_Time GetTime();            // seconds since the epoch
  PP_TimeTicks GetTimeTicks();  // monotonic seconds
  void AddRefResource(PP_Resource resource);
  void ReleaseResource(PP_Resource resource);
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_CORE_H_
