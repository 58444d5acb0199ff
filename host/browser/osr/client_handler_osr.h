// The client of a windowless browser: the host's client handler plus the
// render and accessibility handlers, which forward every callback to the
// off-screen window (the OsrDelegate). While no delegate is attached the
// answers keep the browser going without a view.
#ifndef LORVAN_HOST_BROWSER_OSR_CLIENT_HANDLER_OSR_H_
#define LORVAN_HOST_BROWSER_OSR_CLIENT_HANDLER_OSR_H_

#include <string>

#include "host/browser/window/client_handler.h"
#include "platform/cef/browser/cef_client.h"

namespace client {

// One object serves as client, render handler and accessibility handler, so the getters for the
// last two return the object itself. A reference held through any of these interfaces therefore
// keeps the whole handler alive, though not the window behind it.
class ClientHandlerOsr : public ClientHandler,
                         public CefRenderHandler,
                         public CefAccessibilityHandler {
 public:
  // Implemented by the windowless browser window; called on UI.
  class OsrDelegate {
   public:
    // Comes before the host's own handling of the new browser, so the window can take hold of the
    // browser first.
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) = 0;
    // The last moment to drop references to |browser|. The host's handling of the close follows
    // when this returns.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    // False means there is no answer and |rect| isn't to be used.
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser,
                                   CefRect& rect) = 0;
    // Has no way to refuse, unlike its neighbours, so an implementation must always fill in a
    // rectangle that isn't empty. It is in logical pixels: an 800x600 view stays 800x600 at scale
    // 2.
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser,
                                int viewX,
                                int viewY,
                                int& screenX,
                                int& screenY) = 0;
    // The scale factor goes to the browser here, while the rectangles stay logical: at scale 2 an
    // 800x600 view reports factor 2 and 800x600.
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser,
                               CefScreenInfo& screen_info) = 0;
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) = 0;
    // |rect| is where the page wants its popup, which may reach past the view: 750,100 100x50 in a
    // view 800 wide ends at 850. Placing it inside is the window's task.
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser,
                             const CefRect& rect) = 0;
    // |buffer| holds |width| x |height| pixels of 4 bytes, so 800x600 takes 1,920,000 bytes. It is
    // valid only during the call; an implementation copies or uploads what it needs.
    virtual void OnPaint(CefRefPtr<CefBrowser> browser,
                         CefRenderHandler::PaintElementType type,
                         const CefRenderHandler::RectList& dirtyRects,
                         const void* buffer,
                         int width,
                         int height) = 0;
    // The one callback with an empty default body, so a window that paints only from memory
    // buffers need not override it.
    virtual void OnAcceleratedPaint(
        CefRefPtr<CefBrowser> browser,
        CefRenderHandler::PaintElementType type,
        const CefRenderHandler::RectList& dirtyRects,
        void* share_handle) {}
    virtual void OnCursorChange(CefRefPtr<CefBrowser> browser,
                                CefCursorHandle cursor,
                                CefRenderHandler::CursorType type,
                                const CefCursorInfo& custom_cursor_info) = 0;
    // Return true only if a drag was really started; the browser then waits to be told of its end.
    virtual bool StartDragging(CefRefPtr<CefBrowser> browser,
                               CefRefPtr<CefDragData> drag_data,
                               CefRenderHandler::DragOperationsMask allowed_ops,
                               int x,
                               int y) = 0;
    virtual void UpdateDragCursor(
        CefRefPtr<CefBrowser> browser,
        CefRenderHandler::DragOperation operation) = 0;
    virtual void OnImeCompositionRangeChanged(
        CefRefPtr<CefBrowser> browser,
        const CefRange& selection_range,
        const CefRenderHandler::RectList& character_bounds) = 0;
    virtual void UpdateAccessibilityTree(CefRefPtr<CefValue> value) = 0;
    virtual void UpdateAccessibilityLocation(CefRefPtr<CefValue> value) = 0;

   protected:
    // Protected, so the handler can't delete its delegate through this interface: the window's
    // lifetime is its owner's business.
    virtual ~OsrDelegate() = default;
  };

  // |osr_delegate| isn't owned. It must outlive the handler's use of it, which ends when
  // DetachOsrDelegate has taken effect.
  ClientHandlerOsr(Delegate* delegate,
                   OsrDelegate* osr_delegate,
                   const std::string& startup_url);

  // No callback reaches the delegate afterwards. On UI at once, from any
  // other thread by a task on UI.
  void DetachOsrDelegate();

  // CefClient.
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

  // CefLifeSpanHandler: the delegate first, then the host's own work.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefRenderHandler.
  CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() override {
    return this;
  }
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  // Answers 1x1 while no delegate is attached, since this callback can't report failure.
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
  void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser,
                          CefRenderHandler::PaintElementType type,
                          const CefRenderHandler::RectList& dirtyRects,
                          void* share_handle) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser,
                      CefCursorHandle cursor,
                      CursorType type,
                      const CefCursorInfo& custom_cursor_info) override;
  // False without a delegate, as for the other callbacks with a bool result.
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

  // CefAccessibilityHandler.
  void OnAccessibilityTreeChange(CefRefPtr<CefValue> value) override;
  void OnAccessibilityLocationChange(CefRefPtr<CefValue> value) override;

 private:
  // Null once detached, and not set again. Read and cleared on UI only, so a new callback must
  // test it before use and must not read it from another thread.
  OsrDelegate* osr_delegate_;

  // Supplies the single reference count that the three base interfaces share; the handler deletes
  // itself when the last reference goes.
  IMPLEMENT_REFCOUNTING(ClientHandlerOsr);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_CLIENT_HANDLER_OSR_H_
