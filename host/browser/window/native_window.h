// The top-level window a root window drives. With an X display the
// product's windows are GTK top-levels of the client holding Chromium's
// window of the browser, or the view of a windowless browser
// (native_window_gtk.h); without one Chromium's own, moved and sized over
// DevTools. Tests install a fake (host/browser/testing/fake_native_window.h)
// through the factory.
#ifndef LORVAN_HOST_BROWSER_NATIVE_WINDOW_H_
#define LORVAN_HOST_BROWSER_NATIVE_WINDOW_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/runtime/cef_types.h"

namespace client {

// The controls bar's state: which of its parts take input, and the address
// it shows.
struct ControlsState {
  bool url_enabled = false;
  bool back_enabled = false;
  bool forward_enabled = false;
  bool reload_enabled = false;
  bool stop_enabled = false;
  std::string url_text;
};

// What the user did in the controls bar.
enum class ControlAction { kBack, kForward, kReload, kStop, kLoadUrl };

class NativeWindow {
 public:
  // What the window tells its owner. Main thread.
  class Observer {
   public:
    // A button of the controls bar, or the address field's text entered.
    virtual void OnControlAction(ControlAction action,
                                 const std::string& text) {}
    // A close was asked for; true lets the window close.
    virtual bool OnWindowShouldClose() = 0;
    virtual void OnWindowDidBecomeKey() = 0;
    virtual void OnWindowDidResignKey() = 0;
    virtual void OnWindowDidMiniaturize() {}
    virtual void OnWindowDidDeminiaturize() {}

   protected:
    virtual ~Observer() = default;
  };

  virtual ~NativeWindow() = default;

  virtual void SetObserver(Observer* observer) = 0;
  // The browser whose window this is (Chromium makes one window per
  // browser); null detaches.
  virtual void AttachBrowser(CefRefPtr<CefBrowser> browser) = 0;

  virtual bool IsVisible() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsZoomed() = 0;
  virtual bool IsFullscreen() = 0;

  virtual void MakeKeyAndOrderFront() = 0;
  virtual void OrderOut() = 0;
  virtual void Miniaturize() = 0;
  virtual void Deminiaturize() = 0;
  // Toggles zoomed (maximised).
  virtual void Zoom() = 0;
  virtual void ToggleFullScreen() = 0;

  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitleVisible(bool visible) = 0;
  virtual void SetTransparentTitleBar(bool transparent) = 0;
  virtual void SetMiniaturizeAndZoomEnabled(bool enabled) = 0;

  // Outer frame in screen coordinates, top-left origin.
  virtual void SetFrame(const CefRect& frame) = 0;
  virtual CefRect GetFrame() = 0;
  virtual void Center() = 0;
  // The visible area of the window's screen (empty when unknown).
  virtual CefRect GetScreenVisibleFrame() = 0;
  // While set, user resizes keep the frame at this size (0 x 0: free).
  virtual void SetFixedSize(const CefSize& size) = 0;

  // Asks the observer; closes the window when it agrees. True when closed.
  virtual bool PerformClose() = 0;

  // The controls bar above the page: "Back", "Forward", "Reload", "Stop"
  // and the address field, all disabled at first. Only the client's own
  // windows have one (Chromium's toolbar stands for it otherwise). Before
  // the browser is created.
  virtual void AddControls() {}
  virtual void UpdateControls(const ControlsState& state) {}

  // Where a windowless browser's view goes (a GtkContainer*); 0 when the
  // window is Chromium's own.
  virtual CefWindowHandle GetContentView() { return 0; }
};

// Whether root windows are the client's own GTK windows holding Chromium's
// (decided once at start-up, before Chromium starts).
bool ClientWindowsEnabled();
// Decides it: an X display (DISPLAY, also Xwayland's) that GTK opens, and
// Chromium not headless. Logs why not (a fall-back to headless also on
// standard error); initialises GTK.
bool EnableClientWindows(bool headless);
// At the very start: begins asking the X server DISPLAY names whether it
// answers, on a thread of its own, while the start goes on.
void StartDisplayCheck();
// Before anything opens the display: a DISPLAY naming an X server that
// cannot be reached is dropped from the environment, said on standard
// error and logged, so that the client (Chromium, GTK, the processes it
// starts) runs as without an X display; so is one that has not answered
// 15 s after StartDisplayCheck (a slow server still gets the window). False
// when it was dropped, or when |stop| (when given) became true while
// waiting for the display. Starts the check itself when it was not started.
bool KeepDisplayWhenReachable(const std::atomic<bool>* stop = nullptr);
// Once GTK holds the display (or will not): closes the check's connection.
void EndDisplayCheck();
void SetClientWindowsForTesting(bool enabled);

using NativeWindowFactory = std::function<std::unique_ptr<NativeWindow>()>;
std::unique_ptr<NativeWindow> CreateNativeWindow();
// The window of a windowless browser: a GTK top-level holding its view
// (native_window_gtk.h); null when GTK cannot start (no display).
std::unique_ptr<NativeWindow> CreateNativeWindowForOsr();
// Null restores Chromium's windows.
void SetNativeWindowFactoryForTesting(NativeWindowFactory factory);

// Chromium's window of a browser, driven through the browser layer's window
// calls; the user's close of it asks the observer, and its focus changes are
// its key changes. The states are those last asked for: Chromium reports no
// window changes or screens.
class ChromiumNativeWindow : public NativeWindow {
 public:
  ChromiumNativeWindow();
  ~ChromiumNativeWindow() override;

  void SetObserver(Observer* observer) override { observer_ = observer; }
  void AttachBrowser(CefRefPtr<CefBrowser> browser) override;
  bool IsVisible() override { return visible_; }
  bool IsMinimized() override { return state_ == "minimized"; }
  bool IsZoomed() override { return state_ == "maximized"; }
  bool IsFullscreen() override { return state_ == "fullscreen"; }
  void MakeKeyAndOrderFront() override;
  void OrderOut() override;
  void Miniaturize() override;
  void Deminiaturize() override;
  void Zoom() override;
  void ToggleFullScreen() override;
  void SetTitle(const std::string& title) override { title_ = title; }
  std::string GetTitle() override { return title_; }
  void SetTitleVisible(bool visible) override {}
  void SetTransparentTitleBar(bool transparent) override {}
  void SetMiniaturizeAndZoomEnabled(bool enabled) override {}
  void SetFrame(const CefRect& frame) override;
  CefRect GetFrame() override { return frame_; }
  void Center() override;
  CefRect GetScreenVisibleFrame() override;
  void SetFixedSize(const CefSize& size) override { fixed_size_ = size; }
  bool PerformClose() override;

  // Window states asked of Chromium so far ("normal", "minimized",
  // "maximized", "fullscreen"), in order.
  std::vector<std::string> requested_states() const { return requested_; }

 private:
  void SetState(const std::string& state);
  void SendState();
  void SendBounds();

  Observer* observer_ = nullptr;
  CefRefPtr<CefBrowser> browser_;
  bool visible_ = false;
  std::string state_ = "normal";
  std::string title_;
  CefRect frame_;
  CefSize fixed_size_;
  std::vector<std::string> requested_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_NATIVE_WINDOW_H_
