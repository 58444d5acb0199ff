// The top-level of a windowless browser: a GTK window whose content is the
// browser's view. Its close asks the observer; its focus changes are its key
// changes; its states are the window manager's.
#ifndef LORVAN_HOST_BROWSER_NATIVE_WINDOW_GTK_H_
#define LORVAN_HOST_BROWSER_NATIVE_WINDOW_GTK_H_

#include <memory>
#include <string>

#include "host/browser/native_window.h"

typedef struct _GtkWidget GtkWidget;

namespace client {

// Null when GTK cannot start (no display).
std::unique_ptr<NativeWindow> CreateGtkNativeWindow();

class GtkNativeWindow : public NativeWindow {
 public:
  GtkNativeWindow();
  ~GtkNativeWindow() override;

  void SetObserver(Observer* observer) override { observer_ = observer; }
  void AttachBrowser(CefRefPtr<CefBrowser> browser) override {
    browser_ = browser;
  }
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

  GtkWidget* window() const { return window_; }

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  Observer* observer_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_NATIVE_WINDOW_GTK_H_
