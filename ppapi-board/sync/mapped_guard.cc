#include "ppapi-board/sync/mapped_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

struct Guard {
  sigjmp_buf jump;
  uintptr_t start;
  uintptr_t end;
};

// Guards running in any thread: while none does, a fault never reads the
// thread-local slot (its first use in a thread may allocate).
std::atomic<int> active_guards{0};
thread_local Guard* current_guard = nullptr;
struct sigaction previous_action;

void OnSigbus(int signal_number, siginfo_t* info, void* context) {
  if (active_guards.load(std::memory_order_acquire) > 0) {
    Guard* guard = current_guard;
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (guard && at >= guard->start && at < guard->end)
      siglongjmp(guard->jump, 1);
  }
  if (previous_action.sa_flags & SA_SIGINFO) {
    if (previous_action.sa_sigaction) {
      previous_action.sa_sigaction(signal_number, info, context);
      return;
    }
  } else if (previous_action.sa_handler != SIG_DFL &&
             previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal_number);
    return;
  }
  // Not ours: the faulting access runs again and ends the process as it
  // would have without us.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGBUS, &fallback, nullptr);
}

void InstallOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action = {};
    action.sa_sigaction = OnSigbus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_action);
  });
}

}  // namespace

bool RunMappedGuarded(const void* start,
                      size_t size,
                      void (*touch)(void* arg),
                      void* arg) {
  InstallOnce();
  Guard guard;
  guard.start = reinterpret_cast<uintptr_t>(start);
  guard.end = guard.start + size;
  Guard* outer = current_guard;
  // volatile: read after a jump back.
  volatile bool faulted = false;
  current_guard = &guard;
  active_guards.fetch_add(1, std::memory_order_acq_rel);
  if (sigsetjmp(guard.jump, 1) == 0)
    touch(arg);
  else
    faulted = true;
  active_guards.fetch_sub(1, std::memory_order_acq_rel);
  current_guard = outer;
  return !faulted;
}
