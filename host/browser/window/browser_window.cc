/*
 * Relays browser events from the client handler to the root window's delegate and keeps the
 * browser reference and closing flag in between. A browser is requested through CreateBrowserOf,
 * arrives later in OnBrowserCreated, is marked as closing in OnBrowserClosing and is let go in
 * OnBrowserClosed. A browser that arrives while a live bridge has none is also handed to the
 * bridge.
 */
#include "host/browser/window/browser_window.h"

#include "host/browser/bridge/my_runner.h"

namespace client {

BrowserWindow::BrowserWindow(Delegate* delegate) : delegate_(delegate) {}

BrowserWindow::~BrowserWindow() = default;

void BrowserWindow::CreateBrowserOf(
    const CefWindowInfo& window_info,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
  // client_handler_ is used without a null test, so the subclass must have set it before this
  // runs.
  CefBrowserHost::CreateBrowser(window_info, client_handler_.get(),
                                client_handler_->startup_url(), settings,
                                extra_info, request_context);
}

void BrowserWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  browser_ = browser;
  bool show_maximized = false;
  {
    // One hold of the lock covers both the test for an empty browser slot and setBrowser, so two
    // windows cannot both claim the slot.
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(false);
    if (runner && !runner->destroyed() && !runner->browser()) {
      runner->setBrowser(browser);
      show_maximized = true;
    }
  }
  // Show takes the bridge's lock itself and posts the request.
  if (show_maximized) {
    if (my_runner* runner = my_runner::GetInstance(false))
      runner->showWindows(2);
  }
  delegate_->OnBrowserCreated(browser);
}

void BrowserWindow::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
  is_closing_ = true;
  delegate_->OnBrowserWindowClosing();
}

void BrowserWindow::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  browser_ = nullptr;
  if (client_handler_) {
    // The handler is reference counted and can outlive this window inside a posted task, so its
    // pointer back to here is cleared before the reference is dropped.
    client_handler_->DetachDelegate();
    client_handler_ = nullptr;
  }
  // The root window deletes this object here.
  delegate_->OnBrowserWindowDestroyed();
}

void BrowserWindow::OnSetAddress(const std::string& url) {
  delegate_->OnSetAddress(url);
}

void BrowserWindow::OnSetTitle(const std::string& title) {
  delegate_->OnSetTitle(title);
}

void BrowserWindow::OnSetFullscreen(bool fullscreen) {
  delegate_->OnSetFullscreen(fullscreen);
}

void BrowserWindow::OnAutoResize(const CefSize& new_size) {
  delegate_->OnAutoResize(new_size);
}

void BrowserWindow::OnSetLoadingState(bool is_loading,
                                      bool can_go_back,
                                      bool can_go_forward) {
  delegate_->OnSetLoadingState(is_loading, can_go_back, can_go_forward);
}

void BrowserWindow::OnSetDraggableRegions(
    const std::vector<CefDraggableRegion>& regions) {
  delegate_->OnSetDraggableRegions(regions);
}

}  // namespace client
