// The windowless browser window, used when the client runs with
// "off-screen-rendering-enabled": the page comes as paint buffers drawn by
// the off-screen renderer into a GTK view (BrowserOpenGLView), and every
// input event reaches the page through the browser host. The parent handle
// it is given is a GtkContainer* (the top-level's content).
#ifndef LORVAN_HOST_BROWSER_OSR_BROWSER_WINDOW_OSR_H_
#define LORVAN_HOST_BROWSER_OSR_BROWSER_WINDOW_OSR_H_

#include <memory>
#include <string>

#include "host/browser/osr/client_handler_osr.h"
#include "host/browser/osr/osr_renderer_settings.h"
#include "host/browser/window/browser_window.h"

namespace client {

class BrowserOpenGLView;
struct BrowserWindowOsrImpl;

// The windowless window with the main context's renderer settings: the
// program's windowless window maker (SetWindowlessWindowMaker).
std::unique_ptr<BrowserWindow> MakeBrowserWindowOsr(
    BrowserWindow::Delegate* delegate,
    const std::string& startup_url);

class BrowserWindowOsr : public BrowserWindow,
                         public ClientHandlerOsr::OsrDelegate {
 public:
  BrowserWindowOsr(BrowserWindow::Delegate* delegate,
                   const std::string& startup_url,
                   const OsrRendererSettings& settings);
  ~BrowserWindowOsr() override;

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
  // The view's GtkWidget*, 0 before the view exists.
  CefWindowHandle GetWindowHandle() const override;

  // ClientHandlerOsr::OsrDelegate.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser,
                      int viewX,
                      int viewY,
                      int& screenX,
                      int& screenY) override;
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser,
                     CefScreenInfo& screen_info) override;
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser,
               CefRenderHandler::PaintElementType type,
               const CefRenderHandler::RectList& dirtyRects,
               const void* buffer,
               int width,
               int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser,
                      CefCursorHandle cursor,
                      CefRenderHandler::CursorType type,
                      const CefCursorInfo& custom_cursor_info) override;
  bool StartDragging(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefDragData> drag_data,
                     CefRenderHandler::DragOperationsMask allowed_ops,
                     int x,
                     int y) override;
  void UpdateDragCursor(CefRefPtr<CefBrowser> browser,
                        CefRenderHandler::DragOperation operation) override;
  void OnImeCompositionRangeChanged(
      CefRefPtr<CefBrowser> browser,
      const CefRange& selection_range,
      const CefRenderHandler::RectList& character_bounds) override;
  void UpdateAccessibilityTree(CefRefPtr<CefValue> value) override;
  void UpdateAccessibilityLocation(CefRefPtr<CefValue> value) override;

  // The view, null before CreateBrowser or ShowPopup made it.
  BrowserOpenGLView* view() const;

 private:
  void CreateView(CefWindowHandle parent_handle, const CefRect& rect);

  std::unique_ptr<BrowserWindowOsrImpl> impl_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_BROWSER_WINDOW_OSR_H_
