// The one process-wide object of the browser process: an interface every
// group of the program asks, made by start-up (or a test).
#ifndef LORVAN_HOST_SHARED_MAIN_CONTEXT_H_
#define LORVAN_HOST_SHARED_MAIN_CONTEXT_H_

#include <string>

#include "platform/cef/runtime/cef_app.h"
#include "platform/cef/runtime/cef_types.h"

namespace client {

class RootWindowManager;
struct OsrRendererSettings;

class MainContext {
 public:
  // The current context, or null before construction and after destruction.
  static MainContext* Get();

  virtual std::string GetConsoleLogPath() = 0;
  virtual std::string GetDownloadPath(const std::string& file_name) = 0;
  virtual std::string GetAppWorkingDirectory() = 0;
  virtual std::string GetMainURL() = 0;
  virtual cef_color_t GetBackgroundColor() = 0;
  virtual bool UseViews() = 0;
  virtual bool UseWindowlessRendering() = 0;
  virtual bool TouchEventsEnabled() = 0;
  virtual void PopulateSettings(CefSettings* settings) = 0;
  virtual void PopulateBrowserSettings(CefBrowserSettings* settings) = 0;
  virtual void PopulateOsrSettings(OsrRendererSettings* settings) = 0;
  virtual RootWindowManager* GetRootWindowManager() = 0;

  virtual ~MainContext();

 protected:
  MainContext();

 private:
  MainContext(const MainContext&) = delete;
  MainContext& operator=(const MainContext&) = delete;
};

}  // namespace client

#endif  // LORVAN_HOST_SHARED_MAIN_CONTEXT_H_
