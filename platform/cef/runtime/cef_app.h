// Process start-up types: main arguments, global and per-browser settings,
// the application interface, and framework initialisation.
//
// CefInitialize starts the named threads, sets the global command line from
// the main arguments and hands over to the browser backend registered with
// cef_runtime::SetBackend. Without a backend, or when the backend fails, it
// stops the threads again and answers false.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_APP_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_APP_H_

#include <cstdint>
#include <functional>

#include "platform/cef/runtime/cef_command_line.h"
#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_string.h"
#include "platform/cef/runtime/cef_types.h"
#include "platform/cef/runtime/cef_values.h"

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

// Global framework settings. Integer flags are 0 or 1.
struct CefSettings {
  size_t size = sizeof(CefSettings);
  int no_sandbox = 0;
  CefString browser_subprocess_path;
  CefString framework_dir_path;
  CefString main_bundle_path;
  int multi_threaded_message_loop = 0;
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  CefString cache_path;
  CefString root_cache_path;
  CefString user_data_path;
  int persist_session_cookies = 0;
  int persist_user_preferences = 0;
  CefString user_agent;
  CefString product_version;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int pack_loading_disabled = 0;
  int remote_debugging_port = 0;
  int uncaught_exception_stack_size = 0;
  int ignore_certificate_errors = 0;
  // 0 leaves the framework's default, opaque white.
  cef_color_t background_color = 0;
  CefString accept_language_list;
};

// Settings of one browser.
struct CefBrowserSettings {
  size_t size = sizeof(CefBrowserSettings);
  // Frames per second of a windowless browser; 0 is the default of 30.
  int windowless_frame_rate = 0;
  CefString standard_font_family;
  CefString fixed_font_family;
  CefString serif_font_family;
  CefString sans_serif_font_family;
  int default_font_size = 0;
  int default_fixed_font_size = 0;
  int minimum_font_size = 0;
  CefString default_encoding;
  cef_state_t remote_fonts = STATE_DEFAULT;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_close_windows = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t plugins = STATE_DEFAULT;
  cef_state_t web_security = STATE_DEFAULT;
  cef_state_t image_loading = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t databases = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  // 0 leaves the global background colour.
  cef_color_t background_color = 0;
  CefString accept_language_list;
};

// Registration of custom schemes; provided by the browser layer.
class CefSchemeRegistrar;

// Interfaces an application may hand to the framework. The browser-process
// handler is the one the host implements; the others are answered as none.
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefRenderProcessHandler : public virtual CefBaseRefCounted {};
class CefPrintHandler : public virtual CefBaseRefCounted {};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // UI thread, once the browser context is ready.
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) {}
  virtual void OnRenderProcessThreadCreated(
      CefRefPtr<CefListValue> extra_info) {}
  virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
  // Any thread, with external_message_pump: the UI loop wants a slice of
  // work after delay_ms (0 or less: now).
  virtual void OnScheduleMessagePumpWork(int64_t delay_ms) {}
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  // Before the command line is turned into the browser's; process_type is
  // empty in the browser process.
  virtual void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) {}
  virtual void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) {}
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() {
    return nullptr;
  }
};

// Main thread only. See the file comment.
bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Main thread only: shuts the backend down, then stops the threads.
void CefShutdown();

// Content-decryption modules cannot be loaded into the browser here; the
// request is handed to the backend when it takes it, else ignored.
class CefRegisterCdmCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnCdmRegistrationComplete(int result,
                                         const CefString& error_message) = 0;
};
void CefRegisterWidevineCdm(const CefString& path,
                            CefRefPtr<CefRegisterCdmCallback> callback);

namespace cef_runtime {

// The browser layer's half of initialisation.
struct Backend {
  // Runs on the main thread inside CefInitialize once the named threads run
  // and the global command line is set; false fails the initialisation.
  std::function<bool(const CefMainArgs& args,
                     const CefSettings& settings,
                     CefRefPtr<CefApp> application)>
      initialize;
  // Runs inside CefShutdown before the threads stop.
  std::function<void()> shutdown;
  // Optional: takes CefRegisterWidevineCdm requests.
  std::function<void(const CefString& path,
                     CefRefPtr<CefRegisterCdmCallback> callback)>
      register_cdm;
};

// Installs (or, with an empty Backend, removes) the backend. Call before
// CefInitialize.
void SetBackend(Backend backend);
// True between a successful CefInitialize and CefShutdown.
bool IsInitialized();

}  // namespace cef_runtime

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_APP_H_
