/*
 * Answers the browser's callbacks for menus, popups, downloads, errors, logins and resources.
 * Events the window must hear of go through the Notify methods, which move to the main thread and
 * drop the event once the delegate is detached. A browser count drives the message router: the
 * first OnAfterCreated builds it with handlers from the bridge, and the OnBeforeClose that reaches
 * zero deletes them and stops the bridge if it held that browser. The bridge is looked up under
 * its lock and not created here. Login settings and the system opener are shared by all handlers
 * under one mutex.
 */
#include "host/browser/window/client_handler.h"

#include <algorithm>
#include <mutex>

#include "base/clock.h"
#include "base/log.h"
#include "base/spawn.h"
#include "base/string_util.h"
#include "base/url.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/window/resource_util.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_context.h"
#include "host/shared/main_message_loop.h"
#include "platform/cef/browser/save_dialog.h"
#include "platform/cef/runtime/cef_command_line.h"
#include "platform/cef/runtime/cef_task.h"
#include "platform/desktop/file_panel.h"

namespace client {

namespace {

constexpr char kLoadErrorPage[] = "LorvanError";
constexpr char kSystemTimeErrorPage[] = "SystemTimeError";
constexpr char kFocusedNodeChangedMessage[] =
    "ClientRenderer.FocusedNodeChanged";
constexpr char kSpotifyScheme[] = "spotify:";

// Microseconds of the wall clock at the last whiteboard crash.
int64_t g_last_plugin_crash_us = 0;

// Guards both Auth and Opener. A function-local static is built on first use, so it is ready even
// for a caller that runs during static initialization.
std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns the shared object itself, so the caller must hold SettingsMutex while reading or writing
// it.
ClientHandler::AuthSettings& Auth() {
  static ClientHandler::AuthSettings settings;
  return settings;
}

// Same locking rule as Auth. Empty until a test sets it, and an empty opener means the desktop's
// own command is used.
ClientHandler::SystemOpener& Opener() {
  static ClientHandler::SystemOpener opener;
  return opener;
}

// Case-sensitive. A text shorter than the prefix compares unequal, so "spot" does not start with
// "spotify:", while an empty prefix matches any text.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// False as well when there is no global command line.
bool GlobalHasSwitch(const char* name) {
  CefRefPtr<CefCommandLine> command_line =
      CefCommandLine::GetGlobalCommandLine();
  return command_line && command_line->HasSwitch(name);
}

// Only web addresses leave the host; anything else could make the opener
// start a program or open a local file.
bool IsWebUrl(const std::string& url) {
  return lorvan::ParseHttpUrl(url).has_value();
}

void OpenInSystemBrowser(const std::string& url) {
  // Addresses that fail the test are dropped silently; the caller gets no result.
  if (url.empty() || !IsWebUrl(url))
    return;
  ClientHandler::SystemOpener opener;
  {
    // The opener is copied under the lock and called after it is released, so an opener that
    // itself changes the settings does not deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> hold(SettingsMutex());
    opener = Opener();
  }
  // A set opener replaces the spawn below altogether.
  if (opener) {
    opener(url);
    return;
  }
  lorvan::SpawnOptions options;
  options.detach = true;
  // The address is an argument of its own, not a piece of a command line that would need quoting.
  lorvan::Spawn({"xdg-open", url}, options);
}

}  // namespace

void ClientHandler::SetAuthSettings(const AuthSettings& settings) {
  std::lock_guard<std::mutex> hold(SettingsMutex());
  Auth() = settings;
}

void ClientHandler::SetSystemOpenerForTesting(SystemOpener opener) {
  std::lock_guard<std::mutex> hold(SettingsMutex());
  Opener() = std::move(opener);
}

// With the time at zero the next crash appears to follow a very long gap and is therefore
// reported.
void ClientHandler::ResetPluginCrashTimeForTesting() {
  g_last_plugin_crash_us = 0;
}

ClientHandler::ClientHandler(Delegate* delegate,
                             bool is_osr,
                             const std::string& startup_url)
    : is_osr_(is_osr),
      startup_url_(startup_url),
      mouse_cursor_change_disabled_(
          GlobalHasSwitch("mouse-cursor-change-disabled")),
      delegate_(delegate) {
  // Set up here because the resource callbacks use the manager without a null test.
  resource_manager_ = new CefResourceManager();
  SetupResourceManager(resource_manager_);
}

ClientHandler::~ClientHandler() = default;

// Clears the pointer on the main thread, where the Notify methods also test and use it, so it
// cannot vanish between their test and their call. From another thread the change is only queued,
// and the delegate stays set until the task runs.
void ClientHandler::DetachDelegate() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    // The counted reference keeps the handler alive until the posted task has run.
    CefRefPtr<ClientHandler> self(this);
    loop->PostClosure([self] { self->DetachDelegate(); });
    return;
  }
  delegate_ = nullptr;
}

// ---- Notify family ---------------------------------------------------------

namespace {

// True when the caller may call the delegate now; otherwise |repost| has
// been posted to the main thread.
bool OnMainThread(const base::Closure& repost) {
  // Without a main loop there is nowhere to post, so the caller proceeds on its current thread.
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (!loop || loop->RunsTasksOnCurrentThread())
    return true;
  loop->PostClosure(repost);
  return false;
}

}  // namespace

// The pattern of the Notify methods: called on another thread, the method posts a call to itself
// and returns; the second pass finds itself on the main thread and reaches the delegate. The
// lambda owns a reference to the handler and copies of the arguments, since the caller's may be
// gone by then. An event that was queued before DetachDelegate ran finds a null delegate and is
// dropped.
void ClientHandler::NotifyBrowserCreated(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<ClientHandler> self(this);
  if (!OnMainThread([self, browser] { self->NotifyBrowserCreated(browser); }))
    return;
  if (delegate_)
    delegate_->OnBrowserCreated(browser);
}

void ClientHandler::NotifyBrowserClosing(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<ClientHandler> self(this);
  if (!OnMainThread([self, browser] { self->NotifyBrowserClosing(browser); }))
    return;
  if (delegate_)
    delegate_->OnBrowserClosing(browser);
}

void ClientHandler::NotifyBrowserClosed(CefRefPtr<CefBrowser> browser) {
  // The reference matters on the direct path too: BrowserWindow drops its own reference to the
  // handler during OnBrowserClosed, and without this one the handler could be destroyed while
  // still in its method.
  CefRefPtr<ClientHandler> self(this);
  if (!OnMainThread([self, browser] { self->NotifyBrowserClosed(browser); }))
    return;
  if (delegate_)
    delegate_->OnBrowserClosed(browser);
}

void ClientHandler::NotifyAddress(const CefString& url) {
  CefRefPtr<ClientHandler> self(this);
  // Converted before posting so that the task carries its own text; the second pass turns it back
  // into a CefString for the parameter.
  std::string text = url.ToString();
  if (!OnMainThread([self, text] { self->NotifyAddress(text); }))
    return;
  if (delegate_)
    delegate_->OnSetAddress(text);
}

void ClientHandler::NotifyFullscreen(bool fullscreen) {
  CefRefPtr<ClientHandler> self(this);
  if (!OnMainThread([self, fullscreen] { self->NotifyFullscreen(fullscreen); }))
    return;
  if (delegate_)
    delegate_->OnSetFullscreen(fullscreen);
}

void ClientHandler::NotifyAutoResize(const CefSize& new_size) {
  CefRefPtr<ClientHandler> self(this);
  if (!OnMainThread([self, new_size] { self->NotifyAutoResize(new_size); }))
    return;
  if (delegate_)
    delegate_->OnAutoResize(new_size);
}

void ClientHandler::NotifyLoadingState(bool is_loading,
                                       bool can_go_back,
                                       bool can_go_forward) {
  CefRefPtr<ClientHandler> self(this);
  // The copy capture takes self and the three flags. The call goes through self, so the raw this
  // pointer is not captured.
  if (!OnMainThread([=] {
        self->NotifyLoadingState(is_loading, can_go_back, can_go_forward);
      }))
    return;
  if (delegate_)
    delegate_->OnSetLoadingState(is_loading, can_go_back, can_go_forward);
}

void ClientHandler::NotifyDraggableRegions(
    const std::vector<CefDraggableRegion>& regions) {
  CefRefPtr<ClientHandler> self(this);
  // The whole vector is copied into the task, because the reference belongs to the CEF callback
  // that is about to return.
  if (!OnMainThread([self, regions] { self->NotifyDraggableRegions(regions); }))
    return;
  if (delegate_)
    delegate_->OnSetDraggableRegions(regions);
}

void ClientHandler::NotifyTakeFocus(bool next) {
  CefRefPtr<ClientHandler> self(this);
  if (!OnMainThread([self, next] { self->NotifyTakeFocus(next); }))
    return;
  if (delegate_)
    delegate_->OnTakeFocus(next);
}

// ---- Client ---------------------------------------------------------------

bool ClientHandler::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefProcessId source_process,
    CefRefPtr<CefProcessMessage> message) {
  // The router gets the first look at a message. It is null before the first browser is created
  // and after the last one has closed.
  if (message_router_ && message_router_->OnProcessMessageReceived(
                             browser, frame, source_process, message))
    return true;
  // Reported as handled although nothing is done with it, so the message goes no further.
  if (message && message->GetName().ToString() == kFocusedNodeChangedMessage)
    return true;
  return false;
}

// ---- Context menu ----------------------------------------------------------

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
  // A late menu must not bring the bridge (and the engine) back; without a
  // command line the user is no administrator.
  std::string command_line;
  {
    // The text is copied out under the lock, and the menu is then built without holding it.
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(false);
    if (runner && runner->command_line())
      command_line = runner->command_line()->GetCommandLineString().ToString();
  }
  // Looks for the word anywhere in the text, with exact case. An empty text also ends here, which
  // leaves an empty menu that the delegate is not asked to extend.
  if (command_line.find("IsAdmin") == std::string::npos) {
    model->Clear();
    return;
  }
  // Missing parameters count as no flags: the items below are skipped, but the delegate may still
  // add its own.
  const int flags = params ? params->GetTypeFlags() : 0;
  if (flags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
    // A separator is added only below existing items, so the menu does not open with one.
    if (model->GetCount() > 0)
      model->AddSeparator();
    model->AddItem(CLIENT_ID_SHOW_DEVTOOLS, "&Show DevTools");
    model->AddItem(CLIENT_ID_CLOSE_DEVTOOLS, "Close DevTools");
    model->AddSeparator();
    model->AddItem(CLIENT_ID_INSPECT_ELEMENT, "Inspect Element");
    if (HasSSLInformation(browser)) {
      model->AddSeparator();
      model->AddItem(CLIENT_ID_SHOW_SSL_INFO, "Show SSL information");
    }
    BuildTestMenu(model);
  }
  if (delegate_)
    delegate_->OnBeforeContextMenu(model);
}

// The menu model is built anew for each opening, so the ticks are restored from member state that
// OnContextMenuCommand updates.
void ClientHandler::BuildTestMenu(CefRefPtr<CefMenuModel> model) {
  if (model->GetCount() > 0)
    model->AddSeparator();
  CefRefPtr<CefMenuModel> submenu =
      model->AddSubMenu(CLIENT_ID_TESTMENU_SUBMENU, "Context Menu Test");
  submenu->AddCheckItem(CLIENT_ID_TESTMENU_CHECKITEM, "Check Item");
  // The three radio items share group 0, so checking one clears the others.
  submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM1, "Radio Item 1", 0);
  submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM2, "Radio Item 2", 0);
  submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM3, "Radio Item 3", 0);
  if (test_menu_state_checkitem_)
    submenu->SetChecked(CLIENT_ID_TESTMENU_CHECKITEM, true);
  // Relies on the three radio identifiers being consecutive: a stored state of 2 gives RADIOITEM1
  // + 2, which must be RADIOITEM3.
  submenu->SetChecked(
      CLIENT_ID_TESTMENU_RADIOITEM1 + test_menu_state_radioitem_, true);
}

bool ClientHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefContextMenuParams> params,
                                         int command_id,
                                         cef_event_flags_t event_flags) {
  switch (command_id) {
    case CLIENT_ID_SHOW_DEVTOOLS:
      ShowDevTools(browser, CefPoint());
      return true;
    case CLIENT_ID_CLOSE_DEVTOOLS:
      CloseDevTools(browser);
      return true;
    case CLIENT_ID_INSPECT_ELEMENT:
      ShowDevTools(browser,
                   params ? CefPoint(params->GetXCoord(), params->GetYCoord())
                          : CefPoint());
      return true;
    case CLIENT_ID_SHOW_SSL_INFO:
      return true;
    case CLIENT_ID_TESTMENU_CHECKITEM:
      test_menu_state_checkitem_ = !test_menu_state_checkitem_;
      return true;
    case CLIENT_ID_TESTMENU_RADIOITEM1:
    case CLIENT_ID_TESTMENU_RADIOITEM2:
    case CLIENT_ID_TESTMENU_RADIOITEM3:
      // The inverse of the sum in BuildTestMenu: choosing the third item stores 2, to be shown at
      // the next opening.
      test_menu_state_radioitem_ = command_id - CLIENT_ID_TESTMENU_RADIOITEM1;
      return true;
    default:
      // Leaves other commands, such as CEF's built-in ones, to their default handling.
      return false;
  }
}

// Walks from browser to host to navigation entry to SSL status. A null at one step makes the
// following ones null, so a page without an entry yields false.
bool ClientHandler::HasSSLInformation(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  CefRefPtr<CefNavigationEntry> entry =
      host ? host->GetVisibleNavigationEntry() : nullptr;
  CefRefPtr<CefSSLStatus> status = entry ? entry->GetSSLStatus() : nullptr;
  return status && status->IsSecureConnection();
}

void ClientHandler::ShowDevTools(CefRefPtr<CefBrowser> browser,
                                 const CefPoint& inspect_element_at) {
  // The work is done on CEF's UI thread; a call from elsewhere reposts itself with its own
  // references to handler and browser.
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<ClientHandler> self(this);
    CefPostTask(TID_UI, [self, browser, inspect_element_at] {
      self->ShowDevTools(browser, inspect_element_at);
    });
    return;
  }
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host)
    return;
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  MainContext* context = MainContext::Get();
  RootWindowManager* manager =
      context ? context->GetRootWindowManager() : nullptr;
  // Done before the popup is made, because the settings are passed on to it.
  if (context)
    context->PopulateBrowserSettings(&settings);
  CefRefPtr<RootWindow> popup;
  // A new window is made only when no developer tools are open yet; otherwise the call below goes
  // out with default window information and a null client. Without a manager it does so too.
  if (!host->HasDevTools() && manager) {
    popup = manager->CreateRootWindowAsPopup(false, is_osr_, CefPopupFeatures(),
                                             window_info, client, settings);
  }
  host->ShowDevTools(window_info, client, settings, inspect_element_at);
  // A browser that cannot show developer tools leaves the popup without a
  // browser; a window that never gets one would keep the client running.
  if (popup && manager && !host->HasDevTools())
    manager->OnRootWindowDestroyed(popup.get());
}

void ClientHandler::CloseDevTools(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (host)
    host->CloseDevTools();
}

// ---- Display ---------------------------------------------------------------

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    const CefString& url) {
  // Address changes inside subframes are ignored, since the window shows the address of the whole
  // page.
  if (frame && frame->IsMain())
    NotifyAddress(url);
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser> browser,
                                  const CefString& title) {}

void ClientHandler::OnFaviconURLChange(
    CefRefPtr<CefBrowser> browser,
    const std::vector<CefString>& icon_urls) {}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser,
                                           bool fullscreen) {
  NotifyFullscreen(fullscreen);
}

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser> browser,
                                     cef_log_severity_t level,
                                     const CefString& message,
                                     const CefString& source,
                                     int line) {
  // False lets CEF log the message in its usual way.
  return false;
}

bool ClientHandler::OnAutoResize(CefRefPtr<CefBrowser> browser,
                                 const CefSize& new_size) {
  NotifyAutoResize(new_size);
  // True tells CEF that the resize has been dealt with, here by passing it to the window.
  return true;
}

// ---- Downloads -------------------------------------------------------------

void ClientHandler::OnBeforeDownload(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefDownloadItem> download_item,
    const CefString& suggested_name,
    CefRefPtr<CefBeforeDownloadCallback> callback) {
  // The desktop's save panel is the dialog asked for here.
  static std::once_flag panel_set;
  // The save dialog is a process-wide setting, so it is installed once, at the first download,
  // however many handlers exist.
  std::call_once(panel_set, [] {
    lorvan::cef::SetSaveDialog([](const std::string& proposed,
                                  std::string* chosen) {
      switch (lorvan::desktop::FilePanel::Get().SaveFile(proposed, chosen)) {
        case lorvan::desktop::PanelOutcome::kChosen:
          return lorvan::cef::SaveDialogAnswer::kChosen;
        case lorvan::desktop::PanelOutcome::kCancelled:
          return lorvan::cef::SaveDialogAnswer::kCancelled;
        // Falls out of the switch to kNotShown. That keeps a panel that could not appear apart
        // from one the user cancelled.
        case lorvan::desktop::PanelOutcome::kUnavailable:
          break;
      }
      return lorvan::cef::SaveDialogAnswer::kNotShown;
    });
  });
  MainContext* context = MainContext::Get();
  std::string path = context
                         ? context->GetDownloadPath(suggested_name.ToString())
                         : std::string();
  // The path is a proposal, since true asks for the save dialog. Without a main context the
  // proposal is empty.
  callback->Continue(path, true);
}

void ClientHandler::OnDownloadUpdated(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefDownloadItem> download_item,
    CefRefPtr<CefDownloadItemCallback> callback) {}

// ---- Drag and focus --------------------------------------------------------

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefDragData> drag_data,
                                cef_drag_operations_mask_t mask) {
  // True cancels the drag. One set bit is enough, so a drag that allows both copy and link is
  // refused as well.
  return (mask & DRAG_OPERATION_LINK) != 0;
}

void ClientHandler::OnDraggableRegionsChanged(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    const std::vector<CefDraggableRegion>& regions) {
  NotifyDraggableRegions(regions);
}

void ClientHandler::OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {
  NotifyTakeFocus(next);
}

bool ClientHandler::OnSetFocus(CefRefPtr<CefBrowser> browser,
                               cef_focus_source_t source) {
  // True refuses the focus. That takes both the switch and a first load that has not finished yet;
  // afterwards focus works normally.
  return initial_navigation_ && GlobalHasSwitch("no-activate");
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                                  const CefKeyEvent& event,
                                  CefEventHandle os_event,
                                  bool* is_keyboard_shortcut) {
  return false;
}

// ---- Life span -------------------------------------------------------------

bool ClientHandler::OnBeforePopup(
    CefRefPtr<CefBrowser> browser,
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
    bool* no_javascript_access) {
  // No popup window is opened inside the host: web addresses go to the system browser, others are
  // dropped, and true cancels the popup in both cases.
  OpenInSystemBrowser(target_url.ToString());
  return true;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // Counts the browsers that share this handler, popups included; OnBeforeClose takes one off
  // again.
  ++browser_count_;
  // Built for the first browser and reused by later ones, so the handlers are not registered
  // twice.
  if (!message_router_) {
    message_router_ =
        CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    {
      // The bridge fills the set while its lock is held. Without a bridge the set stays empty and
      // the router starts with no handlers.
      base::AutoLock hold(my_runner::m_Runner_lock);
      my_runner* runner = my_runner::GetInstance(false);
      if (runner)
        runner->CreateMessageHandlers(message_handler_set_);
    }
    // False appends the handler instead of putting it first, so queries are offered to the
    // handlers in the order of the set.
    for (CefMessageRouterBrowserSide::Handler* handler : message_handler_set_)
      message_router_->AddHandler(handler, false);
  }
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  if (mouse_cursor_change_disabled_ && host)
    host->SetMouseCursorChangeDisabled(true);
  CefRefPtr<CefExtension> extension = host ? host->GetExtension() : nullptr;
  if (extension) {
    // An extension's view follows the size of its content, between 20 by 20 and 1000 by 1000.
    host->SetAutoResizeEnabled(true, CefSize(20, 20), CefSize(1000, 1000));
    // Internal extensions have their files served through resource_manager_, so they must be
    // registered there before their requests can be answered.
    if (extension_util::IsInternalExtension(extension->GetPath().ToString())) {
      extension_util::AddInternalExtensionToResourceManager(extension,
                                                            resource_manager_);
    }
  }
  // Comes last, so the router and the resources are in place when the window learns of the
  // browser.
  NotifyBrowserCreated(browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  NotifyBrowserClosing(browser);
  // False lets CEF go on with its normal close after the window has been told.
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  // With two browsers the first close brings the count from 2 to 1 and keeps the router; the
  // second brings it to 0 and tears it down.
  if (--browser_count_ == 0) {
    for (CefMessageRouterBrowserSide::Handler* handler : message_handler_set_) {
      // A handler is removed before it is deleted, because removal cancels its pending queries and
      // that can still call into it.
      if (message_router_)
        message_router_->RemoveHandler(handler);
      delete handler;
    }
    // Set and router are reset together, so that a browser created later starts again with a fresh
    // pair.
    message_handler_set_.clear();
    message_router_ = nullptr;

    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(false);
    // Only the closing of the bridge's own browser stops the bridge. The two are matched by
    // identifier, not by comparing pointers.
    if (runner && runner->browser() && browser &&
        runner->browser()->GetIdentifier() == browser->GetIdentifier()) {
      // Releases the lock while the engine stops.
      my_runner::SetDestory();
    }
  }
  // Kept to the end because on the main thread it runs at once, and the window then detaches from
  // this handler and may be deleted.
  NotifyBrowserClosed(browser);
}

// ---- Load ------------------------------------------------------------------

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> browser,
                                         bool is_loading,
                                         bool can_go_back,
                                         bool can_go_forward) {
  // The first finished load, successful or not, ends the initial phase that OnSetFocus checks.
  if (!is_loading)
    initial_navigation_ = false;
  NotifyLoadingState(is_loading, can_go_back, can_go_forward);
}

void ClientHandler::LoadInternalPage(CefRefPtr<CefFrame> frame,
                                     const std::string& page,
                                     const std::string& failed_url) {
  if (!frame)
    return;
  // Stops a loop: if an internal page itself fails, loading another one would fail in turn and
  // come back here without end.
  if (StartsWith(failed_url, InternalResourceOrigin())) {
    LORVAN_LOG(kError, "internal page %s cannot be shown", failed_url.c_str());
    return;
  }
  frame->LoadURL(InternalResourceOrigin() + page);
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                ErrorCode error_code,
                                const CefString& error_text,
                                const CefString& failed_url) {
  // An aborted load was cancelled or replaced by another, so an error page would overwrite what
  // the user asked for.
  if (error_code == ERR_ABORTED)
    return;
  // Such addresses are handed to the system by OnProtocolExecution, so the browser not knowing the
  // scheme is expected here.
  if (error_code == ERR_UNKNOWN_URL_SCHEME && frame &&
      StartsWith(frame->GetURL().ToString(), kSpotifyScheme))
    return;
  CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
  // A failed subframe, such as an embedded element, must not replace the whole page with the error
  // page.
  if (!frame || !main || frame->GetIdentifier() != main->GetIdentifier())
    return;
  LoadInternalPage(main, kLoadErrorPage, failed_url.ToString());
}

// ---- Requests --------------------------------------------------------------

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request,
                                   bool user_gesture,
                                   bool is_redirect) {
  // Lets the router cancel queries still pending from the page that is about to be left.
  if (message_router_)
    message_router_->OnBeforeBrowse(browser, frame);
  return false;
}

bool ClientHandler::OnOpenURLFromTab(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    const CefString& target_url,
    cef_window_open_disposition_t target_disposition,
    bool user_gesture) {
  // Other dispositions keep CEF's default handling; the two tab kinds are turned into a separate
  // root window.
  if (target_disposition != WOD_NEW_FOREGROUND_TAB &&
      target_disposition != WOD_NEW_BACKGROUND_TAB)
    return false;
  MainContext* context = MainContext::Get();
  RootWindowManager* manager =
      context ? context->GetRootWindowManager() : nullptr;
  if (!manager)
    return false;
  RootWindowConfig config;
  config.with_controls = true;
  // The new window draws the same way as the one it was opened from.
  config.with_osr = is_osr_;
  config.url = target_url.ToString();
  manager->CreateRootWindow(config);
  return true;
}

CefRefPtr<CefResourceRequestHandler> ClientHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    bool is_navigation,
    bool is_download,
    const CefString& request_initiator,
    bool& disable_default_handling) {
  // The handler serves its own resource requests, so they arrive in the resource methods at the
  // end.
  return this;
}

bool ClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                                       const CefString& origin_url,
                                       bool is_proxy,
                                       const CefString& host,
                                       int port,
                                       const CefString& realm,
                                       const CefString& scheme,
                                       CefRefPtr<CefAuthCallback> callback) {
  AuthSettings auth;
  {
    std::lock_guard<std::mutex> hold(SettingsMutex());
    // A copy, so the callback below runs without the lock and sees a name and password from the
    // same settings.
    auth = Auth();
  }
  if (is_proxy) {
    // An empty user name means that no proxy login is configured; false then refuses the request
    // for credentials.
    if (auth.proxy_username.empty())
      return false;
    callback->Continue(auth.proxy_username, auth.proxy_password);
    return true;
  }
  // The host must match in full, so the login is not offered to a subdomain. An empty setting
  // matches nothing.
  if (auth.server_host.empty() || host.ToString() != auth.server_host)
    return false;
  callback->Continue(auth.server_username, auth.server_password);
  return true;
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser> browser,
                                   const CefString& origin_url,
                                   int64_t new_size,
                                   CefRefPtr<CefRequestCallback> callback) {
  // The limit is inclusive: a request for exactly kMaxQuotaBytes is granted, one byte more is
  // refused. The answer goes through the callback, and true says it was given.
  callback->Continue(new_size <= kMaxQuotaBytes);
  return true;
}

bool ClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser,
                                       cef_errorcode_t cert_error,
                                       const CefString& request_url,
                                       CefRefPtr<CefSSLInfo> ssl_info,
                                       CefRefPtr<CefRequestCallback> callback) {
  if (!ssl_info || !ssl_info->GetX509Certificate())
    return false;
  // A date error often comes from a wrong system clock, so it gets a page of its own. The false
  // below still rejects the certificate; this only changes what the user sees.
  if (cert_error == ERR_CERT_DATE_INVALID && browser) {
    LoadInternalPage(browser->GetMainFrame(), kSystemTimeErrorPage,
                     request_url.ToString());
  }
  return false;
}

bool ClientHandler::OnSelectClientCertificate(
    CefRefPtr<CefBrowser> browser,
    bool is_proxy,
    const CefString& host,
    int port,
    const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
    CefRefPtr<CefSelectClientCertificateCallback> callback) {
  CefRefPtr<CefCommandLine> command_line =
      CefCommandLine::GetGlobalCommandLine();
  // Without the switch the choice is left to CEF's default.
  if (!command_line || !command_line->HasSwitch("ssl-client-certificate"))
    return false;
  const std::string wanted =
      command_line->GetSwitchValue("ssl-client-certificate").ToString();
  if (wanted.empty()) {
    // A switch without a value means going on with no client certificate.
    callback->Select(nullptr);
    return true;
  }
  for (const auto& certificate : certificates) {
    CefRefPtr<CefCertPrincipal> subject =
        certificate ? certificate->GetSubject() : nullptr;
    // The first certificate whose display name is exactly the wanted one is used; null entries and
    // those without a subject are skipped.
    if (subject && subject->GetDisplayName().ToString() == wanted) {
      callback->Select(certificate);
      return true;
    }
  }
  return true;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                              cef_termination_status_t status) {
  // Queries from the dead page can no longer be answered there, so the router drops them.
  if (message_router_)
    message_router_->OnRenderProcessTerminated(browser);
  {
    base::AutoLock hold(my_runner::m_Runner_lock);
    if (my_runner* runner = my_runner::GetInstance(false))
      runner->ForgetPageOf(browser);
  }
  // There is nothing to return to without a startup address, and loading the crash address again
  // would only end the new renderer too.
  if (startup_url_.empty() || startup_url_ == "chrome://crash")
    return;
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (!frame)
    return;
  const std::string url = frame->GetURL().ToString();
  if (url.empty())
    return;
  // A page at or below the startup address, ignoring case, is not reloaded: the startup page may
  // be what crashed, and loading it again could repeat the crash. A crash anywhere else leads back
  // to the startup page.
  if (StartsWith(lorvan::AsciiLower(url), lorvan::AsciiLower(startup_url_)))
    return;
  frame->LoadURL(startup_url_);
}

void ClientHandler::OnPluginCrashed(CefRefPtr<CefBrowser> browser,
                                    const CefString& plugin_path) {
  // Crashes of other plug-ins are ignored and leave the stored time alone.
  if (plugin_path.ToString().find(kWhiteboardPlugin) == std::string::npos)
    return;
  // Milliseconds become microseconds, the unit of the stored time and of the quiet period: 5 ms
  // gives 5000.
  const int64_t now = lorvan::Clock::Get()->NowUnixMs() * 1000;
  const int64_t gap = now - g_last_plugin_crash_us;
  // Stored before the test, so a suppressed crash also restarts the quiet period. With crashes at
  // 0, 0.8 and 1.6 quiet periods, the last two each follow a gap of 0.8 and neither is reported. A
  // gap of exactly one period is reported.
  g_last_plugin_crash_us = now;
  if (gap < kPluginCrashQuietUs)
    return;
  // Calls the page's onCefCallback with a fixed event. Nothing from plugin_path goes into the
  // script, so no escaping is needed.
  static const char kScript[] =
      "onCefCallback({\"funcName\":\"WBPluginCrashed\", "
      "\"params\":{\"code\":0, \"data\":\"\"}})";
  // Looked up, never created: a crash late in shutdown must not start a new
  // bridge and engine. Without a page frame the event has nowhere to go.
  base::AutoLock hold(my_runner::m_Runner_lock);
  my_runner* runner = my_runner::GetInstance(false);
  CefRefPtr<CefFrame> frame = runner ? runner->frame() : nullptr;
  if (!runner || runner->destroyed() || !frame)
    return;
  frame->ExecuteJavaScript(kScript, frame->GetURL(), 0);
}

// ---- Resource requests -----------------------------------------------------

cef_return_value_t ClientHandler::OnBeforeResourceLoad(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefRequestCallback> callback) {
  // The resource manager looks for a provider at this stage and keeps the result for
  // GetResourceHandler, so both callbacks must go to the same manager.
  return resource_manager_->OnBeforeResourceLoad(browser, frame, request,
                                                 callback);
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request) {
  // Hands over what was found in OnBeforeResourceLoad; null lets the request go on to its normal
  // source.
  return resource_manager_->GetResourceHandler(browser, frame, request);
}

CefRefPtr<CefResponseFilter> ClientHandler::GetResourceResponseFilter(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefResponse> response) {
  // Null leaves response bodies unfiltered.
  return nullptr;
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser> browser,
                                        CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request,
                                        bool& allow_os_execution) {
  // Assigned in either case, so CEF's incoming value does not matter: a spotify: address may start
  // the system's handler, while other schemes and a null request may not.
  allow_os_execution =
      request && StartsWith(request->GetURL().ToString(), kSpotifyScheme);
}

}  // namespace client
