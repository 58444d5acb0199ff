// The windowless browser window, used when the client runs with
// "off-screen-rendering-enabled". Declared here for the root window; the
// window is not built yet, so the root window reports an error instead of
// creating one.
#ifndef LORVAN_HOST_BROWSER_BROWSER_WINDOW_OSR_H_
#define LORVAN_HOST_BROWSER_BROWSER_WINDOW_OSR_H_

#include <string>

#include "host/browser/browser_window.h"
#include "host/browser/client_handler_osr.h"
#include "host/browser/osr_renderer_settings.h"

namespace client {

class BrowserWindowOsr : public BrowserWindow,
                         public ClientHandlerOsr::OsrDelegate {
 public:
  BrowserWindowOsr(BrowserWindow::Delegate* delegate,
                   const std::string& startup_url,
                   const OsrRendererSettings& settings);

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
  void Show() override;
  void Hide() override;
  void SetBounds(int x, int y, size_t width, size_t height) override;
  void SetFocus(bool focus) override;
  void SetDeviceScaleFactor(float device_scale_factor) override;
  float GetDeviceScaleFactor() const override;
  CefWindowHandle GetWindowHandle() const override;

  // ClientHandlerOsr::OsrDelegate.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

 private:
  OsrRendererSettings renderer_settings_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_BROWSER_WINDOW_OSR_H_
