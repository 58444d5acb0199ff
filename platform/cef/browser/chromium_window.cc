/*
 * Measures, moves and watches a browser's window by DevTools commands, or through the X11 embedder
 * when the window is held inside a host window. The bounds and state calls share one helper that
 * finds the window id and then runs a continuation, so they may return before anything has
 * changed. Results and handler changes are posted to UI. Each call first casts the browser to
 * BrowserImpl; when that fails it does nothing or reports a default.
 */
#include "platform/cef/browser/chromium_window.h"

#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/x11_embedder.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {

namespace {

// Normal leaves the switch instead of having a default label, so a compiler can still warn about a
// state added later.
const char* StateName(WindowState s) {
  switch (s) {
    case WindowState::kMinimized:
      return "minimized";
    case WindowState::kMaximized:
      return "maximized";
    case WindowState::kFullscreen:
      return "fullscreen";
    case WindowState::kNormal:
      break;
  }
  return "normal";
}

// An unknown name counts as normal.
WindowState StateFrom(const std::string& s) {
  if (s == "minimized")
    return WindowState::kMinimized;
  if (s == "maximized")
    return WindowState::kMaximized;
  if (s == "fullscreen")
    return WindowState::kFullscreen;
  return WindowState::kNormal;
}

// Runs |then| with the browser's window id (asked for when not yet known).
void WithWindow(CefRefPtr<CefBrowser> browser,
                std::function<void(BrowserProcess*, int)> then) {
  BrowserImpl* impl = dynamic_cast<BrowserImpl*>(browser.get());
  BrowserProcess* process = BrowserProcess::Get();
  // A null process tells the continuation that there is no window. It runs at once here and when
  // the id is known, otherwise from the reply callback, so it must not count on a particular
  // thread.
  if (!impl || !process || impl->closed()) {
    then(nullptr, 0);
    return;
  }
  // The handle doubles as the DevTools window id, with 0 meaning not known yet.
  int id = static_cast<int>(impl->GetWindowHandle());
  if (id != 0) {
    then(process, id);
    return;
  }
  // Holds the browser until the reply, even when the caller drops its reference.
  CefRefPtr<BrowserImpl> keep(impl);
  process->transport()->SendCommand(
      "", "Browser.getWindowForTarget", {{"targetId", impl->target_id()}},
      [keep, process, then](const DevToolsResult& r) {
        // Id 0 is treated like a failed command and is not stored, so the next call asks again.
        int window = r.ok ? r.result.value("windowId", 0) : 0;
        if (window)
          keep->set_window_id(window);
        then(window ? process : nullptr, window);
      });
}

}  // namespace

void GetWindowBounds(CefRefPtr<CefBrowser> browser,
                     std::function<void(bool, const WindowBounds&)> done) {
  WithWindow(browser, [done](BrowserProcess* process, int window) {
    if (!process) {
      // Posted even though the answer is known, so that |done| runs on UI on this path too.
      RunOnUI([done] { done(false, WindowBounds()); });
      return;
    }
    process->transport()->SendCommand(
        "", "Browser.getWindowBounds", {{"windowId", window}},
        [done](const DevToolsResult& r) {
          WindowBounds b;
          if (r.ok) {
            const Json& j = r.result["bounds"];
            b.rect = CefRect(j.value("left", 0), j.value("top", 0),
                             j.value("width", 0), j.value("height", 0));
            b.state = StateFrom(j.value("windowState", "normal"));
          }
          // Copied out because the posted task may run after |r| is gone.
          bool ok = r.ok;
          RunOnUI([done, ok, b] { done(ok, b); });
        });
  });
}

void SetWindowBounds(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  WithWindow(browser, [rect](BrowserProcess* process, int window) {
    if (!process)
      return;
    // Bounds of a minimised, maximised or full-screen window cannot change.
    process->transport()->SendCommand(
        "", "Browser.setWindowBounds",
        {{"windowId", window}, {"bounds", {{"windowState", "normal"}}}});
    // Sent without waiting for the first command: one endpoint handles its commands in order, so
    // the window is normal by the time the rectangle arrives.
    process->transport()->SendCommand("", "Browser.setWindowBounds",
                                      {{"windowId", window},
                                       {"bounds",
                                        {{"left", rect.x},
                                         {"top", rect.y},
                                         {"width", rect.width},
                                         {"height", rect.height}}}});
  });
}

void SetWindowState(CefRefPtr<CefBrowser> browser, WindowState state) {
  WithWindow(browser, [state](BrowserProcess* process, int window) {
    if (!process)
      return;
    // Maximised to full screen thus takes two commands, normal and then fullscreen, while going to
    // normal takes one.
    if (state != WindowState::kNormal) {
      // Chromium changes between non-normal states only through normal.
      process->transport()->SendCommand(
          "", "Browser.setWindowBounds",
          {{"windowId", window}, {"bounds", {{"windowState", "normal"}}}});
    }
    process->transport()->SendCommand(
        "", "Browser.setWindowBounds",
        {{"windowId", window},
         {"bounds", {{"windowState", StateName(state)}}}});
  });
}

void SetWindowCloseHandler(
    CefRefPtr<CefBrowser> browser,
    std::function<bool(CefRefPtr<CefBrowser>)> should_close) {
  CefRefPtr<BrowserImpl> impl = dynamic_cast<BrowserImpl*>(browser.get());
  if (!impl)
    return;
  // Set on UI because the handler is asked there too, so replacing it cannot overlap a call to it.
  // The captured reference keeps the browser alive until then.
  RunOnUI([impl, should_close] { impl->SetCloseHandler(should_close); });
}

void SetWindowFocusHandler(
    CefRefPtr<CefBrowser> browser,
    std::function<void(CefRefPtr<CefBrowser>, bool)> on_focus) {
  CefRefPtr<BrowserImpl> impl = dynamic_cast<BrowserImpl*>(browser.get());
  if (!impl)
    return;
  RunOnUI([impl, on_focus] { impl->SetFocusHandler(on_focus); });
}

void CheckPageAnswers(CefRefPtr<CefBrowser> browser,
                      std::chrono::milliseconds bound,
                      std::function<void(bool answered)> done) {
  CefRefPtr<BrowserImpl> impl = dynamic_cast<BrowserImpl*>(browser.get());
  BrowserProcess* process = BrowserProcess::Get();
  // With no page to ask, the result is true: false is kept for a renderer that stays silent.
  if (!impl || !process || impl->closed() || impl->session_id().empty()) {
    RunOnUI([done] { done(true); });
    return;
  }
  // Runs on the renderer's main thread, behind whatever the page runs. A
  // page showing a dialog is waiting for its user, not stuck.
  process->transport()->SendCommand(
      impl->session_id(), "Runtime.evaluate",
      {{"expression", "0"}, {"returnByValue", true}},
      [done, impl](const DevToolsResult& r) mutable {
        // Only a timeout counts as silence; a lost session or a disconnect is an error reply and
        // gives true. The lambda is mutable so that |impl| can be moved on, leaving no reference
        // behind in this callback.
        const bool answered = r.ok || r.error_code != kDevToolsTimedOut;
        // The browser's last reference goes on UI.
        RunOnUI([done, answered, impl = std::move(impl)] {
          done(answered || impl->dialog_showing());
        });
      },
      bound);
}

bool IsEmbedded(CefRefPtr<CefBrowser> browser) {
  BrowserImpl* impl = dynamic_cast<BrowserImpl*>(browser.get());
  // A browser whose window is still being looked for has a parent but no X11 window, and so is not
  // embedded yet.
  return impl && impl->x11_window() != 0;
}

void ResizeEmbeddedWindow(CefRefPtr<CefBrowser> browser,
                          int width,
                          int height) {
  BrowserImpl* impl = dynamic_cast<BrowserImpl*>(browser.get());
  if (!impl || !impl->embed_parent())
    return;
  // A window still being looked for is taken in at the newest size.
  impl->set_embed_parent(impl->embed_parent(), width, height);
  X11Embedder* embedder = X11Embedder::Get();
  // With no window taken in yet, storing the size above is all there is to do.
  if (uint32_t window = impl->x11_window(); window && embedder)
    embedder->Resize(window, width, height);
}

void NotifyEmbeddedWindowMoved(CefRefPtr<CefBrowser> browser) {
  BrowserImpl* impl = dynamic_cast<BrowserImpl*>(browser.get());
  X11Embedder* embedder = X11Embedder::Get();
  // A missing browser gives window 0, so one test covers both cases.
  if (uint32_t window = impl ? impl->x11_window() : 0; window && embedder)
    embedder->NotifyMoved(window);
}

}  // namespace lorvan::cef
