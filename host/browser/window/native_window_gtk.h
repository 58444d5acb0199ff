// The client's own top-level: a GTK window whose content is a windowless
// browser's view, or the X window that holds Chromium's window of a windowed
// browser (taken in by the browser layer, chromium_window.h). Its close asks
// the observer; its focus changes are its key changes (handing the keyboard
// on to Chromium's window); its states are the window manager's.
#ifndef LORVAN_HOST_BROWSER_NATIVE_WINDOW_GTK_H_
#define LORVAN_HOST_BROWSER_NATIVE_WINDOW_GTK_H_

#include <memory>
#include <string>

#include "host/browser/window/native_window.h"

typedef struct _GtkWidget GtkWidget;

namespace client {

// Null when GTK cannot start (no display). |holds_chromium| makes the
// window of a windowed browser.
std::unique_ptr<NativeWindow> CreateGtkNativeWindow(bool holds_chromium);

class GtkNativeWindow : public NativeWindow {
 public:
  explicit GtkNativeWindow(bool holds_chromium = false);
  ~GtkNativeWindow() override;

  void SetObserver(Observer* observer) override { observer_ = observer; }
  void AttachBrowser(CefRefPtr<CefBrowser> browser) override;
  bool IsVisible() override;
  bool IsMinimized() override { return minimized_; }
  bool IsZoomed() override { return maximized_; }
  bool IsFullscreen() override { return fullscreen_; }
  void MakeKeyAndOrderFront() override;
  void OrderOut() override;
  void Miniaturize() override;
  void Deminiaturize() override;
  void Zoom() override;
  void ToggleFullScreen() override;
  void SetTitle(const std::string& title) override;
  std::string GetTitle() override;
  void SetTitleVisible(bool visible) override {}
  void SetTransparentTitleBar(bool transparent) override {}
  void SetMiniaturizeAndZoomEnabled(bool enabled) override;
  void SetFrame(const CefRect& frame) override;
  CefRect GetFrame() override;
  void Center() override;
  CefRect GetScreenVisibleFrame() override;
  void SetFixedSize(const CefSize& size) override;
  bool PerformClose() override;
  CefWindowHandle GetContentView() override;
  void AddControls() override;
  void UpdateControls(const ControlsState& state) override;

  GtkWidget* window() const { return window_; }
  // The area that holds Chromium's window (null for a windowless browser).
  GtkWidget* page_area() const { return page_; }
  // The controls bar's parts in order: Back, Forward, Reload, Stop, the
  // address field (null without the bar).
  GtkWidget* control(int index) const { return controls_[index]; }

 private:
  void OnFocus(bool in);
  // The X focus is in Chromium's window (inside the page's).
  bool KeyboardInPage();

  const bool holds_chromium_;
  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* page_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* controls_[5] = {};
  CefRect frame_;
  CefSize fixed_size_;
  Observer* observer_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_NATIVE_WINDOW_GTK_H_
