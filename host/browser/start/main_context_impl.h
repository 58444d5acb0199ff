// The host's main context: settles the main URL, rendering mode, frame rate
// and colours from the command line once, fills the framework's settings,
// initialises and shuts down the framework and owns the root window manager.
#ifndef LORVAN_HOST_BROWSER_MAIN_CONTEXT_IMPL_H_
#define LORVAN_HOST_BROWSER_MAIN_CONTEXT_IMPL_H_

#include <memory>
#include <string>
#include <thread>

#include "host/browser/osr/osr_renderer_settings.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_context.h"
#include "platform/cef/runtime/cef_command_line.h"

namespace client {

class MainContextImpl : public MainContext {
 public:
  // Main thread. Starts the domain-configuration download on a worker.
  MainContextImpl(CefRefPtr<CefCommandLine> command_line,
                  bool terminate_when_all_windows_closed);
  // Waits for the domain-configuration worker.
  ~MainContextImpl() override;

  std::string GetConsoleLogPath() override;
  std::string GetDownloadPath(const std::string& file_name) override;
  std::string GetAppWorkingDirectory() override;
  std::string GetMainURL() override;
  cef_color_t GetBackgroundColor() override;
  bool UseViews() override;
  bool UseWindowlessRendering() override;
  bool TouchEventsEnabled() override;
  void PopulateSettings(CefSettings* settings) override;
  void PopulateBrowserSettings(CefBrowserSettings* settings) override;
  void PopulateOsrSettings(OsrRendererSettings* settings) override;
  RootWindowManager* GetRootWindowManager() override;

  // Main thread, once each. Initialize creates the root window manager only
  // when the framework initialised.
  bool Initialize(const CefMainArgs& args,
                  const CefSettings& settings,
                  CefRefPtr<CefApp> application,
                  void* windows_sandbox_info);
  void Shutdown();

 private:
  // Runs on the worker thread; touches no state of the context.
  void DownloadDomainConf();

  CefRefPtr<CefCommandLine> command_line_;
  const bool terminate_when_all_windows_closed_;
  std::string main_url_;
  cef_color_t background_color_ = 0;
  cef_color_t browser_background_color_ = 0;
  bool use_windowless_rendering_ = false;
  int windowless_frame_rate_ = 0;
  bool use_views_ = false;
  std::unique_ptr<RootWindowManager> root_window_manager_;
  bool external_begin_frame_enabled_ = false;
  std::thread domain_conf_worker_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_MAIN_CONTEXT_IMPL_H_
