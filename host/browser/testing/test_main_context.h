// A main context for tests that open root windows: no files, no views, and
// the root window manager the test makes.
#ifndef LORVAN_HOST_BROWSER_TESTING_TEST_MAIN_CONTEXT_H_
#define LORVAN_HOST_BROWSER_TESTING_TEST_MAIN_CONTEXT_H_

#include <memory>
#include <string>

#include "host/browser/main_context.h"
#include "host/browser/root_window_manager.h"

namespace client::testing {

class TestMainContext : public MainContext {
 public:
  std::string GetConsoleLogPath() override { return ""; }
  std::string GetDownloadPath(const std::string&) override { return ""; }
  std::string GetAppWorkingDirectory() override { return ""; }
  std::string GetMainURL() override { return "about:blank"; }
  cef_color_t GetBackgroundColor() override { return 0xFFFFFFFF; }
  bool UseViews() override { return false; }
  bool UseWindowlessRendering() override { return false; }
  bool TouchEventsEnabled() override { return false; }
  void PopulateSettings(CefSettings*) override {}
  void PopulateBrowserSettings(CefBrowserSettings*) override {}
  void PopulateOsrSettings(OsrRendererSettings*) override {}
  RootWindowManager* GetRootWindowManager() override { return manager.get(); }

  std::unique_ptr<RootWindowManager> manager;
};

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_TEST_MAIN_CONTEXT_H_
