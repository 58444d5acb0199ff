// A main context for browser tests: fixed answers, a root window manager the
// test installs, windowless rendering as the test asks.
#ifndef LORVAN_HOST_BROWSER_TESTING_TEST_MAIN_CONTEXT_H_
#define LORVAN_HOST_BROWSER_TESTING_TEST_MAIN_CONTEXT_H_

#include <memory>
#include <string>

#include "host/browser/osr/browser_window_osr.h"
#include "host/browser/window/root_window_manager.h"
#include "host/browser/window/windowless_window.h"
#include "host/shared/main_context.h"

namespace client::testing {

// Answers the questions browser code puts to its main context with constants, so that a test
// depends on no files or command line. Windowless rendering is fixed at construction, while touch
// events and the window manager are public fields a test may change at any time.
class TestMainContext : public MainContext {
 public:
  explicit TestMainContext(bool windowless = false) : windowless_(windowless) {
    // Set whatever `windowless` says, so the maker is in place before a test opens a window.
    SetWindowlessWindowMaker(&MakeBrowserWindowOsr);
  }
  std::string GetConsoleLogPath() override { return ""; }
  std::string GetDownloadPath(const std::string&) override { return ""; }
  std::string GetAppWorkingDirectory() override { return ""; }
  std::string GetMainURL() override { return "about:blank"; }
  cef_color_t GetBackgroundColor() override { return 0xFFFFFFFF; }
  bool UseViews() override { return false; }
  bool UseWindowlessRendering() override { return windowless_; }
  bool TouchEventsEnabled() override { return touch_events; }
  void PopulateSettings(CefSettings*) override {}
  void PopulateBrowserSettings(CefBrowserSettings*) override {}
  void PopulateOsrSettings(OsrRendererSettings*) override {}
  RootWindowManager* GetRootWindowManager() override { return manager.get(); }

  // Owned here; GetRootWindowManager answers null until a test fills it.
  std::unique_ptr<RootWindowManager> manager;
  bool touch_events = false;

 private:
  const bool windowless_;
};

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_TEST_MAIN_CONTEXT_H_
