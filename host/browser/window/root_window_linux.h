// The class-room window on Linux: Chromium's window of the browser, driven
// through a NativeWindow. Keeps the title, sizes, show modes, full screen,
// minimising and compact mode, and decides whether a close is honoured:
// during a class it is refused and the page receives "Shutdown".
#ifndef LORVAN_HOST_BROWSER_ROOT_WINDOW_LINUX_H_
#define LORVAN_HOST_BROWSER_ROOT_WINDOW_LINUX_H_

#include <memory>
#include <string>
#include <vector>

#include "host/browser/window/browser_window.h"
#include "host/browser/window/native_window.h"
#include "host/browser/window/root_window.h"

namespace client {

class RootWindowLinux : public RootWindow,
                        public BrowserWindow::Delegate,
                        public NativeWindow::Observer {
 public:
  static constexpr int kControlsHeight = 32;
  static constexpr int kDefaultWidth = 800;
  static constexpr int kDefaultHeight = 600;
  static constexpr int kCompactWidth = 300;
  static constexpr int kCompactHeight = 400;
  static constexpr int kCompactHeightWithControls = 432;
  static constexpr char kDevToolsAddress[] =
      "devtools://devtools/devtools_app.html";

  RootWindowLinux();

  // "Lorvan 8.8.9.1019.2".
  static std::string WindowTitle();
  // The room-access page, which closes without asking the bridge.
  static std::string RoomAccessAddress();

  // RootWindow.
  void Init(RootWindow::Delegate* delegate,
            const RootWindowConfig& config,
            const CefBrowserSettings& settings) override;
  void InitAsPopup(RootWindow::Delegate* delegate,
                   bool with_controls,
                   bool with_osr,
                   const CefPopupFeatures& popup_features,
                   CefWindowInfo& window_info,
                   CefRefPtr<CefClient>& client,
                   CefBrowserSettings& settings) override;
  void Show(int mode) override;
  void ToggleFullscreen(bool fullscreen) override;
  void SetMinimize() override;
  void NotifyWindowChange(bool compact) override;
  void Hide() override;
  void SetBounds(int x, int y, size_t width, size_t height) override;
  void Close(bool force) override;
  void SetDeviceScaleFactor(float device_scale_factor) override;
  float GetDeviceScaleFactor() const override;
  CefRefPtr<CefBrowser> GetBrowser() const override;
  CefWindowHandle GetWindowHandle() const override;
  bool WithWindowlessRendering() const override { return with_osr_; }
  bool WithExtension() const override { return with_extension_; }

  // BrowserWindow::Delegate.
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserWindowClosing() override {}
  void OnBrowserWindowDestroyed() override;
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetFullscreen(bool fullscreen) override {}
  void OnAutoResize(const CefSize& new_size) override;
  void OnSetLoadingState(bool is_loading,
                         bool can_go_back,
                         bool can_go_forward) override;
  void OnSetDraggableRegions(
      const std::vector<CefDraggableRegion>& regions) override {}

  // NativeWindow::Observer: the close decision and key changes.
  bool OnWindowShouldClose() override;
  void OnWindowDidBecomeKey() override;
  void OnWindowDidResignKey() override;
  void OnWindowDidMiniaturize() override;
  void OnWindowDidDeminiaturize() override;

  void OnControlAction(ControlAction action, const std::string& text) override;

  // The controls bar's state.
  using Controls = ControlsState;
  // The address field's text as it is loaded: an address without a scheme
  // gets "http://".
  static std::string AddressToLoad(const std::string& text);
  const Controls& controls() const { return controls_; }
  const std::string& address() const { return address_; }
  NativeWindow* native_window() const { return window_.get(); }
  BrowserWindow* browser_window() const { return browser_window_.get(); }
  bool compact_mode() const { return compact_mode_; }
  bool window_destroyed() const { return window_destroyed_; }
  bool browser_destroyed() const { return browser_destroyed_; }

 private:
  friend struct DeleteOnMainThread;
  ~RootWindowLinux() override;

  void CreateBrowserWindow(const std::string& startup_url);
  void CreateRootWindow(const CefBrowserSettings& settings, bool start_hidden);
  // The window's frame for a content area, with the controls bar on top.
  CefRect FrameForContent(int x, int y, int width, int height) const;
  void Cleanup();

  std::string address_;
  bool with_controls_ = false;
  bool with_osr_ = false;
  bool with_extension_ = false;
  bool is_popup_ = false;
  CefRect start_rect_;
  std::unique_ptr<BrowserWindow> browser_window_;
  bool initialized_ = false;
  std::unique_ptr<NativeWindow> window_;
  Controls controls_;
  bool window_destroyed_ = false;
  bool browser_destroyed_ = false;
  bool compact_mode_ = false;
  bool force_close_ = false;
  bool close_honoured_ = false;
  // A close refused for a page in class asks whether the page still
  // answers; one that does not (its script never yields) cannot leave the
  // class, and the close is the user's.
  void CheckThePageAnswers();
  bool answer_check_running_ = false;
  bool page_hung_ = false;

  IMPLEMENT_REFCOUNTING_WITH_DELETER(RootWindowLinux, DeleteOnMainThread);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_ROOT_WINDOW_LINUX_H_
