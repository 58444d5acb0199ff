// Top-level windows of the client: the class-room window, windows for pages
// opened from a tab, the developer-tools window and extension windows. Each
// owns one browser window. Root windows live on the main thread and are
// deleted there.
#ifndef LORVAN_HOST_BROWSER_ROOT_WINDOW_H_
#define LORVAN_HOST_BROWSER_ROOT_WINDOW_H_

#include <functional>
#include <set>
#include <string>

#include "host/browser/bridge/my_cef_set_cookie_callback.h"
#include "host/browser/window/image_cache.h"
#include "host/shared/main_message_loop.h"
#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/runtime/cef_app.h"
#include "platform/cef/runtime/cef_callback.h"

namespace client {

class RootWindow;

// Deletes root windows on the main thread.
struct DeleteOnMainThread {
  template <typename T>
  static void Destruct(const T* x);
};

// Constructing one reads the main context, so create it after the context if the default URL
// matters; without a context the URL stays empty.
struct RootWindowConfig {
  RootWindowConfig();

  bool with_controls = true;
  bool with_osr = false;
  bool with_extension = false;
  // The native window and the browser are still created; only the first Show and the centring are
  // left out.
  bool start_hidden = false;
  // The size of the page, without the controls bar. An empty rectangle selects the default width
  // and height.
  CefRect bounds;
  CefRect extension_bounds;
  CefRefPtr<CefBaseRefCounted> parent_window;
  base::Closure close_callback;
  // The main context's main URL by default.
  std::string url;
};

// One top-level window as the rest of the client sees it. Init starts a window that creates its
// own browser, InitAsPopup one whose browser Chromium is about to make; either of them supplies
// the delegate that later reports go to.
class RootWindow : public ClassRoomWindow {
 public:
  enum ShowMode {
    ShowNormal = 0,
    ShowMinimized,
    ShowMaximized,
    ShowNoActivate,
  };

  // Implemented by the root window manager; main thread.
  class Delegate {
   public:
    virtual CefRefPtr<CefRequestContext> GetRequestContext(
        RootWindow* root_window) = 0;
    virtual CefRefPtr<ImageCache> GetImageCache() = 0;
    virtual void OnTest(RootWindow* root_window, int test_id) = 0;
    virtual void OnExit(RootWindow* root_window) = 0;
    // Sent when the native window and its browser are both gone, whichever went first.
    virtual void OnRootWindowDestroyed(RootWindow* root_window) = 0;
    virtual void OnRootWindowActivated(RootWindow* root_window) = 0;
    virtual void OnBrowserCreated(RootWindow* root_window,
                                  CefRefPtr<CefBrowser> browser) = 0;
    virtual void CreateExtensionWindow(CefRefPtr<CefExtension> extension,
                                       const CefRect& source_bounds,
                                       CefRefPtr<CefBaseRefCounted> parent,
                                       const base::Closure& close_callback,
                                       bool with_osr) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  static CefRefPtr<RootWindow> Create(bool use_views);
  // Null when there is no main context or no window manager.
  static CefRefPtr<RootWindow> GetForBrowser(int browser_id);

  virtual void Init(RootWindow::Delegate* delegate,
                    const RootWindowConfig& config,
                    const CefBrowserSettings& settings) = 0;
  // Fills in |window_info|, |client| and |settings| for the browser about to be made, so it has to
  // run before that browser exists.
  virtual void InitAsPopup(RootWindow::Delegate* delegate,
                           bool with_controls,
                           bool with_osr,
                           const CefPopupFeatures& popup_features,
                           CefWindowInfo& window_info,
                           CefRefPtr<CefClient>& client,
                           CefBrowserSettings& settings) = 0;
  // ShowMode as an int; other values act as ShowNoActivate.
  void Show(int mode) override = 0;
  void ToggleFullscreen(bool fullscreen) override = 0;
  void SetMinimize() override = 0;
  // True switches to the small layout and false back to the zoomed one; repeating the current
  // value does nothing.
  virtual void NotifyWindowChange(bool compact) = 0;
  virtual void Hide() = 0;
  virtual void SetBounds(int x, int y, size_t width, size_t height) = 0;
  // |force| leaves out the wait for the page's unload handlers. A class in progress can still hold
  // the window open.
  virtual void Close(bool force) = 0;
  virtual void SetDeviceScaleFactor(float device_scale_factor) = 0;
  // 0 for a window that is not windowless.
  virtual float GetDeviceScaleFactor() const = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() const = 0;
  virtual CefWindowHandle GetWindowHandle() const = 0;
  virtual bool WithWindowlessRendering() const = 0;
  virtual bool WithExtension() const = 0;
  virtual void OnExtensionsChanged(
      const std::set<CefRefPtr<CefExtension>>& extensions);

 protected:
  // The destructor is protected, so Destruct needs this to delete a window.
  friend struct DeleteOnMainThread;
  RootWindow();
  ~RootWindow() override;

  // Not owned. Null until Init or InitAsPopup, so check it before use.
  Delegate* delegate_ = nullptr;
};

template <typename T>
void DeleteOnMainThread::Destruct(const T* x) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  // Without a loop there is nowhere to post, so the delete happens here. Otherwise a release on
  // another thread leaves the object alive until the main loop reaches the posted task.
  if (!loop || loop->RunsTasksOnCurrentThread()) {
    delete x;
    return;
  }
  loop->PostClosure([x] { delete x; });
}

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_ROOT_WINDOW_H_
