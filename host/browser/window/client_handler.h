// The host's client for every browser it creates: life span, display,
// focus, load, request and context-menu events. Policies of the host are
// answered here; what concerns the window goes to the delegate (the browser
// window). Each handler ties its browsers to the page bridge through a
// message router of its own.
#ifndef LORVAN_HOST_BROWSER_CLIENT_HANDLER_H_
#define LORVAN_HOST_BROWSER_CLIENT_HANDLER_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/cef_message_router.h"
#include "platform/cef/browser/cef_resource_manager.h"
#include "platform/cef/runtime/cef_image.h"

namespace client {

// Stands between CEF and a browser window: CEF raises its callbacks on this one object, and the
// Notify methods carry what the window must know on to a Delegate. CEF raises browser callbacks on
// its UI thread and resource callbacks on its IO thread, while the Delegate is called on the main
// thread, so members and arguments can cross threads. A browser's life runs from OnAfterCreated
// through DoClose to OnBeforeClose, and the router, the query handlers and the browser count live
// beside that sequence. Resource callbacks are reached through GetResourceRequestHandler, not
// through a CefClient getter.
class ClientHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefFocusHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRequestHandler,
                      public CefResourceRequestHandler {
 public:
  // Called on the main thread.
  class Delegate {
   public:
    // The pure methods must be implemented by a window; those with an empty body are optional, so
    // a window without a favicon or tab order can leave them out.
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
    // A window that holds its own reference to the browser must let go of it by now: CEF wants
    // none kept once the browser is closed.
    virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnSetAddress(const std::string& url) = 0;
    virtual void OnSetTitle(const std::string& title) = 0;
    // CEF reports icon URLs, whereas this takes an image, so a download lies between the two and
    // the icon can arrive well after the address and title.
    virtual void OnSetFavicon(CefRefPtr<CefImage> image) {}
    virtual void OnSetFullscreen(bool fullscreen) = 0;
    virtual void OnAutoResize(const CefSize& new_size) = 0;
    virtual void OnSetLoadingState(bool is_loading,
                                   bool can_go_back,
                                   bool can_go_forward) = 0;
    // An empty vector is meaningful: CEF sends one when a page drops its last region, and the
    // window must then clear what it had.
    virtual void OnSetDraggableRegions(
        const std::vector<CefDraggableRegion>& regions) = 0;
    // True moves focus to the control after the browser, false to the one before it.
    virtual void OnTakeFocus(bool next) {}
    // The model belongs to the menu now being opened, so change it during the call and don't keep
    // it.
    virtual void OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) {}

   protected:
    // Protected, so the handler can't delete a window through its Delegate pointer; ownership
    // stays with whoever made the window.
    virtual ~Delegate() = default;
  };

  // Credentials for GetAuthCredentials; none by default.
  struct AuthSettings {
    // The proxy pair has no host beside it, unlike the server pair, so nothing in this struct ties
    // it to a particular proxy.
    std::string proxy_username, proxy_password;
    std::string server_host, server_username, server_password;
  };
  // Static, so one set of credentials serves all handlers in the process. CEF asks for credentials
  // on its IO thread, which matters when this is called from another.
  static void SetAuthSettings(const AuthSettings& settings);

  // Opens a popup's URL outside the host. The default starts "xdg-open"
  // with the URL as its one argument.
  using SystemOpener = std::function<void(const std::string& url)>;
  // Process-wide, so a replaced opener outlasts the test that set it; a callable that captures a
  // test's locals must be replaced before they go out of scope.
  static void SetSystemOpenerForTesting(SystemOpener opener);
  // Forgets the time of the last whiteboard crash.
  static void ResetPluginCrashTimeForTesting();

  // A bare file name, while OnPluginCrashed is given a path, so the directory part has to be
  // allowed for when matching them.
  static constexpr char kWhiteboardPlugin[] = "libppapi-board.so";
  // In microseconds: 10000000 is 10 seconds. A time compared with it must be in the same unit.
  static constexpr int64_t kPluginCrashQuietUs = 10000000;
  // 20 MiB, or 20971520 bytes. It has the same 64-bit type as new_size in OnQuotaRequest, so the
  // two compare without narrowing.
  static constexpr int64_t kMaxQuotaBytes = 20 * 1024 * 1024;

  // Context-menu commands.
  enum {
    // CEF leaves the ids from 26500 (MENU_ID_USER_FIRST) to 28500 to the application; a lower
    // value could collide with a built-in command. The entries below count up from here, so
    // inserting one shifts those after it.
    CLIENT_ID_SHOW_DEVTOOLS = 26500,
    CLIENT_ID_CLOSE_DEVTOOLS,
    CLIENT_ID_INSPECT_ELEMENT,
    CLIENT_ID_SHOW_SSL_INFO,
    CLIENT_ID_TESTMENU_SUBMENU,
    CLIENT_ID_TESTMENU_CHECKITEM,
    // Keep the three radio ids adjacent and in order: they come to 26506, 26507 and 26508, so
    // subtracting the first gives 0, 1 and 2.
    CLIENT_ID_TESTMENU_RADIOITEM1,
    CLIENT_ID_TESTMENU_RADIOITEM2,
    CLIENT_ID_TESTMENU_RADIOITEM3,
  };

  // The delegate is passed as a raw pointer and isn't owned, so it must stay valid until it is
  // detached. The other two arguments are fixed for the handler's life.
  ClientHandler(Delegate* delegate,
                bool is_osr,
                const std::string& startup_url);

  // Main thread (posts itself there).
  void DetachDelegate();

  // CefClient.
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override {
    // Returning this makes a new counted reference, so CEF holding any one of these interfaces
    // keeps the whole handler alive. A null here would give CEF's default behaviour instead.
    return this;
  }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  // The router depends on being told of four events: this one, OnBeforeBrowse,
  // OnRenderProcessTerminated and OnBeforeClose. Without this one page queries never reach it;
  // without the others, pending queries outlive their page. True tells CEF the message was
  // handled.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefContextMenuHandler.
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;
  // True ends the command here; false hands it to CEF, which knows its own ids but not the
  // CLIENT_ID ones.
  bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                            CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefContextMenuParams> params,
                            int command_id,
                            cef_event_flags_t event_flags) override;

  // CefDisplayHandler.
  void OnAddressChange(CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame> frame,
                       const CefString& url) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser,
                     const CefString& title) override;
  void OnFaviconURLChange(CefRefPtr<CefBrowser> browser,
                          const std::vector<CefString>& icon_urls) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser,
                              bool fullscreen) override;
  // True keeps the message out of CEF's own console output.
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int line) override;
  bool OnAutoResize(CefRefPtr<CefBrowser> browser,
                    const CefSize& new_size) override;

  // CefDownloadHandler.
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;
  // Runs repeatedly during a download and may also come before OnBeforeDownload, so a target path
  // can't be assumed to be set yet.
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefDownloadItem> download_item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefDragHandler.
  bool OnDragEnter(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefDragData> drag_data,
                   cef_drag_operations_mask_t mask) override;
  void OnDraggableRegionsChanged(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      const std::vector<CefDraggableRegion>& regions) override;

  // CefFocusHandler.
  void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) override;
  // True refuses the focus. The source tells a request made by navigation from one made by the
  // system.
  bool OnSetFocus(CefRefPtr<CefBrowser> browser,
                  cef_focus_source_t source) override;

  // CefKeyboardHandler.
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                     const CefKeyEvent& event,
                     CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;

  // CefLifeSpanHandler.
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefFrame> frame,
                     const CefString& target_url,
                     const CefString& target_frame_name,
                     cef_window_open_disposition_t target_disposition,
                     bool user_gesture,
                     const CefPopupFeatures& popup_features,
                     CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra_info,
                     bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  // False lets CEF carry on with closing, true means the host handles the close itself. The
  // browser still exists here; OnBeforeClose follows later.
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  // The last life-span callback for a browser, hence the place where references to it and its
  // router queries must end.
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler.
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                            bool is_loading,
                            bool can_go_back,
                            bool can_go_forward) override;
  // Cancelled loads arrive here too, with ERR_ABORTED, so a call doesn't always mean a broken
  // page.
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame> frame,
                   ErrorCode error_code,
                   const CefString& error_text,
                   const CefString& failed_url) override;

  // CefRequestHandler.
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request,
                      bool user_gesture,
                      bool is_redirect) override;
  // True cancels the navigation; false lets it proceed in the browser it came from.
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        const CefString& target_url,
                        cef_window_open_disposition_t target_disposition,
                        bool user_gesture) override;
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) override;
  // Called on the IO thread. True promises that the callback will be run, now or later; false
  // cancels the request.
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                          const CefString& origin_url,
                          bool is_proxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;
  bool OnQuotaRequest(CefRefPtr<CefBrowser> browser,
                      const CefString& origin_url,
                      int64_t new_size,
                      CefRefPtr<CefRequestCallback> callback) override;
  // False cancels the request. True leaves it waiting until the callback is run, so a path that
  // returns true and drops the callback can't let the page load.
  bool OnCertificateError(CefRefPtr<CefBrowser> browser,
                          cef_errorcode_t cert_error,
                          const CefString& request_url,
                          CefRefPtr<CefSSLInfo> ssl_info,
                          CefRefPtr<CefRequestCallback> callback) override;
  // With true, the choice is made through the callback, where null means going on without a
  // certificate. With false, CEF picks the first in the list.
  bool OnSelectClientCertificate(
      CefRefPtr<CefBrowser> browser,
      bool is_proxy,
      const CefString& host,
      int port,
      const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
      CefRefPtr<CefSelectClientCertificateCallback> callback) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 cef_termination_status_t status) override;
  void OnPluginCrashed(CefRefPtr<CefBrowser> browser,
                       const CefString& plugin_path) override;

  // CefResourceRequestHandler.
  cef_return_value_t OnBeforeResourceLoad(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefRequestCallback> callback) override;
  // A null result lets the request load in the ordinary way.
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) override;
  CefRefPtr<CefResponseFilter> GetResourceResponseFilter(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefResponse> response) override;
  // An out parameter: the operating system is tried for an unknown scheme only if this is set to
  // true.
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefRequest> request,
                           bool& allow_os_execution) override;

  // Opens (or brings forward) the developer tools; any thread.
  void ShowDevTools(CefRefPtr<CefBrowser> browser,
                    const CefPoint& inspect_element_at);
  void CloseDevTools(CefRefPtr<CefBrowser> browser);

  std::string startup_url() const { return startup_url_; }
  bool is_osr() const { return is_osr_; }
  CefRefPtr<CefResourceManager> resource_manager() const {
    return resource_manager_;
  }
  // For tests: the router and the query handlers now installed.
  CefRefPtr<CefMessageRouterBrowserSide> message_router() const {
    return message_router_;
  }
  size_t message_handler_count() const { return message_handler_set_.size(); }
  int browser_count() const { return browser_count_; }

 protected:
  // Protected because lifetime goes by reference count: hold the handler in a CefRefPtr, never on
  // the stack or through a plain delete.
  ~ClientHandler() override;

 private:
  // The Notify methods bridge CEF's threads and the main thread, where the Delegate is called. The
  // window may have detached by the time a notification gets there, so delegate_ has to be checked
  // on arrival.
  void NotifyBrowserCreated(CefRefPtr<CefBrowser> browser);
  void NotifyBrowserClosing(CefRefPtr<CefBrowser> browser);
  void NotifyBrowserClosed(CefRefPtr<CefBrowser> browser);
  // Takes CEF's string type, whereas the Delegate receives a std::string, so a conversion happens
  // on the way.
  void NotifyAddress(const CefString& url);
  void NotifyFullscreen(bool fullscreen);
  void NotifyAutoResize(const CefSize& new_size);
  void NotifyLoadingState(bool is_loading,
                          bool can_go_back,
                          bool can_go_forward);
  // The vector belongs to the CEF callback and is gone when that returns; work posted to another
  // thread needs its own copy.
  void NotifyDraggableRegions(const std::vector<CefDraggableRegion>& regions);
  void NotifyTakeFocus(bool next);

  // A context menu's model is made afresh for each opening, so the check and radio states are kept
  // in the handler's fields and not in the model.
  void BuildTestMenu(CefRefPtr<CefMenuModel> model);
  bool HasSSLInformation(CefRefPtr<CefBrowser> browser);
  // Loads an internal page into the main frame, unless the frame already
  // fails to show an internal page (a missing page must not reload itself).
  void LoadInternalPage(CefRefPtr<CefFrame> frame,
                        const std::string& page,
                        const std::string& failed_url);

  // The const fields are set at construction and don't change after, so they can be read from any
  // thread without a lock.
  const bool is_osr_;
  const std::string startup_url_;
  const bool mouse_cursor_change_disabled_;
  CefRefPtr<CefMessageRouterBrowserSide> message_router_;
  CefRefPtr<CefResourceManager> resource_manager_;
  // Not owned. DetachDelegate is how a window withdraws before it is destroyed; a pointer left
  // here after that would dangle.
  Delegate* delegate_;
  bool test_menu_state_checkitem_ = true;
  int test_menu_state_radioitem_ = 0;
  // Counts this handler's browsers, which can be more than one when popups share the client. It is
  // a plain int without a lock, so changes must stay on one thread.
  int browser_count_ = 0;
  bool initial_navigation_ = true;
  // Raw pointers, because the router doesn't take ownership of the handlers added to it. A handler
  // must be removed from the router before it is deleted, as removal also cancels its pending
  // queries.
  std::set<CefMessageRouterBrowserSide::Handler*> message_handler_set_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_CLIENT_HANDLER_H_
