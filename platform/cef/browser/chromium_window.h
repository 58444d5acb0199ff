// The window of a browser, which is Chromium's own: bounds, states and the
// user's attempt to close it. The framework API has no calls for these; the
// host's window classes use these instead of native window calls.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CHROMIUM_WINDOW_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CHROMIUM_WINDOW_H_

#include <chrono>
#include <functional>

#include "platform/cef/browser/cef_browser.h"

namespace lorvan::cef {

enum class WindowState { kNormal, kMinimized, kMaximized, kFullscreen };

struct WindowBounds {
  CefRect rect;  // outer bounds in screen pixels
  WindowState state = WindowState::kNormal;
};

// Any thread; |done| runs on UI (ok false when the window is gone).
void GetWindowBounds(CefRefPtr<CefBrowser> browser,
                     std::function<void(bool ok, const WindowBounds&)> done);
// Leaves minimised, maximised or full screen first. Without a window manager
// maximising does nothing visible.
void SetWindowBounds(CefRefPtr<CefBrowser> browser, const CefRect& rect);
void SetWindowState(CefRefPtr<CefBrowser> browser, WindowState state);

// Asked on UI when the user closes the browser's window (Chromium's own close
// button or keyboard): true lets it close, false keeps it open. Needs the
// page to have had a user gesture (Chromium asks pages without one nothing).
// Closes that the host starts (CloseBrowser) and navigations do not ask.
// An empty handler removes it.
void SetWindowCloseHandler(
    CefRefPtr<CefBrowser> browser,
    std::function<bool(CefRefPtr<CefBrowser>)> should_close);

// Called on UI when the browser's window gains (true) or loses (false) the
// focus, as its pages see it: the user switching windows, minimising, or
// Page.bringToFront. Called at once with the state already seen, if any,
// and once the first page of the browser tells it. An empty handler removes
// it.
void SetWindowFocusHandler(
    CefRefPtr<CefBrowser> browser,
    std::function<void(CefRefPtr<CefBrowser>, bool focused)> on_focus);

// With an X display, a windowed browser created as a child of an X window
// (CefWindowInfo::SetAsChild with the window's id and the size) is shown
// inside it: Chromium's app window for it is taken in and kept at the
// parent's origin (x11_embedder.h). These follow the host's window; for a
// browser that is not held they do nothing. The input focus goes with
// CefBrowserHost::SetFocus(true). UI thread.
// Asks the browser's page for a trivial answer: |done| runs on UI with false
// when its renderer gave none within |bound| (a page whose script never
// yields, say), true otherwise (also when the page shows a dialog, or the
// page or browser is gone).
void CheckPageAnswers(CefRefPtr<CefBrowser> browser,
                      std::chrono::milliseconds bound,
                      std::function<void(bool answered)> done);

bool IsEmbedded(CefRefPtr<CefBrowser> browser);
void ResizeEmbeddedWindow(CefRefPtr<CefBrowser> browser, int width, int height);
// The host's window moved on the screen.
void NotifyEmbeddedWindowMoved(CefRefPtr<CefBrowser> browser);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CHROMIUM_WINDOW_H_
