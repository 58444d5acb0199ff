// The windowed browser window: the browser draws into Chromium's own window.
#ifndef LORVAN_HOST_BROWSER_BROWSER_WINDOW_STD_H_
#define LORVAN_HOST_BROWSER_BROWSER_WINDOW_STD_H_

#include <string>

#include "host/browser/window/browser_window.h"

namespace client {

// Takes part in creation and popup setup and leaves showing, sizing and focus to the root window,
// which works on the browser's native window directly. That is why several overrides below are
// empty.
class BrowserWindowStd : public BrowserWindow {
 public:
  // Creates the handler at once, but no browser; that waits for CreateBrowser.
  BrowserWindowStd(Delegate* delegate, const std::string& startup_url);
  ~BrowserWindowStd() override;

  void CreateBrowser(CefWindowHandle parent_handle,
                     const CefRect& rect,
                     const CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue> extra_info,
                     CefRefPtr<CefRequestContext> request_context) override;
  void GetPopupConfig(CefWindowHandle temp_handle,
                      CefWindowInfo& window_info,
                      CefRefPtr<CefClient>& client,
                      CefBrowserSettings& settings) override;
  void ShowPopup(CefWindowHandle parent_handle,
                 int x,
                 int y,
                 size_t width,
                 size_t height) override;
  // This and the next three calls change nothing, so a caller cannot rely on them to show, hide,
  // move or focus the browser.
  void Show() override {}
  void Hide() override {}
  void SetBounds(int x, int y, size_t width, size_t height) override {}
  void SetFocus(bool focus) override {}
  CefWindowHandle GetWindowHandle() const override;

  // Null once the browser has closed, because the base class drops its reference then.
  CefRefPtr<ClientHandler> client_handler() const { return client_handler_; }
  // Chromium's own toolbar stands for the root window's controls bar.
  void set_with_controls(bool with_controls) { with_controls_ = with_controls; }

 private:
  // Read once, in CreateBrowser, so it must be set before that call to have an effect.
  bool with_controls_ = false;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_BROWSER_WINDOW_STD_H_
