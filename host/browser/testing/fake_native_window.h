// A native window that only keeps the state a window manager would, for
// tests of the root windows (installed through
// SetNativeWindowFactoryForTesting).
#ifndef LORVAN_HOST_BROWSER_TESTING_FAKE_NATIVE_WINDOW_H_
#define LORVAN_HOST_BROWSER_TESTING_FAKE_NATIVE_WINDOW_H_

#include <string>
#include <vector>

#include "host/browser/window/native_window.h"

namespace client {

// A window that only keeps state; every call is logged.
class FakeNativeWindow : public NativeWindow {
 public:
  FakeNativeWindow();
  ~FakeNativeWindow() override;

  void SetObserver(Observer* observer) override { observer_ = observer; }
  void AttachBrowser(CefRefPtr<CefBrowser> browser) override;
  bool IsVisible() override { return visible; }
  bool IsMinimized() override { return minimized; }
  bool IsZoomed() override { return zoomed; }
  bool IsFullscreen() override { return fullscreen; }
  void MakeKeyAndOrderFront() override;
  void OrderOut() override;
  void Miniaturize() override;
  void Deminiaturize() override;
  void Zoom() override;
  void ToggleFullScreen() override;
  void SetTitle(const std::string& t) override { title = t; }
  std::string GetTitle() override { return title; }
  void SetTitleVisible(bool v) override { title_visible = v; }
  void SetTransparentTitleBar(bool t) override { transparent_title_bar = t; }
  void SetMiniaturizeAndZoomEnabled(bool e) override { buttons_enabled = e; }
  void SetFrame(const CefRect& f) override;
  CefRect GetFrame() override { return frame; }
  void Center() override;
  CefRect GetScreenVisibleFrame() override { return screen; }
  void SetFixedSize(const CefSize& size) override { fixed_size = size; }
  bool PerformClose() override;

  // A user resize to |size|: the frame takes it unless a size is fixed.
  void UserResize(const CefSize& size);
  // Focus moves to or away from the window.
  void BecomeKey();
  void ResignKey();

  // The windows the fake factory made, oldest first, while they live.
  static std::vector<FakeNativeWindow*>& Instances();

  Observer* observer() { return observer_; }

  bool visible = false;
  bool minimized = false;
  bool zoomed = false;
  bool fullscreen = false;
  bool closed = false;
  bool title_visible = true;
  bool transparent_title_bar = false;
  bool buttons_enabled = true;
  std::string title;
  CefRect frame;
  CefRect screen{0, 0, 1920, 1080};
  CefSize fixed_size;
  CefRefPtr<CefBrowser> browser;
  // "front", "out", "miniaturize", "deminiaturize", "zoom", "fullscreen",
  // "frame", "center", "close?".
  std::vector<std::string> calls;

 private:
  Observer* observer_ = nullptr;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_TESTING_FAKE_NATIVE_WINDOW_H_
