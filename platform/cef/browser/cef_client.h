// The client interface and the handler interfaces a host implements. Every
// operation has the framework's default answer, so a host overrides only
// what it needs. Unless a comment says otherwise, handlers run on UI.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_CLIENT_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_CLIENT_H_

#include <cstdint>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_request.h"
#include "platform/cef/runtime/cef_image.h"
#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_string.h"
#include "platform/cef/runtime/cef_types.h"

// ---- Context menu -------------------------------------------------------

typedef enum {
  // The flags are single bits that can be combined: a link inside selected page text would be 1 |
  // 4 | 16 = 21. Test a flag with &, not ==. This zero value has no bit, so only a comparison with
  // 0 finds it.
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
} cef_context_menu_type_flags_t;

// Unlike the flags above, these are plain consecutive values from 0, one per item, so they are
// compared with ==.
typedef enum {
  MENUITEMTYPE_NONE,
  MENUITEMTYPE_COMMAND,
  MENUITEMTYPE_CHECK,
  MENUITEMTYPE_RADIO,
  MENUITEMTYPE_SEPARATOR,
  MENUITEMTYPE_SUBMENU,
} cef_menu_item_type_t;

// The items a context menu would show. Chromium's own menu cannot be changed
// over DevTools: an emptied model suppresses the menu, other items are kept
// for the host but not shown.
class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  // The model itself is abstract, so a host that needs one of its own, rather than the one a
  // handler is given, gets it here.
  static CefRefPtr<CefMenuModel> CreateMenuModel();

  virtual bool Clear() = 0;
  virtual int GetCount() = 0;
  virtual bool AddSeparator() = 0;
  virtual bool AddItem(int command_id, const CefString& label) = 0;
  virtual bool AddCheckItem(int command_id, const CefString& label) = 0;
  // group_id ties radio items together, so that checking one can clear the others of the same
  // group.
  virtual bool AddRadioItem(int command_id,
                            const CefString& label,
                            int group_id) = 0;
  // Returns the nested model instead of a bool. The submenu is filled through that pointer, and
  // GetSubMenuAt finds it again by position.
  virtual CefRefPtr<CefMenuModel> AddSubMenu(int command_id,
                                             const CefString& label) = 0;
  // The four ...At getters take a position, counted from 0 up to GetCount() - 1. IsChecked,
  // SetChecked and Remove take a command id instead. Both are plain ints, so the compiler does not
  // notice when one is passed for the other.
  virtual int GetCommandIdAt(int index) = 0;
  virtual CefString GetLabelAt(int index) = 0;
  virtual cef_menu_item_type_t GetTypeAt(int index) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenuAt(int index) = 0;
  virtual bool IsChecked(int command_id) = 0;
  virtual bool SetChecked(int command_id, bool checked) = 0;
  virtual bool Remove(int command_id) = 0;
};

// What was under the pointer when the menu was asked for. There are only getters here: a handler
// changes the menu through the model, not through these.
class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  virtual int GetXCoord() = 0;
  virtual int GetYCoord() = 0;
  // A set of CM_TYPEFLAG_ bits. It is an int because combining unscoped enumerators with | yields
  // an int, not the enum type.
  virtual int GetTypeFlags() = 0;
  virtual CefString GetLinkUrl() = 0;
  virtual CefString GetPageUrl() = 0;
  virtual CefString GetFrameUrl() = 0;
  virtual CefString GetSelectionText() = 0;
  virtual bool IsEditable() = 0;
};

// The late answer to RunContextMenu. It is reference counted, so a handler can keep it while its
// own menu is open and answer after the call has returned, with Continue for a chosen command or
// Cancel for none.
class CefRunContextMenuCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int command_id, cef_event_flags_t event_flags) = 0;
  virtual void Cancel() = 0;
};

// The steps of one menu follow each other: OnBeforeContextMenu may edit the model, RunContextMenu
// may show it in the host's own way, OnContextMenuCommand gets the chosen id, and
// OnContextMenuDismissed ends it.
class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  // There is no return value: the edits made to the shared model are the answer.
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefContextMenuParams> params,
                                   CefRefPtr<CefMenuModel> model) {}
  // True means the host shows a menu itself and answers through the callback, now or later. The
  // default false leaves the callback unused.
  virtual bool RunContextMenu(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params,
                              CefRefPtr<CefMenuModel> model,
                              CefRefPtr<CefRunContextMenuCallback> callback) {
    return false;
  }
  // True means the host has carried out the command itself; false leaves it to the default
  // handling.
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefContextMenuParams> params,
                                    int command_id,
                                    cef_event_flags_t event_flags) {
    return false;
  }
  virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame) {}
};

// ---- Display ------------------------------------------------------------

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  // The frame is passed because subframes have addresses too. A host with an address bar has to
  // check which frame changed before it shows the URL.
  virtual void OnAddressChange(CefRefPtr<CefBrowser> browser,
                               CefRefPtr<CefFrame> frame,
                               const CefString& url) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser,
                             const CefString& title) {}
  virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> browser,
                                  const std::vector<CefString>& icon_urls) {}
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser,
                                      bool fullscreen) {}
  // text is a writable reference, so there are two ways to step in: change it and return false to
  // have the new text shown, or return true to draw the tooltip oneself.
  virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) {
    return false;
  }
  virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser,
                               const CefString& value) {}
  // True suppresses the default output of the message.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                cef_log_severity_t level,
                                const CefString& message,
                                const CefString& source,
                                int line) {
    return false;
  }
  // True means the host has dealt with the new size. The size is const, so a host cannot answer
  // with a different one.
  virtual bool OnAutoResize(CefRefPtr<CefBrowser> browser,
                            const CefSize& new_size) {
    return false;
  }
  // progress is a fraction from 0.0 to 1.0, not a percentage, unlike GetPercentComplete of a
  // download.
  virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser,
                                       double progress) {}
};

// ---- Downloads ----------------------------------------------------------

// Why a download stopped before it was delivered.
enum cef_download_interrupt_reason_t {
  // The values are set by hand and have gaps: 3 is followed by 5, and 6 by 40. Do not use them as
  // array indexes or renumber them. NONE is 0, so any other value here means a stop.
  CEF_DOWNLOAD_INTERRUPT_REASON_NONE = 0,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED = 1,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED = 2,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE = 3,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG = 5,
  CEF_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE = 6,
  CEF_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED = 40,
};

// The state of one download, for reading only. To act on the download a host uses the callback
// that comes with the item: CefBeforeDownloadCallback at the start, CefDownloadItemCallback
// afterwards.
class CefDownloadItem : public virtual CefBaseRefCounted {
 public:
  // Ask this first; the other getters mean something only while the item is valid.
  virtual bool IsValid() = 0;
  virtual bool IsInProgress() = 0;
  virtual bool IsComplete() = 0;
  virtual bool IsCanceled() = 0;
  virtual bool IsInterrupted() = 0;
  // Goes with IsInterrupted; for a download that was not stopped the matching value is
  // CEF_DOWNLOAD_INTERRUPT_REASON_NONE.
  virtual cef_download_interrupt_reason_t GetInterruptReason() = 0;
  virtual int64_t GetCurrentSpeed() = 0;
  virtual int GetPercentComplete() = 0;
  // Byte counts are 64 bits wide because a file can outgrow an int: 3 GiB is 3221225472 bytes,
  // above the 32-bit limit of 2147483647. Keep them in int64_t when computing with them.
  virtual int64_t GetTotalBytes() = 0;
  virtual int64_t GetReceivedBytes() = 0;
  virtual CefString GetFullPath() = 0;
  // The key for matching the updates of one download with its OnBeforeDownload call when several
  // run at once; names and URLs can repeat.
  virtual uint32_t GetId() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetSuggestedFileName() = 0;
  virtual CefString GetMimeType() = 0;
};

// There is no Cancel here: a host that does not want the download simply does not call Continue.
// Being reference counted, the callback can wait until the user has picked a path.
class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
 public:
  // download_path empty: the suggested name in the download folder.
  virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// OnBeforeDownload decides whether and where a download is stored; OnDownloadUpdated then reports
// on it and offers the means to pause or end it.
class CefDownloadHandler : public virtual CefBaseRefCounted {
 public:
  // The default body returns without calling Continue, so a host that wants to choose the path or
  // show a dialog must override this and use the callback.
  virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefDownloadItem> download_item,
                                const CefString& suggested_name,
                                CefRefPtr<CefBeforeDownloadCallback> callback) {
  }
  // Runs repeatedly for the same download, so an override should look at IsComplete, IsCanceled
  // and IsInterrupted before it does anything meant to happen once.
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefDownloadItem> download_item,
                                 CefRefPtr<CefDownloadItemCallback> callback) {}
};

// ---- Drag ---------------------------------------------------------------

struct CefDraggableRegion {
  CefRect bounds;
  // A C-style truth value. At 0 the rectangle is not draggable, which lets a page cut a button out
  // of a larger draggable title bar.
  int draggable = 0;
};

class CefDragHandler : public virtual CefBaseRefCounted {
 public:
  // True refuses the drag.
  virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefDragData> dragData,
                           cef_drag_operations_mask_t mask) {
    return false;
  }
  // The vector replaces the earlier set rather than adding to it, and an empty one means that no
  // region is left. It is passed by reference, so copy it to use it for later hit tests.
  virtual void OnDraggableRegionsChanged(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      const std::vector<CefDraggableRegion>& regions) {}
};

// ---- Focus --------------------------------------------------------------

typedef enum {
  FOCUS_SOURCE_NAVIGATION = 0,
  FOCUS_SOURCE_SYSTEM,
} cef_focus_source_t;

class CefFocusHandler : public virtual CefBaseRefCounted {
 public:
  // The page gives the focus away, as when Tab moves past its last element. next is true for the
  // following control of the host and false, for Shift+Tab, for the preceding one.
  virtual void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {}
  // True keeps the focus away from the browser.
  virtual bool OnSetFocus(CefRefPtr<CefBrowser> browser,
                          cef_focus_source_t source) {
    return false;
  }
  // Reports focus already received, so it is too late to refuse here; OnSetFocus is the place for
  // that.
  virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) {}
};

// ---- JavaScript dialogs -------------------------------------------------

typedef enum {
  JSDIALOGTYPE_ALERT = 0,
  JSDIALOGTYPE_CONFIRM,
  JSDIALOGTYPE_PROMPT,
} cef_jsdialog_type_t;

class CefJSDialogCallback : public virtual CefBaseRefCounted {
 public:
  // One method carries both answers: success is true for OK and false for Cancel. user_input
  // matters only for JSDIALOGTYPE_PROMPT, the one type in which the user types text.
  virtual void Continue(bool success, const CefString& user_input) = 0;
};

class CefJSDialogHandler : public virtual CefBaseRefCounted {
 public:
  // True when the handler answers through the callback (now or later).
  virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser,
                          const CefString& origin_url,
                          cef_jsdialog_type_t dialog_type,
                          const CefString& message_text,
                          const CefString& default_prompt_text,
                          CefRefPtr<CefJSDialogCallback> callback,
                          bool& suppress_message) {
    // suppress_message is a second, separate answer: setting it to true and returning false drops
    // the message without a dialog and without the callback. The default leaves it as the caller
    // set it.
    return false;
  }
  // The question whether to leave a page. When this returns true, the callback's success means
  // leave or reload, and false means stay; is_reload lets the host word the question to fit.
  virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser,
                                    const CefString& message_text,
                                    bool is_reload,
                                    CefRefPtr<CefJSDialogCallback> callback) {
    return false;
  }
  // Pending dialogs are void from here on, for instance because the page went away. A handler that
  // kept a callback or has a dialog open should drop both.
  virtual void OnResetDialogState(CefRefPtr<CefBrowser> browser) {}
  virtual void OnDialogClosed(CefRefPtr<CefBrowser> browser) {}
};

// ---- Keyboard -----------------------------------------------------------

typedef void* CefEventHandle;

// Key events are Chromium's own and never pass through the pipe, so these
// are not called for windowed browsers.
class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  // Comes before the page sees the key, while OnKeyEvent comes after the page has left it unused.
  // True consumes the key. Setting *is_keyboard_shortcut and returning false marks it as a
  // shortcut that OnKeyEvent will deal with.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                             const CefKeyEvent& event,
                             CefEventHandle os_event,
                             bool* is_keyboard_shortcut) {
    return false;
  }
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser,
                          const CefKeyEvent& event,
                          CefEventHandle os_event) {
    return false;
  }
};

// ---- Life span ----------------------------------------------------------

class CefClient;

// Follows a browser from OnAfterCreated through DoClose to OnBeforeClose. CefClient is only
// declared above because the two types name each other: OnBeforePopup takes a client, and the
// client returns this handler.
class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // A page opened a window. True cancels it (the window Chromium opened is
  // closed again). False lets it become a browser of this process, with the
  // client given (the opener's unless changed).
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefFrame> frame,
                             const CefString& target_url,
                             const CefString& target_frame_name,
                             cef_window_open_disposition_t target_disposition,
                             bool user_gesture,
                             const CefPopupFeatures& popupFeatures,
                             CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client,
                             CefBrowserSettings& settings,
                             CefRefPtr<CefDictionaryValue>& extra_info,
                             bool* no_javascript_access) {
    // The non-const references windowInfo, client, settings and extra_info are answers too: an
    // override may change them in place and still return false. popupFeatures is const and only
    // describes what the page asked for.
    return false;
  }
  // The first call here in which a host gets the new browser, and so the place to store a
  // reference to it.
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
  // False lets the close go on; true says that the host takes over closing the window.
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
  // The last of these calls for the browser. Release stored references to it here, since a
  // CefRefPtr left behind keeps the object alive.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};

// ---- Load ---------------------------------------------------------------

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  // These aliases let an override in a derived class write ErrorCode and TransitionType without
  // naming the global types.
  typedef cef_errorcode_t ErrorCode;
  typedef cef_transition_type_t TransitionType;

  // Speaks for the browser as a whole, hence no frame, whereas the three calls below are made per
  // frame. Use isLoading turning false, not one OnLoadEnd, to tell that the whole page is done.
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                                    bool isLoading,
                                    bool canGoBack,
                                    bool canGoForward) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           TransitionType transition_type) {}
  // The end of a load is not the same as success: a server's 404 page is loaded like any other and
  // arrives here with httpStatusCode 404.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         int httpStatusCode) {}
  // For loads that failed below HTTP, such as a refused connection. failedUrl names the address
  // that was tried.
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           ErrorCode errorCode,
                           const CefString& errorText,
                           const CefString& failedUrl) {}
};

// ---- Requests -----------------------------------------------------------

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
 public:
  // IO thread, for every request of the browser.
  virtual CefRefPtr<CefCookieAccessFilter> GetCookieAccessFilter(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) {
    return nullptr;
  }
  // The place to change a request before it is sent. To decide later, an override returns the
  // asynchronous continue value, keeps the callback and answers through it.
  virtual cef_return_value_t OnBeforeResourceLoad(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefRequestCallback> callback) {
    // Goes on at once, so the callback is not needed.
    return RV_CONTINUE;
  }
  // A returned handler supplies the response in place of the network; null leaves the load as it
  // is.
  virtual CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) {
    return nullptr;
  }
  // new_url can be written to, so an override can send the redirect elsewhere; the empty default
  // follows it unchanged.
  virtual void OnResourceRedirect(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request,
                                  CefRefPtr<CefResponse> response,
                                  CefString& new_url) {}
  // True asks for the request to be sent again after the override has changed it. An override that
  // returns true every time would therefore never let the load finish.
  virtual bool OnResourceResponse(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request,
                                  CefRefPtr<CefResponse> response) {
    return false;
  }
  // A returned filter gets the body on its way to the page and can rewrite it; null passes the
  // body on as received.
  virtual CefRefPtr<CefResponseFilter> GetResourceResponseFilter(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefResponse> response) {
    return nullptr;
  }
  // The answer lies in allow_os_execution alone. The empty default does not touch it, so the value
  // set by the caller stands.
  virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request,
                                   bool& allow_os_execution) {}
};

// Decisions about navigation, sign-in, certificates and the render process of a browser. Work on
// single requests is handed on to the object that GetResourceRequestHandler returns.
class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // Before a frame navigates. True would cancel; Chromium cannot be stopped
  // before it starts over DevTools, so a true answer stops the load at once.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request,
                              bool user_gesture,
                              bool is_redirect) {
    return false;
  }
  // True cancels the navigation, which suits a host that opens target_url in a tab of its own;
  // false lets it go ahead.
  virtual bool OnOpenURLFromTab(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      const CefString& target_url,
      cef_window_open_disposition_t target_disposition,
      bool user_gesture) {
    return false;
  }
  // IO thread.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) {
    // Null means that this handler adds no per-request hooks. disable_default_handling is an
    // output next to the return value, and the default leaves it alone.
    return nullptr;
  }
  // True promises an answer through the callback, now or later; false gives no credentials. host
  // and port name whoever asks, which is the proxy when isProxy is true, so do not send the site's
  // password without looking at it.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                                  const CefString& origin_url,
                                  bool isProxy,
                                  const CefString& host,
                                  int port,
                                  const CefString& realm,
                                  const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) {
    return false;
  }
  // new_size is the total wanted in bytes, not an increase. True promises an answer through the
  // callback.
  virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> browser,
                              const CefString& origin_url,
                              int64_t new_size,
                              CefRefPtr<CefRequestCallback> callback) {
    return false;
  }
  // False cancels the request (the only answer Chromium's certificate
  // handling is asked for here).
  virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser,
                                  cef_errorcode_t cert_error,
                                  const CefString& request_url,
                                  CefRefPtr<CefSSLInfo> ssl_info,
                                  CefRefPtr<CefRequestCallback> callback) {
    return false;
  }
  // True means that the handler picks from certificates through the callback, possibly after
  // asking the user; false leaves the choice to the framework.
  virtual bool OnSelectClientCertificate(
      CefRefPtr<CefBrowser> browser,
      bool isProxy,
      const CefString& host,
      int port,
      const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
      CefRefPtr<CefSelectClientCertificateCallback> callback) {
    return false;
  }
  virtual void OnPluginCrashed(CefRefPtr<CefBrowser> browser,
                               const CefString& plugin_path) {}
  virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) {}
  // A report without an answer: the page is gone, and a host that wants it back has to load it
  // again.
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                         cef_termination_status_t status) {}
};

// ---- Rendering (windowless browsers) ------------------------------------

typedef enum {
  // The page.
  PET_VIEW = 0,
  // A popup widget over the page (a drop-down list or similar).
  PET_POPUP,
} cef_paint_element_type_t;

// Only the first value is written out; the rest count up from it to CT_CUSTOM at 43. Inserting a
// name in the middle shifts every later value, which breaks tables indexed by type.
typedef enum {
  CT_POINTER = 0,
  CT_CROSS,
  CT_HAND,
  CT_IBEAM,
  CT_WAIT,
  CT_HELP,
  CT_EASTRESIZE,
  CT_NORTHRESIZE,
  CT_NORTHEASTRESIZE,
  CT_NORTHWESTRESIZE,
  CT_SOUTHRESIZE,
  CT_SOUTHEASTRESIZE,
  CT_SOUTHWESTRESIZE,
  CT_WESTRESIZE,
  CT_NORTHSOUTHRESIZE,
  CT_EASTWESTRESIZE,
  CT_NORTHEASTSOUTHWESTRESIZE,
  CT_NORTHWESTSOUTHEASTRESIZE,
  CT_COLUMNRESIZE,
  CT_ROWRESIZE,
  CT_MIDDLEPANNING,
  CT_EASTPANNING,
  CT_NORTHPANNING,
  CT_NORTHEASTPANNING,
  CT_NORTHWESTPANNING,
  CT_SOUTHPANNING,
  CT_SOUTHEASTPANNING,
  CT_SOUTHWESTPANNING,
  CT_WESTPANNING,
  CT_MOVE,
  CT_VERTICALTEXT,
  CT_CELL,
  CT_CONTEXTMENU,
  CT_ALIAS,
  CT_PROGRESS,
  CT_NODROP,
  CT_COPY,
  // Hides the cursor, as CSS "none" does. It does not mean "no type known", and it is not the zero
  // value, which is CT_POINTER.
  CT_NONE,
  CT_NOTALLOWED,
  CT_ZOOMIN,
  CT_ZOOMOUT,
  CT_GRAB,
  CT_GRABBING,
  // The image for this type comes in the CefCursorInfo passed to OnCursorChange.
  CT_CUSTOM,
} cef_cursor_type_t;

// Tells a host which on-screen keyboard suits the focused field. DEFAULT is 0 and NONE is 1, so
// "no keyboard" must be tested by name and not as zero.
typedef enum {
  CEF_TEXT_INPUT_MODE_DEFAULT,
  CEF_TEXT_INPUT_MODE_NONE,
  CEF_TEXT_INPUT_MODE_TEXT,
  CEF_TEXT_INPUT_MODE_TEL,
  CEF_TEXT_INPUT_MODE_URL,
  CEF_TEXT_INPUT_MODE_EMAIL,
  CEF_TEXT_INPUT_MODE_NUMERIC,
  CEF_TEXT_INPUT_MODE_DECIMAL,
  CEF_TEXT_INPUT_MODE_SEARCH,
} cef_text_input_mode_t;

// A native cursor (an X cursor id here).
typedef unsigned long CefCursorHandle;

struct CefScreenInfo {
  // Device pixels per logical pixel. With 1.5, a view of 800 x 600 is painted into a buffer of
  // 1200 x 900.
  float device_scale_factor = 1;
  int depth = 0;
  int depth_per_component = 0;
  int is_monochrome = 0;
  // The screen, and the part of it that windows may use, in logical pixels.
  CefRect rect;
  CefRect available_rect;
};

// A custom cursor's image: BGRA pixels of |size|, borrowed for the call.
struct CefCursorInfo {
  // The point of the image that sits at the pointer position, counted from the image's top left
  // corner.
  CefPoint hotspot;
  // Image pixels per logical pixel: a 64 x 64 image with factor 2 is drawn 32 x 32.
  float image_scale_factor = 1;
  // Four bytes per pixel, so 32 x 32 pixels take 4096 bytes. Copy them to keep the cursor; the
  // null default stands for no image.
  void* buffer = nullptr;
  CefSize size;
};

// The page's accessibility tree of a windowless browser, as values.
class CefAccessibilityHandler : public virtual CefBaseRefCounted {
 public:
  // Both methods are pure, so a host that supplies this handler has to implement both: this one
  // for changes in the tree itself, the other for nodes that only moved.
  virtual void OnAccessibilityTreeChange(CefRefPtr<CefValue> value) = 0;
  virtual void OnAccessibilityLocationChange(CefRefPtr<CefValue> value) = 0;
};

// Paints and screen questions of a windowless browser. Rectangles are in
// logical pixels, paint buffers in device pixels.
class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_cursor_type_t CursorType;
  // DragOperation and DragOperationsMask are the same type. The names tell one operation from a
  // set of them, but the compiler does not check it.
  typedef cef_drag_operations_mask_t DragOperation;
  typedef cef_drag_operations_mask_t DragOperationsMask;
  typedef cef_paint_element_type_t PaintElementType;
  typedef std::vector<CefRect> RectList;
  typedef cef_text_input_mode_t TextInputMode;

  virtual CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() {
    return nullptr;
  }
  // The root window's place on the screen; false uses the view rectangle.
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    return false;
  }
  // The view's place relative to the screen; never empty.
  virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
  // Turns a point of the view into a screen point. With the view at (100, 50) and a scale of 1,
  // (10, 20) becomes (110, 70). Return true only after setting both outputs.
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser,
                              int viewX,
                              int viewY,
                              int& screenX,
                              int& screenY) {
    return false;
  }
  // Fill screen_info and return true; false says that nothing was supplied.
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser,
                             CefScreenInfo& screen_info) {
    return false;
  }
  // Together with OnPopupSize this places the widget whose pixels arrive in OnPaint as PET_POPUP.
  // When show turns false, the host has to draw the page again where the popup was.
  virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  }
  // |buffer| is |width| x |height| BGRA pixels, rows top to bottom without
  // padding, valid only during the call.
  virtual void OnPaint(CefRefPtr<CefBrowser> browser,
                       PaintElementType type,
                       const RectList& dirtyRects,
                       const void* buffer,
                       int width,
                       int height) = 0;
  // The variant for a shared texture: a handle takes the place of the pixel buffer. OnPaint is
  // pure and must be implemented even by a host that uses this one.
  virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser,
                                  PaintElementType type,
                                  const RectList& dirtyRects,
                                  void* shared_handle) {}
  // custom_cursor_info matters only when type is CT_CUSTOM; for the other types the cursor handle
  // and the type are enough.
  virtual void OnCursorChange(CefRefPtr<CefBrowser> browser,
                              CefCursorHandle cursor,
                              CursorType type,
                              const CefCursorInfo& custom_cursor_info) {}
  // True when the host runs the drag; false cancels it.
  virtual bool StartDragging(CefRefPtr<CefBrowser> browser,
                             CefRefPtr<CefDragData> drag_data,
                             DragOperationsMask allowed_ops,
                             int x,
                             int y) {
    return false;
  }
  // operation is the single operation that would happen on a drop now, so the host can show the
  // fitting cursor during a drag it runs.
  virtual void UpdateDragCursor(CefRefPtr<CefBrowser> browser,
                                DragOperation operation) {}
  virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser,
                                     double x,
                                     double y) {}
  // One rectangle per character being composed, which lets a host put the input method's candidate
  // window beside the text.
  virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser,
                                            const CefRange& selected_range,
                                            const RectList& character_bounds) {}
  virtual void OnTextSelectionChanged(CefRefPtr<CefBrowser> browser,
                                      const CefString& selected_text,
                                      const CefRange& selected_range) {}
  virtual void OnVirtualKeyboardRequested(CefRefPtr<CefBrowser> browser,
                                          TextInputMode input_mode) {}
};

// This and CefFindHandler have no operations of their own; they give the matching getters of
// CefClient a return type.
class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};

// ---- Client -------------------------------------------------------------

class CefClient : public virtual CefBaseRefCounted {
 public:
  // Null from any of these getters means that the host has no handler for that area. One host
  // class can derive from CefClient and several handlers and return itself: they inherit
  // CefBaseRefCounted virtually, so such an object has one shared base and not one per interface.
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() {
    return nullptr;
  }
  virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // A windowless browser needs a handler here, since its view size and its pixels go through
  // GetViewRect and OnPaint, both pure.
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the page side (the router's queries arrive here). True
  // when handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefProcessId source_process,
                                        CefRefPtr<CefProcessMessage> message) {
    return false;
  }
};

// ---- Request contexts ---------------------------------------------------

typedef enum {
  PLUGIN_POLICY_ALLOW,
  PLUGIN_POLICY_DETECT_IMPORTANT,
  PLUGIN_POLICY_BLOCK,
  PLUGIN_POLICY_DISABLE,
} cef_plugin_policy_t;

class CefWebPluginInfo : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetName() = 0;
  virtual CefString GetPath() = 0;
};

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  // The context is ready for use from here on.
  virtual void OnRequestContextInitialized(
      CefRefPtr<CefRequestContext> request_context) {}
  // The decision goes into *plugin_policy; return true after changing it, while false keeps the
  // policy that was recommended.
  virtual bool OnBeforePluginLoad(const CefString& mime_type,
                                  const CefString& plugin_url,
                                  bool is_main_frame,
                                  const CefString& top_origin_url,
                                  CefRefPtr<CefWebPluginInfo> plugin_info,
                                  cef_plugin_policy_t* plugin_policy) {
    return false;
  }
  // Takes the same arguments as the method of CefRequestHandler, but belongs to a request context
  // rather than to one client, so a host can treat requests alike across the browsers that share
  // the context.
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) {
    return nullptr;
  }
};

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_CLIENT_H_
