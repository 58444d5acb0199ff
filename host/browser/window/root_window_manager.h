// Owns the host's root windows and is the delegate of each: creates them,
// tracks the active one, closes them all on request and ends the main
// message loop when the last has gone. Main thread unless said otherwise.
#ifndef LORVAN_HOST_BROWSER_ROOT_WINDOW_MANAGER_H_
#define LORVAN_HOST_BROWSER_ROOT_WINDOW_MANAGER_H_

#include <set>
#include <string>

#include "host/browser/window/image_cache.h"
#include "host/browser/window/root_window.h"
#include "platform/cef/runtime/cef_lock.h"

namespace client {

class RootWindowManager : public RootWindow::Delegate {
 public:
  // With terminate_when_all_windows_closed, closing the last window ends the
  // main message loop.
  explicit RootWindowManager(bool terminate_when_all_windows_closed);
  ~RootWindowManager();

  CefRefPtr<RootWindow> CreateRootWindow(const RootWindowConfig& config);
  CefRefPtr<RootWindow> CreateRootWindowAsPopup(
      bool with_controls,
      bool with_osr,
      const CefPopupFeatures& popup_features,
      CefWindowInfo& window_info,
      CefRefPtr<CefClient>& client,
      CefBrowserSettings& settings);
  CefRefPtr<RootWindow> CreateRootWindowAsExtension(
      CefRefPtr<CefExtension> extension,
      const CefRect& source_bounds,
      CefRefPtr<CefBaseRefCounted> parent,
      const base::Closure& close_callback,
      bool with_controls,
      bool with_osr);
  bool HasRootWindowAsExtension(CefRefPtr<CefExtension> extension);
  CefRefPtr<RootWindow> GetWindowForBrowser(int browser_id);
  // Any thread (posts itself to the main thread).
  void CloseAllWindows(bool force);
  void AddExtension(CefRefPtr<CefExtension> extension);

  bool request_context_per_browser() const {
    return request_context_per_browser_;
  }
  // Any thread.
  CefRefPtr<CefBrowser> GetActiveBrowser();
  CefRefPtr<RootWindow> active_root_window() const {
    return active_root_window_;
  }
  size_t root_window_count() const { return root_windows_.size(); }

  // RootWindow::Delegate.
  CefRefPtr<CefRequestContext> GetRequestContext(
      RootWindow* root_window) override;
  CefRefPtr<ImageCache> GetImageCache() override;
  void OnTest(RootWindow* root_window, int test_id) override;
  void OnExit(RootWindow* root_window) override;
  void OnRootWindowDestroyed(RootWindow* root_window) override;
  void OnRootWindowActivated(RootWindow* root_window) override;
  void OnBrowserCreated(RootWindow* root_window,
                        CefRefPtr<CefBrowser> browser) override;
  void CreateExtensionWindow(CefRefPtr<CefExtension> extension,
                             const CefRect& source_bounds,
                             CefRefPtr<CefBaseRefCounted> parent,
                             const base::Closure& close_callback,
                             bool with_osr) override;

  RootWindowManager(const RootWindowManager&) = delete;
  RootWindowManager& operator=(const RootWindowManager&) = delete;

 private:
  void OnRootWindowCreated(CefRefPtr<RootWindow> root_window);
  void CleanupOnUIThread();

  const bool terminate_when_all_windows_closed_;
  bool request_context_per_browser_ = false;
  bool request_context_shared_cache_ = false;
  std::set<CefRefPtr<RootWindow>> root_windows_;
  CefRefPtr<RootWindow> active_root_window_;
  base::Lock active_browser_lock_;
  CefRefPtr<CefBrowser> active_browser_;
  CefRefPtr<CefRequestContext> shared_request_context_;
  std::set<CefRefPtr<CefExtension>> extensions_;
  CefRefPtr<ImageCache> image_cache_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_ROOT_WINDOW_MANAGER_H_
