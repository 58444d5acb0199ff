/*
 * Starts and stops the runtime through a backend of functions that SetBackend must supply before
 * CefInitialize can succeed. Starting brings up the threads, the command line and the message pump
 * hook before the backend; CefShutdown stops the backend first, then clears the hook and stops the
 * threads. The shared state's mutex is held only to copy or set fields, not while a backend
 * function runs, so such a function may call IsInitialized without deadlock.
 */
#include "platform/cef/runtime/cef_app.h"

#include <mutex>
#include <utility>

#include "platform/cef/runtime/cef_task.h"

namespace {

struct AppState {
  std::mutex mutex;
  cef_runtime::Backend backend;
  bool initialized = false;
};

AppState& State() {
  // Not deleted, so it stays usable while static objects are destroyed at exit.
  static AppState* state = new AppState;
  return *state;
}

}  // namespace

bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
  AppState& state = State();
  decltype(state.backend.initialize) initialize;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.initialized)
      return false;
    initialize = state.backend.initialize;
  }
  if (!initialize)
    return false;
  if (!cef_runtime::StartThreads())
    return false;
  cef_runtime::SetGlobalCommandLineArgv(args.argc, args.argv);

  if (settings.external_message_pump && application) {
    CefRefPtr<CefBrowserProcessHandler> handler =
        application->GetBrowserProcessHandler();
    if (handler) {
      // Set before the backend starts, so that work scheduled during its start reaches the
      // handler; the lambda's reference keeps the handler alive.
      cef_runtime::SetUiWorkScheduledHook([handler](int64_t delay_ms) {
        handler->OnScheduleMessagePumpWork(delay_ms);
      });
    }
  }

  // On failure the hook and threads are undone and |initialized| stays false, so a later call may
  // try again.
  if (!initialize(args, settings, application)) {
    cef_runtime::SetUiWorkScheduledHook(nullptr);
    cef_runtime::StopThreads();
    return false;
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  state.initialized = true;
  return true;
}

void CefShutdown() {
  AppState& state = State();
  decltype(state.backend.shutdown) shutdown;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.initialized)
      return;
    // Cleared before the backend stops: a second call returns early, and IsInitialized is already
    // false during the shutdown.
    state.initialized = false;
    shutdown = state.backend.shutdown;
  }
  if (shutdown)
    shutdown();
  cef_runtime::SetUiWorkScheduledHook(nullptr);
  cef_runtime::StopThreads();
}

void CefRegisterWidevineCdm(const CefString& path,
                            CefRefPtr<CefRegisterCdmCallback> callback) {
  // Needs only a backend, so it also works before CefInitialize.
  decltype(State().backend.register_cdm) register_cdm;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    register_cdm = State().backend.register_cdm;
  }
  if (register_cdm)
    register_cdm(path, callback);
}

namespace cef_runtime {

// A call that has already copied its function goes on with the old backend's.
void SetBackend(Backend backend) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().backend = std::move(backend);
}

bool IsInitialized() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().initialized;
}

}  // namespace cef_runtime
