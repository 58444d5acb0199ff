/*
 * Passes the browser's render, accessibility and life span callbacks on to the off-screen window
 * through one raw pointer, |osr_delegate_|. The pointer is set by the constructor and cleared by
 * DetachOsrDelegate, and nothing sets it again. Each callback tests it first: without a delegate,
 * notifications are dropped, questions with a bool result answer false, and the view rectangle
 * gets a small stand-by size. Creation and closing also go on to the base ClientHandler, with or
 * without a delegate.
 */
#include "host/browser/osr/client_handler_osr.h"

#include "platform/cef/runtime/cef_task.h"

namespace client {

ClientHandlerOsr::ClientHandlerOsr(Delegate* delegate,
                                   OsrDelegate* osr_delegate,
                                   const std::string& startup_url)
    : ClientHandler(delegate, true, startup_url), osr_delegate_(osr_delegate) {}

void ClientHandlerOsr::DetachOsrDelegate() {
  // The pointer is cleared only on UI, where the delegate is called, so it can't become null
  // between a callback's test and its use, and no lock is needed.
  if (!CefCurrentlyOn(TID_UI)) {
    // The reference keeps the handler alive until the task has run. The caller goes on before
    // that, so the delegate must stay valid until the task is done.
    CefRefPtr<ClientHandlerOsr> self(this);
    CefPostTask(TID_UI, [self] { self->DetachOsrDelegate(); });
    return;
  }
  osr_delegate_ = nullptr;
}

void ClientHandlerOsr::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  if (osr_delegate_)
    osr_delegate_->OnAfterCreated(browser);
  // Outside the test above, so the host's own work is done for a browser whose window has already
  // detached.
  ClientHandler::OnAfterCreated(browser);
}

void ClientHandlerOsr::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (osr_delegate_)
    osr_delegate_->OnBeforeClose(browser);
  // Runs last, after the window has had its chance to let go of the browser, and also when no
  // window is attached.
  ClientHandler::OnBeforeClose(browser);
}

bool ClientHandlerOsr::GetRootScreenRect(CefRefPtr<CefBrowser> browser,
                                         CefRect& rect) {
  // On false without a delegate, |rect| is left as the caller passed it.
  return osr_delegate_ && osr_delegate_->GetRootScreenRect(browser, rect);
}

void ClientHandlerOsr::GetViewRect(CefRefPtr<CefBrowser> browser,
                                   CefRect& rect) {
  if (!osr_delegate_) {
    // The framework never gets an empty view.
    rect.width = 1;
    // Only the size is set; the origin stays as it came in, so a zeroed rectangle becomes 0,0 1x1.
    rect.height = 1;
    return;
  }
  osr_delegate_->GetViewRect(browser, rect);
}

bool ClientHandlerOsr::GetScreenPoint(CefRefPtr<CefBrowser> browser,
                                      int viewX,
                                      int viewY,
                                      int& screenX,
                                      int& screenY) {
  return osr_delegate_ &&
         osr_delegate_->GetScreenPoint(browser, viewX, viewY, screenX, screenY);
}

bool ClientHandlerOsr::GetScreenInfo(CefRefPtr<CefBrowser> browser,
                                     CefScreenInfo& screen_info) {
  return osr_delegate_ && osr_delegate_->GetScreenInfo(browser, screen_info);
}

void ClientHandlerOsr::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  if (osr_delegate_)
    osr_delegate_->OnPopupShow(browser, show);
}

void ClientHandlerOsr::OnPopupSize(CefRefPtr<CefBrowser> browser,
                                   const CefRect& rect) {
  if (osr_delegate_)
    osr_delegate_->OnPopupSize(browser, rect);
}

void ClientHandlerOsr::OnPaint(CefRefPtr<CefBrowser> browser,
                               CefRenderHandler::PaintElementType type,
                               const CefRenderHandler::RectList& dirtyRects,
                               const void* buffer,
                               int width,
                               int height) {
  // A paint that finds no delegate is lost: |buffer| belongs to the caller and no copy is kept
  // here.
  if (osr_delegate_)
    osr_delegate_->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void ClientHandlerOsr::OnAcceleratedPaint(
    CefRefPtr<CefBrowser> browser,
    CefRenderHandler::PaintElementType type,
    const CefRenderHandler::RectList& dirtyRects,
    void* share_handle) {
  if (osr_delegate_)
    osr_delegate_->OnAcceleratedPaint(browser, type, dirtyRects, share_handle);
}

void ClientHandlerOsr::OnCursorChange(CefRefPtr<CefBrowser> browser,
                                      CefCursorHandle cursor,
                                      CursorType type,
                                      const CefCursorInfo& custom_cursor_info) {
  if (osr_delegate_)
    osr_delegate_->OnCursorChange(browser, cursor, type, custom_cursor_info);
}

bool ClientHandlerOsr::StartDragging(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefDragData> drag_data,
    CefRenderHandler::DragOperationsMask allowed_ops,
    int x,
    int y) {
  // False tells the browser that no drag began, so without a window a page's drag ends at once.
  return osr_delegate_ &&
         osr_delegate_->StartDragging(browser, drag_data, allowed_ops, x, y);
}

void ClientHandlerOsr::UpdateDragCursor(
    CefRefPtr<CefBrowser> browser,
    CefRenderHandler::DragOperation operation) {
  if (osr_delegate_)
    osr_delegate_->UpdateDragCursor(browser, operation);
}

void ClientHandlerOsr::OnImeCompositionRangeChanged(
    CefRefPtr<CefBrowser> browser,
    const CefRange& selection_range,
    const CefRenderHandler::RectList& character_bounds) {
  if (osr_delegate_) {
    osr_delegate_->OnImeCompositionRangeChanged(browser, selection_range,
                                                character_bounds);
  }
}

void ClientHandlerOsr::OnAccessibilityTreeChange(CefRefPtr<CefValue> value) {
  if (osr_delegate_)
    osr_delegate_->UpdateAccessibilityTree(value);
}

void ClientHandlerOsr::OnAccessibilityLocationChange(
    CefRefPtr<CefValue> value) {
  if (osr_delegate_)
    osr_delegate_->UpdateAccessibilityLocation(value);
}

}  // namespace client
