// Draws a windowless browser's paint buffers with desktop OpenGL in a
// compatibility context: one texture mirrors the page, the popup widget is
// uploaded into the same texture, and Render draws it as one quad over the
// view. The caller makes the view's context current around every call; the
// renderer never makes a context current and never swaps.
#ifndef LORVAN_HOST_BROWSER_OSR_OSR_RENDERER_H_
#define LORVAN_HOST_BROWSER_OSR_OSR_RENDERER_H_

#include "host/browser/osr/osr_renderer_settings.h"
#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"

namespace client {

class OsrRenderer {
 public:
  // Touches no OpenGL state.
  explicit OsrRenderer(const OsrRendererSettings& settings);
  ~OsrRenderer();

  OsrRenderer(const OsrRenderer&) = delete;
  OsrRenderer& operator=(const OsrRenderer&) = delete;

  // Sets up the OpenGL state once; OnPaint calls it when needed.
  void Initialize();
  void Render();

  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show);
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect);
  void OnPaint(CefRefPtr<CefBrowser> browser,
               CefRenderHandler::PaintElementType type,
               const CefRenderHandler::RectList& dirtyRects,
               const void* buffer,
               int width,
               int height);

  void SetSpin(float spinX, float spinY);
  void IncrementSpin(float spinDX, float spinDY);

  bool IsTransparent() const {
    return settings_.background_color <= 0x00FFFFFF;
  }

  int GetViewWidth() const { return view_width_; }
  int GetViewHeight() const { return view_height_; }

  // Where the popup is drawn, moved into the view (device pixels).
  const CefRect& popup_rect() const { return popup_rect_; }
  // Where the page placed it.
  const CefRect& original_popup_rect() const { return original_popup_rect_; }

  void ClearPopupRects();

 private:
  CefRect GetPopupRectInWebView(const CefRect& original_rect) const;

  const OsrRendererSettings settings_;
  bool initialized_ = false;
  unsigned int texture_id_ = 0;
  int view_width_ = 0;
  int view_height_ = 0;
  CefRect popup_rect_;
  CefRect original_popup_rect_;
  float spin_x_ = 0;
  float spin_y_ = 0;
  CefRect update_rect_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_OSR_RENDERER_H_
