/*
 * Keeps the set of open root windows, the active one among them, and the extensions and request
 * contexts they share. Each Create call builds and initialises a window and hands it to
 * OnRootWindowCreated, which records it; the window then reports activation, its browser and its
 * end through the delegate methods. Window bookkeeping belongs to the main thread, so
 * CloseAllWindows, AddExtension and OnRootWindowCreated repost themselves when called elsewhere.
 * Only the active browser has a lock, because other threads may ask for it. When the last window
 * is removed, a posted task may quit the main loop.
 */
#include "host/browser/window/root_window_manager.h"

#include <ctime>
#include <vector>

#include "base/log.h"
#include "host/browser/bridge/my_cef_set_cookie_callback.h"
#include "host/browser/window/resource_util.h"
#include "host/shared/main_context.h"
#include "host/shared/main_message_loop.h"
#include "platform/cef/runtime/cef_command_line.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

namespace {

constexpr char kZorPlayerPluginType[] = "application/x-zorplayerplugin";

// With no main loop this answers true, so callers do their work in place; PostToMainThread would
// drop the closure in that case.
bool OnMainThread() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  return !loop || loop->RunsTasksOnCurrentThread();
}

// The closure is discarded when there is no loop, so callers test OnMainThread first.
void PostToMainThread(const base::Closure& closure) {
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure(closure);
}

CefRefPtr<CefCommandLine> GlobalCommandLine() {
  return CefCommandLine::GetGlobalCommandLine();
}

// Null while there is no main context or the context has no manager yet; callers have to test for
// it.
RootWindowManager* Manager() {
  MainContext* context = MainContext::Get();
  return context ? context->GetRootWindowManager() : nullptr;
}

}  // namespace

// The plug-in policy and the extensions named on the command line.
class ClientRequestContextHandler : public CefRequestContextHandler {
 public:
  ClientRequestContextHandler() = default;

  // Runs once for each context that gets this handler. Extensions are loaded into the one shared
  // context, so the switch is refused, with an error in the log, when every browser has a context
  // of its own.
  void OnRequestContextInitialized(
      CefRefPtr<CefRequestContext> request_context) override {
    CefRefPtr<CefCommandLine> command_line = GlobalCommandLine();
    if (!command_line || !command_line->HasSwitch("load-extension"))
      return;
    RootWindowManager* manager = Manager();
    if (manager && manager->request_context_per_browser()) {
      LORVAN_LOG(
          kError,
          "Cannot mix --load-extension and --request-context-per-browser");
      return;
    }
    const std::string value =
        command_line->GetSwitchValue("load-extension").ToString();
    // Splits the value at semicolons and skips empty pieces. For "a;;b" (size 4) start goes 0, 2,
    // 3 and then 5, giving "a", an empty piece and "b". The test is <= so that a start equal to
    // the size still yields a valid empty substr; an empty value makes one harmless pass.
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find(';', start);
      // The last piece has no semicolon after it and runs to the end of the value.
      if (end == std::string::npos)
        end = value.size();
      const std::string path = value.substr(start, end - start);
      if (!path.empty())
        extension_util::LoadExtension(request_context, path, this);
      start = end + 1;
    }
  }

  // The return value tells CEF whether the policy was changed. A blocked or disabled plug-in of
  // exactly this MIME type becomes allowed and gives true; one already allowed gives false, as
  // does any other type, whose policy is left alone.
  bool OnBeforePluginLoad(const CefString& mime_type,
                          const CefString& plugin_url,
                          bool is_main_frame,
                          const CefString& top_origin_url,
                          CefRefPtr<CefWebPluginInfo> plugin_info,
                          cef_plugin_policy_t* plugin_policy) override {
    if (*plugin_policy != PLUGIN_POLICY_ALLOW &&
        mime_type.ToString() == kZorPlayerPluginType) {
      *plugin_policy = PLUGIN_POLICY_ALLOW;
      return true;
    }
    return false;
  }

  // Answers with the manager's active browser, whatever browser was passed in, and with null when
  // there is none. The manager's getter takes the lock, so this does not depend on the calling
  // thread.
  CefRefPtr<CefBrowser> GetActiveBrowser(CefRefPtr<CefExtension> extension,
                                         CefRefPtr<CefBrowser> browser,
                                         bool include_incognito) {
    RootWindowManager* manager = Manager();
    CefRefPtr<CefBrowser> active =
        manager ? manager->GetActiveBrowser() : nullptr;
    if (!active) {
      CefRefPtr<CefExtension> shown = browser && browser->GetHost()
                                          ? browser->GetHost()->GetExtension()
                                          : nullptr;
      LORVAN_LOG(kWarning, "No active browser available for extension %s",
                 shown ? shown->GetIdentifier().ToString().c_str() : "");
    }
    return active;
  }

 private:
  IMPLEMENT_REFCOUNTING(ClientRequestContextHandler);
};

RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {
  CefRefPtr<CefCommandLine> command_line = GlobalCommandLine();
  if (command_line) {
    request_context_per_browser_ =
        command_line->HasSwitch("request-context-per-browser");
    request_context_shared_cache_ =
        command_line->HasSwitch("request-context-shared-cache");
  }
  // The bridge finds the class-room window of its browser through this.
  SetRootWindowFinder([](int browser_id) -> CefRefPtr<ClassRoomWindow> {
    CefRefPtr<RootWindow> window = RootWindow::GetForBrowser(browser_id);
    return window.get();
  });
}

// The finder is registered outside this object, so it is withdrawn first, before the windows are
// let go. Shared objects are released next, and the window set last.
RootWindowManager::~RootWindowManager() {
  SetRootWindowFinder(nullptr);
  image_cache_ = nullptr;
  extensions_.clear();
  shared_request_context_ = nullptr;
  {
    base::AutoLock hold(active_browser_lock_);
    active_browser_ = nullptr;
  }
  active_root_window_ = nullptr;
  root_windows_.clear();
}

// The window is initialised before it is recorded, because OnRootWindowCreated at once asks it
// about extensions and may activate it. Its browser may still be missing when this returns;
// OnBrowserCreated reports it later.
CefRefPtr<RootWindow> RootWindowManager::CreateRootWindow(
    const RootWindowConfig& config) {
  CefBrowserSettings settings;
  MainContext* context = MainContext::Get();
  if (context)
    context->PopulateBrowserSettings(&settings);
  CefRefPtr<RootWindow> root_window =
      RootWindow::Create(context ? context->UseViews() : false);
  root_window->Init(this, config, settings);
  OnRootWindowCreated(root_window);
  return root_window;
}

CefRefPtr<RootWindow> RootWindowManager::CreateRootWindowAsPopup(
    bool with_controls,
    bool with_osr,
    const CefPopupFeatures& popup_features,
    CefWindowInfo& window_info,
    CefRefPtr<CefClient>& client,
    CefBrowserSettings& settings) {
  // The settings belong to the caller and are filled in place, before InitAsPopup receives them.
  MainContext* context = MainContext::Get();
  if (context)
    context->PopulateBrowserSettings(&settings);
  CefRefPtr<RootWindow> root_window =
      RootWindow::Create(context ? context->UseViews() : false);
  root_window->InitAsPopup(this, with_controls, with_osr, popup_features,
                           window_info, client, settings);
  OnRootWindowCreated(root_window);
  return root_window;
}

CefRefPtr<RootWindow> RootWindowManager::CreateRootWindowAsExtension(
    CefRefPtr<CefExtension> extension,
    const CefRect& source_bounds,
    CefRefPtr<CefBaseRefCounted> parent,
    const base::Closure& close_callback,
    bool with_controls,
    bool with_osr) {
  // An extension without a page has nothing to show, so no window is made and the result is null.
  const std::string url = extension_util::GetExtensionURL(extension);
  if (url.empty())
    return nullptr;
  RootWindowConfig config;
  config.with_controls = with_controls;
  config.with_osr = with_osr;
  config.with_extension = true;
  // The window starts hidden.
  config.start_hidden = true;
  config.extension_bounds = source_bounds;
  config.parent_window = parent;
  config.close_callback = close_callback;
  config.url = url;
  return CreateRootWindow(config);
}

// Matches by identifier, not by pointer, since two extension objects can stand for the same
// extension. A window whose browser does not exist yet cannot match.
bool RootWindowManager::HasRootWindowAsExtension(
    CefRefPtr<CefExtension> extension) {
  if (!extension)
    return false;
  for (const auto& window : root_windows_) {
    if (!window->WithExtension())
      continue;
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    CefRefPtr<CefExtension> shown = browser && browser->GetHost()
                                        ? browser->GetHost()->GetExtension()
                                        : nullptr;
    if (shown && shown->GetIdentifier().ToString() ==
                     extension->GetIdentifier().ToString())
      return true;
  }
  return false;
}

// A linear search. Windows still waiting for their browser are passed over, and an unknown id
// gives null.
CefRefPtr<RootWindow> RootWindowManager::GetWindowForBrowser(int browser_id) {
  for (const auto& window : root_windows_) {
    CefRefPtr<CefBrowser> browser = window->GetBrowser();
    if (browser && browser->GetIdentifier() == browser_id)
      return window;
  }
  return nullptr;
}

void RootWindowManager::CloseAllWindows(bool force) {
  if (!OnMainThread()) {
    PostToMainThread([this, force] { CloseAllWindows(force); });
    return;
  }
  if (root_windows_.empty())
    return;
  // Closing removes windows from the set.
  const std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(),
                                                   root_windows_.end());
  for (const auto& window : windows)
    window->Close(force);
}

void RootWindowManager::AddExtension(CefRefPtr<CefExtension> extension) {
  if (!OnMainThread()) {
    PostToMainThread([this, extension] { AddExtension(extension); });
    return;
  }
  if (!extension || extension_util::GetExtensionURL(extension).empty())
    return;
  // The set orders its entries by pointer, so it would accept a second object with the same
  // identifier; this loop is what keeps identifiers unique.
  for (const auto& known : extensions_) {
    if (known->GetIdentifier().ToString() ==
        extension->GetIdentifier().ToString())
      return;
  }
  extensions_.insert(extension);
  // Telling a window about extensions can lead it to ask for an extension window, which joins
  // root_windows_. The copy limits the round to the windows open at its start.
  const std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(),
                                                   root_windows_.end());
  for (const auto& window : windows) {
    if (!window->WithExtension())
      window->OnExtensionsChanged(extensions_);
  }
}

CefRefPtr<CefBrowser> RootWindowManager::GetActiveBrowser() {
  // The reference is copied under the lock, so the caller's browser stays alive even if the active
  // one changes straight afterwards.
  base::AutoLock hold(active_browser_lock_);
  return active_browser_;
}

void RootWindowManager::OnRootWindowCreated(CefRefPtr<RootWindow> root_window) {
  if (!OnMainThread()) {
    PostToMainThread([this, root_window] { OnRootWindowCreated(root_window); });
    return;
  }
  // Extension windows count in the set, and so keep the main loop running, but they are neither
  // told about extensions nor made active.
  root_windows_.insert(root_window);
  if (root_window->WithExtension())
    return;
  root_window->OnExtensionsChanged(extensions_);
  // A window alone in the set becomes active without waiting for an activation event. Its browser
  // may be null at this point; OnBrowserCreated then fills in active_browser_.
  if (root_windows_.size() == 1)
    OnRootWindowActivated(root_window.get());
}

CefRefPtr<CefRequestContext> RootWindowManager::GetRequestContext(
    RootWindow* root_window) {
  // The shared context is made on first request and handed to every later caller. The window
  // argument is not read, so null will do.
  if (!request_context_per_browser_) {
    if (!shared_request_context_) {
      shared_request_context_ = CefRequestContext::CreateContext(
          CefRequestContext::GetGlobalContext(),
          new ClientRequestContextHandler());
    }
    return shared_request_context_;
  }
  // Chromium here has one profile, so every context shares its storage;
  // the cache folder a context would get is not applied.
  return CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(),
                                          new ClientRequestContextHandler());
}

CefRefPtr<ImageCache> RootWindowManager::GetImageCache() {
  if (!image_cache_)
    image_cache_ = new ImageCache();
  return image_cache_;
}

void RootWindowManager::OnTest(RootWindow* root_window, int test_id) {}

void RootWindowManager::OnExit(RootWindow* root_window) {
  CloseAllWindows(false);
}

void RootWindowManager::OnRootWindowDestroyed(RootWindow* root_window) {
  for (auto it = root_windows_.begin(); it != root_windows_.end(); ++it) {
    if (it->get() == root_window) {
      // Keep the window alive until this call is over.
      CefRefPtr<RootWindow> hold = *it;
      root_windows_.erase(it);
      // No other window is promoted here: both active fields stay null until a window reports its
      // activation.
      if (active_root_window_.get() == root_window) {
        active_root_window_ = nullptr;
        base::AutoLock lock(active_browser_lock_);
        active_browser_ = nullptr;
      }
      // Tested after the erase, so the set is empty only for the last window. Posting lets the
      // window finish its own shutdown before the loop is told to quit.
      if (terminate_when_all_windows_closed_ && root_windows_.empty())
        CefPostTask(TID_UI, [this] { CleanupOnUIThread(); });
      return;
    }
  }
}

void RootWindowManager::OnRootWindowActivated(RootWindow* root_window) {
  if (root_window->WithExtension())
    return;
  // A repeated activation changes nothing. A browser that arrives after the activation comes in
  // through OnBrowserCreated instead.
  if (active_root_window_.get() == root_window)
    return;
  active_root_window_ = root_window;
  base::AutoLock hold(active_browser_lock_);
  active_browser_ = root_window->GetBrowser();
}

void RootWindowManager::OnBrowserCreated(RootWindow* root_window,
                                         CefRefPtr<CefBrowser> browser) {
  // Browsers of windows in the background are ignored; theirs is read from the window when it is
  // activated.
  if (active_root_window_.get() != root_window)
    return;
  base::AutoLock hold(active_browser_lock_);
  active_browser_ = browser;
}

void RootWindowManager::CreateExtensionWindow(
    CefRefPtr<CefExtension> extension,
    const CefRect& source_bounds,
    CefRefPtr<CefBaseRefCounted> parent,
    const base::Closure& close_callback,
    bool with_osr) {
  // Several windows may each ask for the same extension; one that is already on show is not opened
  // again.
  if (HasRootWindowAsExtension(extension))
    return;
  CreateRootWindowAsExtension(extension, source_bounds, parent, close_callback,
                              false, with_osr);
}

void RootWindowManager::CleanupOnUIThread() {
  image_cache_ = nullptr;
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->Quit();
}

}  // namespace client
