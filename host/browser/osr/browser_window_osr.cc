/*
 * Joins a windowless browser to a GTK widget: answers the framework's questions about size,
 * position and scale, hands painted buffers to an OpenGL renderer, and passes cursor, drag,
 * composition and accessibility news to the view. The renderer exists from construction, but the
 * view only after CreateBrowser or ShowPopup has run CreateView, so calls that need the view test
 * for it. A frame enters at OnPaint, which makes the view's GL context current, feeds the
 * renderer, draws and swaps. The framework counts in logical pixels, the renderer in device pixels
 * and the widget in points, with the view's scale factor linking them.
 */
#include "host/browser/osr/browser_window_osr.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "host/browser/osr/browser_opengl_view.h"
#include "host/browser/osr/osr_renderer.h"
#include "host/shared/geometry_util.h"
#include "host/shared/main_context.h"

namespace client {

// The state behind the window. The view keeps a pointer to the renderer held here by value, so
// this object must stay at one address while a view is attached. Members are destroyed in reverse
// order, which would end the view and its GL context before the renderer; the window's destructor
// therefore takes the view out first.
struct BrowserWindowOsrImpl {
  BrowserWindowOsrImpl(BrowserWindowOsr* w, const OsrRendererSettings& s)
      : window(w), renderer(s) {}
  BrowserWindowOsr* window;
  OsrRenderer renderer;
  std::unique_ptr<BrowserOpenGLView> view;
  // What the browser was last told through WasHidden, so that Show and Hide report changes only.
  bool hidden = false;
  // True only while OnPaint asks for the popup's pixels; a paint arriving then is a nested one.
  bool painting_popup = false;
};

namespace {

// GDK's names of the framework's cursors.
const char* CursorName(cef_cursor_type_t type) {
  switch (type) {
    case CT_CROSS:
      return "crosshair";
    case CT_HAND:
      return "pointer";
    case CT_IBEAM:
      return "text";
    case CT_WAIT:
      return "wait";
    case CT_HELP:
      return "help";
    case CT_EASTRESIZE:
      return "e-resize";
    case CT_NORTHRESIZE:
      return "n-resize";
    case CT_NORTHEASTRESIZE:
      return "ne-resize";
    case CT_NORTHWESTRESIZE:
      return "nw-resize";
    case CT_SOUTHRESIZE:
      return "s-resize";
    case CT_SOUTHEASTRESIZE:
      return "se-resize";
    case CT_SOUTHWESTRESIZE:
      return "sw-resize";
    case CT_WESTRESIZE:
      return "w-resize";
    case CT_NORTHSOUTHRESIZE:
      return "ns-resize";
    case CT_EASTWESTRESIZE:
      return "ew-resize";
    case CT_NORTHEASTSOUTHWESTRESIZE:
      return "nesw-resize";
    case CT_NORTHWESTSOUTHEASTRESIZE:
      return "nwse-resize";
    case CT_COLUMNRESIZE:
      return "col-resize";
    case CT_ROWRESIZE:
      return "row-resize";
    case CT_MOVE:
      return "move";
    case CT_VERTICALTEXT:
      return "vertical-text";
    case CT_CELL:
      return "cell";
    case CT_CONTEXTMENU:
      return "context-menu";
    case CT_ALIAS:
      return "alias";
    case CT_PROGRESS:
      return "progress";
    case CT_NODROP:
      return "no-drop";
    case CT_COPY:
      return "copy";
    case CT_NONE:
      return "none";
    case CT_NOTALLOWED:
      return "not-allowed";
    case CT_ZOOMIN:
      return "zoom-in";
    case CT_ZOOMOUT:
      return "zoom-out";
    case CT_GRAB:
      return "grab";
    case CT_GRABBING:
      return "grabbing";
    // Also the answer for a page's own cursor image: OnCursorChange passes on the type alone and
    // leaves the custom cursor's data unused.
    default:
      return "default";
  }
}

}  // namespace

// Without a main context the settings keep their defaults.
std::unique_ptr<BrowserWindow> MakeBrowserWindowOsr(
    BrowserWindow::Delegate* delegate,
    const std::string& startup_url) {
  OsrRendererSettings settings;
  if (MainContext* context = MainContext::Get())
    context->PopulateOsrSettings(&settings);
  return std::make_unique<BrowserWindowOsr>(delegate, startup_url, settings);
}

BrowserWindowOsr::BrowserWindowOsr(BrowserWindow::Delegate* delegate,
                                   const std::string& startup_url,
                                   const OsrRendererSettings& settings)
    : BrowserWindow(delegate) {
  client_handler_ = new ClientHandlerOsr(this, this, startup_url);
  impl_ = std::make_unique<BrowserWindowOsrImpl>(this, settings);
}

BrowserWindowOsr::~BrowserWindowOsr() {
  // With the view moved out, impl_->view is null, so a callback during the teardown finds no view.
  // Detach then makes the view drop its pointers to this window and the renderer before either is
  // gone.
  std::unique_ptr<BrowserOpenGLView> view = std::move(impl_->view);
  if (view) {
    view->Detach();
    // The renderer deletes its texture in the context it was made in.
    const bool current = view->MakeCurrent();
    // Ends the renderer while the view, now held by the local variable, still has its context. The
    // view itself must go last.
    impl_.reset();
    if (current)
      view->ClearCurrent();
    view.reset();
  }
  // For a window that never had a view; after the branch above it does nothing.
  impl_.reset();
  client_handler_ = nullptr;
  browser_ = nullptr;
}

// Null until CreateView has run. The window keeps ownership.
BrowserOpenGLView* BrowserWindowOsr::view() const {
  return impl_->view.get();
}

// The handle is read as a GtkWidget pointer to a container, the reverse of the cast in
// GetWindowHandle. With a null parent the widget is neither placed nor shown here. The scale
// factor is read last, once the widget sits in its parent.
void BrowserWindowOsr::CreateView(CefWindowHandle parent_handle,
                                  const CefRect& rect) {
  impl_->view =
      std::make_unique<BrowserOpenGLView>(this, &impl_->renderer, rect);
  if (parent_handle) {
    GtkWidget* parent = reinterpret_cast<GtkWidget*>(parent_handle);
    gtk_container_add(GTK_CONTAINER(parent), impl_->view->widget());
    gtk_widget_show(impl_->view->widget());
  }
  impl_->view->ResetDeviceScaleFactor();
}

void BrowserWindowOsr::CreateBrowser(
    CefWindowHandle parent_handle,
    const CefRect& rect,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
  // Must come first: GetWindowHandle returns 0 while there is no view.
  CreateView(parent_handle, rect);
  CefWindowInfo window_info;
  window_info.SetAsWindowless(GetWindowHandle());
  CreateBrowserOf(window_info, settings, extra_info, request_context);
}

void BrowserWindowOsr::GetPopupConfig(CefWindowHandle temp_handle,
                                      CefWindowInfo& window_info,
                                      CefRefPtr<CefClient>& client,
                                      CefBrowserSettings& settings) {
  window_info.SetAsWindowless(temp_handle);
  // The popup shares this window's handler, so its browser's callbacks arrive here too, possibly
  // before ShowPopup has made the view.
  client = client_handler_.get();
}

void BrowserWindowOsr::ShowPopup(CefWindowHandle parent_handle,
                                 int x,
                                 int y,
                                 size_t width,
                                 size_t height) {
  CreateView(parent_handle,
             CefRect(x, y, static_cast<int>(width), static_cast<int>(height)));
  // Until now GetViewRect answered 1 by 1 for this browser; WasResized makes the framework ask
  // again.
  if (browser_)
    browser_->GetHost()->WasResized();
  Show();
}

void BrowserWindowOsr::Show() {
  if (!browser_)
    return;
  // The flag starts false, so a first Show sends only the focus.
  if (impl_->hidden) {
    browser_->GetHost()->WasHidden(false);
    impl_->hidden = false;
  }
  browser_->GetHost()->SendFocusEvent(true);
}

void BrowserWindowOsr::Hide() {
  if (!browser_)
    return;
  // Focus is taken away on each call, even when already hidden, and before the browser is told it
  // is hidden. Without a browser nothing is recorded either.
  browser_->GetHost()->SendFocusEvent(false);
  if (!impl_->hidden) {
    browser_->GetHost()->WasHidden(true);
    impl_->hidden = true;
  }
}

void BrowserWindowOsr::SetBounds(int x, int y, size_t width, size_t height) {
  // The view follows its container.
}

void BrowserWindowOsr::SetFocus(bool focus) {
  // Whatever the argument: the view takes the keyboard.
  if (impl_->view)
    gtk_widget_grab_focus(impl_->view->widget());
}

void BrowserWindowOsr::SetDeviceScaleFactor(float device_scale_factor) {
  if (impl_->view)
    impl_->view->SetDeviceScaleFactor(device_scale_factor);
}

float BrowserWindowOsr::GetDeviceScaleFactor() const {
  return impl_->view ? impl_->view->GetDeviceScaleFactor() : 1.0f;
}

CefWindowHandle BrowserWindowOsr::GetWindowHandle() const {
  return impl_->view ? reinterpret_cast<CefWindowHandle>(impl_->view->widget())
                     : 0;
}

void BrowserWindowOsr::OnAfterCreated(CefRefPtr<CefBrowser> browser) {}

void BrowserWindowOsr::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // Stops the handler from calling this object for off-screen work once the browser closes. The
  // cast relies on the constructor having stored a ClientHandlerOsr.
  static_cast<ClientHandlerOsr*>(client_handler_.get())->DetachOsrDelegate();
}

bool BrowserWindowOsr::GetRootScreenRect(CefRefPtr<CefBrowser> browser,
                                         CefRect& rect) {
  // False makes the framework fall back on GetViewRect's rectangle.
  return false;
}

void BrowserWindowOsr::GetViewRect(CefRefPtr<CefBrowser> browser,
                                   CefRect& rect) {
  rect.x = rect.y = 0;
  if (!impl_->view) {
    // The framework requires a rectangle that is not empty, hence 1 by 1 here and the lower bound
    // of 1 below.
    rect.width = rect.height = 1;
    return;
  }
  const float scale = impl_->view->GetDeviceScaleFactor();
  // Points become whole device pixels first, with the fraction cut off, and then logical pixels:
  // 801 points at scale 1.25 are 1001.25, taken as 1001 device pixels.
  rect.width = std::max(
      1,
      DeviceToLogical(static_cast<int>(impl_->view->width() * scale), scale));
  rect.height = std::max(
      1,
      DeviceToLogical(static_cast<int>(impl_->view->height() * scale), scale));
}

bool BrowserWindowOsr::GetScreenPoint(CefRefPtr<CefBrowser> browser,
                                      int viewX,
                                      int viewY,
                                      int& screenX,
                                      int& screenY) {
  if (!impl_->view)
    return false;
  const float scale = impl_->view->GetDeviceScaleFactor();
  // Through device pixels, as every other position.
  double x = LogicalToDevice(viewX, scale) / scale;
  double y = LogicalToDevice(viewY, scale) / scale;
  // The origin stays 0,0 while the widget has no GdkWindow, so the answer is then relative to the
  // widget. Otherwise, a position of 15 device pixels at scale 1.5 is 10 points, and a window
  // origin of 100 gives 110.
  int origin_x = 0, origin_y = 0;
  if (GdkWindow* window = gtk_widget_get_window(impl_->view->widget()))
    gdk_window_get_origin(window, &origin_x, &origin_y);
  screenX = static_cast<int>(origin_x + x);
  screenY = static_cast<int>(origin_y + y);
  return true;
}

// Fills in the scale and the two rectangles only; the other fields keep the values they came with.
bool BrowserWindowOsr::GetScreenInfo(CefRefPtr<CefBrowser> browser,
                                     CefScreenInfo& screen_info) {
  if (!impl_->view)
    return false;
  CefRect view_rect;
  GetViewRect(browser, view_rect);
  screen_info.device_scale_factor = impl_->view->GetDeviceScaleFactor();
  // The screen is the view: popups stay inside it.
  screen_info.rect = view_rect;
  screen_info.available_rect = view_rect;
  return true;
}

void BrowserWindowOsr::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  if (!impl_->view)
    return;
  if (!show) {
    // The rectangles are cleared before the repaint is requested, so that OnPaint finds no popup
    // to fetch and the page's own pixels cover the place it held.
    impl_->renderer.ClearPopupRects();
    browser->GetHost()->Invalidate(PET_VIEW);
  }
  impl_->renderer.OnPopupShow(browser, show);
}

void BrowserWindowOsr::OnPopupSize(CefRefPtr<CefBrowser> browser,
                                   const CefRect& rect) {
  if (!impl_->view)
    return;
  // The framework gives the rectangle in logical pixels; the renderer takes it in device pixels.
  impl_->renderer.OnPopupSize(
      browser, LogicalToDevice(rect, impl_->view->GetDeviceScaleFactor()));
}

// A buffer counts as a start-up one only if both sides are at most 2: 2 by 2 is dropped, 2 by 600
// is drawn.
void BrowserWindowOsr::OnPaint(CefRefPtr<CefBrowser> browser,
                               CefRenderHandler::PaintElementType type,
                               const CefRenderHandler::RectList& dirtyRects,
                               const void* buffer,
                               int width,
                               int height) {
  // The page sends such buffers while it starts up.
  if (!impl_->view || (width <= 2 && height <= 2))
    return;
  // The nested paint only hands over its buffer. The outer call has already made the context
  // current and will draw, swap and release it; doing so here would take the context away from
  // under it.
  if (impl_->painting_popup) {
    impl_->renderer.OnPaint(browser, type, dirtyRects, buffer, width, height);
    return;
  }
  // Without a context the frame is dropped before the renderer sees it.
  if (!impl_->view->MakeCurrent())
    return;
  impl_->renderer.OnPaint(browser, type, dirtyRects, buffer, width, height);
  // After the view's pixels the popup's are requested again, so that they reach the renderer last.
  // A popup paint that comes by itself fails the type test and therefore requests nothing more.
  if (type == PET_VIEW && !impl_->renderer.popup_rect().IsEmpty()) {
    impl_->painting_popup = true;
    browser->GetHost()->Invalidate(PET_POPUP);
    impl_->painting_popup = false;
  }
  // Drawn and swapped once per outer call, so a popup buffer delivered during the request above
  // appears in the same frame as the page.
  impl_->renderer.Render();
  impl_->view->SwapBuffers();
  impl_->view->ClearCurrent();
}

void BrowserWindowOsr::OnCursorChange(CefRefPtr<CefBrowser> browser,
                                      CefCursorHandle cursor,
                                      CefRenderHandler::CursorType type,
                                      const CefCursorInfo& custom_cursor_info) {
  if (impl_->view)
    impl_->view->SetCursorName(CursorName(type));
}

bool BrowserWindowOsr::StartDragging(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefDragData> drag_data,
    CefRenderHandler::DragOperationsMask allowed_ops,
    int x,
    int y) {
  // False tells the framework that no drag began, which cancels it.
  if (!impl_->view)
    return false;
  return impl_->view->StartDragging(drag_data, allowed_ops, x, y);
}

void BrowserWindowOsr::UpdateDragCursor(
    CefRefPtr<CefBrowser> browser,
    CefRenderHandler::DragOperation operation) {
  // Kept by the view as the operation the page currently accepts for the drag.
  if (impl_->view)
    impl_->view->SetCurrentDragOp(operation);
}

void BrowserWindowOsr::OnImeCompositionRangeChanged(
    CefRefPtr<CefBrowser> browser,
    const CefRange& selection_range,
    const CefRenderHandler::RectList& character_bounds) {
  if (impl_->view)
    impl_->view->ChangeCompositionRange(selection_range, character_bounds);
}

void BrowserWindowOsr::UpdateAccessibilityTree(CefRefPtr<CefValue> value) {
  if (impl_->view)
    impl_->view->UpdateAccessibilityTree(value);
}

void BrowserWindowOsr::UpdateAccessibilityLocation(CefRefPtr<CefValue> value) {
  if (impl_->view)
    impl_->view->UpdateAccessibilityLocation(value);
}

}  // namespace client
