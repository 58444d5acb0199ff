/*
 * Turns browser and DevTools events into work for the message router, the plug-in elements and the
 * host's handlers, and installs the Chromium backend. LoadInMainProcess finds the program and sets
 * the backend, whose initialize starts the browser process; OnProcessStarted registers the page
 * scripts. What those scripts send through their bindings comes back to OnBinding, which picks the
 * receiver by binding name. When a context, frame, renderer or browser goes, the matching hook
 * cancels router queries and destroys plug-in instances for just that scope.
 */
#include "platform/cef/browser/page_hooks.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "platform/cef/browser/cef_scoped_library_loader.h"
#include "platform/cef/browser/chromium_process.h"
#include "platform/cef/browser/plugin_elements.h"
#include "platform/cef/runtime/cef_app.h"

namespace lorvan::cef {

namespace {

std::mutex g_program_mutex;
std::string g_program;

constexpr char kRouterBindingPrefix[] = "__lorvanQuery_";

// Answers one JavaScript dialog. The answer goes to the session that reported the dialog, and the
// browser is held so that the host may answer later.
class DialogCallback : public CefJSDialogCallback {
 public:
  DialogCallback(CefRefPtr<BrowserImpl> browser, std::string session)
      : browser_(browser), session_(std::move(session)) {}
  void Continue(bool success, const CefString& user_input) override {
    // exchange returns the old value, so only the first call sends an answer; a second, from the
    // host or from OnDialog, does nothing.
    if (done_.exchange(true))
      return;
    browser_->Send("Page.handleJavaScriptDialog",
                   {{"accept", success}, {"promptText", user_input.ToString()}},
                   {}, session_);
  }

 private:
  IMPLEMENT_REFCOUNTING(DialogCallback);
  CefRefPtr<BrowserImpl> browser_;
  std::string session_;
  std::atomic<bool> done_{false};
};

}  // namespace

std::string LoadedChromiumProgram() {
  std::lock_guard<std::mutex> lock(g_program_mutex);
  return g_program;
}

// The zoom is set at once if the root element exists and again at DOMContentLoaded, for scripts
// that run before there is one. The factor goes in as a literal: 1.25 becomes f=1.250000.
std::string ZoomScript(double factor) {
  char number[32];
  std::snprintf(number, sizeof(number), "%.6f", factor);
  return std::string("(function(){var f=") + number +
         ";function a(){var e=document.documentElement;"
         "if(e)e.style.zoom=f;}a();"
         "document.addEventListener('DOMContentLoaded',a);})();";
}

namespace {

// Also written out as a literal in kPageScript, which takes the function and deletes it from
// window; the two names must change together.
constexpr char kPageBinding[] = "__lorvanPage";

// Chromium tells DevTools of title changes late or not at all, so each top
// document reports its own. DevTools has no window activation events either:
// every frame says when its window gains or loses focus (focus moving into
// or out of a frame blurs its parent), and the layer then asks the top
// document whether the window has the focus.
constexpr char kPageScript[] =
    "(function(){var w=window,b=w.__lorvanPage;"
    "if(typeof b!=='function')return;"
    "try{delete w.__lorvanPage;}catch(e){}"
    "function f(e){if(e.target===w)b('{\"t\":\"focus\"}');}"
    "w.addEventListener('focus',f,true);w.addEventListener('blur',f,true);"
    "if(w.top!==w)return;"
    "b('{\"t\":\"focus\"}');"
    "var last=null;function t(){var v=document.title;"
    "if(v!==last){last=v;b(JSON.stringify({t:'title',v:v}));}}"
    "new MutationObserver(t).observe(document,"
    "{subtree:true,childList:true,characterData:true});"
    "document.addEventListener('DOMContentLoaded',t);})();";

}  // namespace

// Scripts are kept here, in the order they were added, until OnProcessStarted hands them over, and
// they stay for a later start.
std::mutex g_early_mutex;
std::vector<std::pair<std::string, std::string>> g_early_scripts;

void AddEarlyDocumentScript(const std::string& source,
                            const std::string& binding) {
  std::lock_guard<std::mutex> lock(g_early_mutex);
  g_early_scripts.emplace_back(source, binding);
}

void PageHooks::OnProcessStarted() {
  BrowserProcess::Get()->AddDocumentScript(kPageScript, kPageBinding);
  // Empty unless plug-ins are registered, so StartPlugins has to run before this hook for pages to
  // get the plug-in script.
  std::string plugins = PluginPageScript();
  if (!plugins.empty())
    BrowserProcess::Get()->AddDocumentScript(plugins, kPluginBinding);
  std::lock_guard<std::mutex> lock(g_early_mutex);
  for (const auto& [source, binding] : g_early_scripts)
    BrowserProcess::Get()->AddDocumentScript(source, binding);
}
void PageHooks::OnProcessEnding() {
  StopPlugins();
}
void PageHooks::OnBrowserAttached(CefRefPtr<BrowserImpl> browser) {
  // Requests (and authentication challenges) are offered to the host's
  // request handlers.
  CefRefPtr<CefClient> client = browser->GetClient();
  // Fetch pauses every matching request until it is answered, so it is switched on only for a
  // client that has a request handler at this moment.
  if (client && client->GetRequestHandler()) {
    Json pattern = {{"urlPattern", "*"}, {"requestStage", "Request"}};
    browser->SendSetup("Fetch.enable", {{"patterns", Json::array({pattern})},
                                        {"handleAuthRequests", true}});
  }
}

void PageHooks::OnBinding(CefRefPtr<BrowserImpl> browser,
                          CefRefPtr<FrameImpl> frame,
                          int context_id,
                          const std::string& name,
                          const std::string& payload) {
  // rfind from position 0 can only match at the start, which makes it a prefix test; the rest of
  // the name is left to the router.
  if (name.rfind(kRouterBindingPrefix, 0) == 0) {
    RouterDeliver(browser, frame, context_id, name, payload);
  } else if (name == kPluginBinding) {
    PluginBindingCalled(browser, frame, context_id, payload);
  } else if (name == kPageBinding) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // is dropped.
    Json message = Json::parse(payload, nullptr, false);
    if (!message.is_object())
      return;
    std::string type = message.value("t", "");
    if (type == "focus")
      browser->CheckFocus();
    else if (type == "title" && frame->IsMain())
      browser->OnTitle(message.value("v", ""));
  }
}

void PageHooks::OnContextGone(CefRefPtr<BrowserImpl> browser,
                              CefRefPtr<FrameImpl> frame,
                              int context_id) {
  // Limited to one context: the frame itself may live on with a new document, whose context has
  // another id.
  RouterCancel(browser.get(), frame.get(), context_id);
  DestroyPluginInstances(browser, frame, context_id);
}

void PageHooks::OnFrameNavigating(CefRefPtr<BrowserImpl> browser,
                                  CefRefPtr<FrameImpl> frame) {}

void PageHooks::OnFrameGone(CefRefPtr<BrowserImpl> browser,
                            CefRefPtr<FrameImpl> frame) {
  RouterCancel(browser.get(), frame.get());
  // Context 0 stands for all contexts of the frame.
  DestroyPluginInstances(browser, frame, 0);
}

void PageHooks::OnRendererGone(CefRefPtr<BrowserImpl> browser) {
  RouterCancel(browser.get(), nullptr);
  // A null frame stands for all frames of the browser.
  DestroyPluginInstances(browser, nullptr, 0);
}

void PageHooks::OnBrowserClosed(CefRefPtr<BrowserImpl> browser) {
  RouterCancel(browser.get(), nullptr);
  DestroyPluginInstances(browser, nullptr, 0);
}

void PageHooks::OnDialog(CefRefPtr<BrowserImpl> browser,
                         const Json& params,
                         const std::string& session) {
  std::string type = params.value("type", "alert");
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefJSDialogHandler> handler =
      client ? client->GetJSDialogHandler() : nullptr;
  // Made even without a handler, since the fallback at the end answers through it too.
  CefRefPtr<DialogCallback> callback = new DialogCallback(browser, session);
  bool handled = false;
  if (handler) {
    if (type == "beforeunload") {
      handled = handler->OnBeforeUnloadDialog(
          browser.get(), params.value("message", ""), false, callback.get());
    } else {
      cef_jsdialog_type_t t = type == "confirm"  ? JSDIALOGTYPE_CONFIRM
                              : type == "prompt" ? JSDIALOGTYPE_PROMPT
                                                 : JSDIALOGTYPE_ALERT;
      bool suppress = false;
      handled = handler->OnJSDialog(browser.get(), params.value("url", ""), t,
                                    params.value("message", ""),
                                    params.value("defaultPrompt", ""),
                                    callback.get(), suppress);
      // Suppress means no dialog at all: the page gets the negative answer now, because nobody
      // else will send one.
      if (!handled && suppress) {
        callback->Continue(false, "");
        return;
      }
    }
  }
  // A windowed Chromium shows its own dialog; a headless one has nobody to
  // answer it, so it is accepted (an unload is let through).
  if (!handled && !params.value("hasBrowserHandler", true))
    callback->Continue(true, params.value("defaultPrompt", ""));
}

}  // namespace lorvan::cef

namespace {

bool BackendInitialize(const CefMainArgs& args,
                       const CefSettings& settings,
                       CefRefPtr<CefApp> application) {
  return lorvan::cef::BrowserProcess::Initialize(settings, application);
}

void BackendShutdown() {
  lorvan::cef::BrowserProcess::Shutdown();
}

}  // namespace

bool CefScopedLibraryLoader::LoadInMainProcess() {
  // A test transport stands in for Chromium.
  std::string program = lorvan::cef::HasTransportForTesting()
                            ? std::string("(test transport)")
                            : lorvan::cef::FindChromium();
  if (program.empty()) {
    LORVAN_LOG(kError,
               "Chromium not found (set LORVAN_CHROMIUM or put chromium on "
               "PATH)");
    return false;
  }
  {
    // Stored before the backend is set, so that the path is there once the backend can be started.
    std::lock_guard<std::mutex> lock(lorvan::cef::g_program_mutex);
    lorvan::cef::g_program = program;
  }
  cef_runtime::Backend backend;
  backend.initialize = BackendInitialize;
  backend.shutdown = BackendShutdown;
  cef_runtime::SetBackend(std::move(backend));
  loaded_ = true;
  return true;
}

// A loader whose load failed leaves the backend alone, which another loader may have set.
CefScopedLibraryLoader::~CefScopedLibraryLoader() {
  if (loaded_)
    cef_runtime::SetBackend({});
}
