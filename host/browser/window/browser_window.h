// The object between a root window and its browser: creates the browser,
// keeps it while it lives and passes the client handler's notifications on
// to the root window. Main thread.
#ifndef LORVAN_HOST_BROWSER_BROWSER_WINDOW_H_
#define LORVAN_HOST_BROWSER_BROWSER_WINDOW_H_

#include <string>
#include <vector>

#include "host/browser/window/client_handler.h"
#include "platform/cef/browser/cef_browser.h"

namespace client {

// The pure virtual methods are what differs between kinds of window; the event relay and the
// browser's lifetime are handled here. A subclass must fill client_handler_ before its
// CreateBrowser calls CreateBrowserOf.
class BrowserWindow : public ClientHandler::Delegate {
 public:
  // Implemented by the root window.
  class Delegate {
   public:
    // Comes some time after CreateBrowser was called; GetBrowser already returns the browser by
    // then.
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
    // IsClosing is already true here while GetBrowser still returns the browser. Optional, hence
    // the empty body.
    virtual void OnBrowserWindowClosing() {}
    // The last call of the closing sequence, made with the browser and handler already released.
    virtual void OnBrowserWindowDestroyed() = 0;
    virtual void OnSetAddress(const std::string& url) = 0;
    virtual void OnSetTitle(const std::string& title) = 0;
    virtual void OnSetFullscreen(bool fullscreen) = 0;
    virtual void OnAutoResize(const CefSize& new_size) = 0;
    virtual void OnSetLoadingState(bool is_loading,
                                   bool can_go_back,
                                   bool can_go_forward) = 0;
    virtual void OnSetDraggableRegions(
        const std::vector<CefDraggableRegion>& regions) = 0;

   protected:
    // Protected, so the root window cannot be deleted through this interface.
    virtual ~Delegate() = default;
  };

  // ClientHandler::Delegate.
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnSetAddress(const std::string& url) override;
  void OnSetTitle(const std::string& title) override;
  void OnSetFullscreen(bool fullscreen) override;
  void OnAutoResize(const CefSize& new_size) override;
  void OnSetLoadingState(bool is_loading,
                         bool can_go_back,
                         bool can_go_forward) override;
  void OnSetDraggableRegions(
      const std::vector<CefDraggableRegion>& regions) override;

  ~BrowserWindow() override;

  // Starts the creation without returning a result; the browser is delivered through
  // OnBrowserCreated.
  virtual void CreateBrowser(CefWindowHandle parent_handle,
                             const CefRect& rect,
                             const CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue> extra_info,
                             CefRefPtr<CefRequestContext> request_context) = 0;
  // Fills the caller's window_info and client in place and creates no browser itself.
  virtual void GetPopupConfig(CefWindowHandle temp_handle,
                              CefWindowInfo& window_info,
                              CefRefPtr<CefClient>& client,
                              CefBrowserSettings& settings) = 0;
  virtual void ShowPopup(CefWindowHandle parent_handle,
                         int x,
                         int y,
                         size_t width,
                         size_t height) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetBounds(int x, int y, size_t width, size_t height) = 0;
  virtual void SetFocus(bool focus) = 0;
  // Ignored by default, which agrees with the fixed factor of 1.0 below; a subclass that scales
  // has to override both.
  virtual void SetDeviceScaleFactor(float device_scale_factor) {}
  virtual float GetDeviceScaleFactor() const { return 1.0f; }
  virtual CefWindowHandle GetWindowHandle() const = 0;

  // Null until OnBrowserCreated and again after OnBrowserClosed, so callers have to test it.
  CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }
  // Set in OnBrowserClosing and not reset afterwards.
  bool IsClosing() const { return is_closing_; }

 protected:
  explicit BrowserWindow(Delegate* delegate);

  // Creates the client handler's browser at its startup URL, the window as
  // the kind of browser window has set it up.
  void CreateBrowserOf(const CefWindowInfo& window_info,
                       const CefBrowserSettings& settings,
                       CefRefPtr<CefDictionaryValue> extra_info,
                       CefRefPtr<CefRequestContext> request_context);

  // Not owned, and called without a null test, so it must be valid for as long as events can
  // arrive.
  Delegate* delegate_;
  CefRefPtr<CefBrowser> browser_;
  // Set by the subclass. The handler holds a plain pointer back to this object, which
  // OnBrowserClosed severs.
  CefRefPtr<ClientHandler> client_handler_;
  bool is_closing_ = false;

 private:
  // Copying is barred because the handler knows a single delegate; a copy would share the handler
  // but receive none of its events.
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_BROWSER_WINDOW_H_
