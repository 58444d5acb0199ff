/*
 * Supplies the windowed kind of browser window: it makes the handler, describes the browser as a
 * child of the root window's native window and leaves the actual creation to the base class. The
 * native handle is read from the live browser rather than stored, so it exists only between the
 * browser's creation and its closing.
 */
#include "host/browser/window/browser_window_std.h"

#include "host/browser/window/client_handler_std.h"

namespace client {

BrowserWindowStd::BrowserWindowStd(Delegate* delegate,
                                   const std::string& startup_url)
    : BrowserWindow(delegate) {
  // The base constructor has already stored the delegate, so a handler event can be forwarded from
  // here on.
  client_handler_ = new ClientHandlerStd(this, startup_url);
}

BrowserWindowStd::~BrowserWindowStd() {
  client_handler_ = nullptr;
  browser_ = nullptr;
}

void BrowserWindowStd::CreateBrowser(
    CefWindowHandle parent_handle,
    const CefRect& rect,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
  CefWindowInfo window_info;
  window_info.SetAsChild(parent_handle, rect.x, rect.y, rect.width,
                         rect.height);
  // Has to be set before CreateBrowserOf, which passes window_info on; a later change of
  // with_controls_ does not reach this browser.
  window_info.with_controls = with_controls_;
  CreateBrowserOf(window_info, settings, extra_info, request_context);
}

void BrowserWindowStd::GetPopupConfig(CefWindowHandle temp_handle,
                                      CefWindowInfo& window_info,
                                      CefRefPtr<CefClient>& client,
                                      CefBrowserSettings& settings) {
  // The popup starts with an empty rectangle.
  window_info.SetAsChild(temp_handle, 0, 0, 0, 0);
  // The popup's browser shares this window's handler, so its events come back to this object.
  client = client_handler_.get();
}

void BrowserWindowStd::ShowPopup(CefWindowHandle parent_handle,
                                 int x,
                                 int y,
                                 size_t width,
                                 size_t height) {
  // The popup's browser keeps Chromium's own window; the root window sizes
  // that window instead.
}

CefWindowHandle BrowserWindowStd::GetWindowHandle() const {
  // Both steps are tested because the browser is null before creation and after closing; 0 means
  // there is no window yet or no longer.
  if (browser_ && browser_->GetHost())
    return browser_->GetHost()->GetWindowHandle();
  return 0;
}

}  // namespace client
