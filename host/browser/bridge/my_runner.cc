/*
 * Connects the page, the native engine and the browser window. A page query enters through
 * Handler::OnQuery, which checks its browser and origin, passes the text to the engine and returns
 * the engine's answer. In the other direction the engine calls the bridge: events run as script in
 * the frame last answered, and window requests become UI-thread tasks of m_executor. There is one
 * published instance, whose creation and destruction m_GetInstance_lock serialises. m_Runner_lock
 * is held while events and launches use the page and launch fields, and is not held during
 * CallFunc, because the engine may send events meanwhile.
 */
#include "host/browser/bridge/my_runner.h"

#include <cstring>

#include "base/log.h"
#include "base/settings.h"
#include "host/browser/bridge/allowed_origins.h"
#include "host/browser/bridge/host_resolver.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

namespace {

// The page's failure code for a query from a page that may not reach the
// engine.
constexpr int kOriginRefused = 403;

// Empty until a test installs one. `create` and `destroy` are checked separately, so a factory
// that sets just one leaves the real function in use for the other.
my_runner::EngineFactory& Factory() {
  static my_runner::EngineFactory factory;
  return factory;
}

VQEInterface* CreateEngine(CEFAsyncCallback* callback) {
  if (Factory().create)
    return Factory().create(callback);
  return CreateVQE(callback);
}

void DestroyEngine(VQEInterface** engine) {
  if (Factory().destroy) {
    Factory().destroy(engine);
    return;
  }
  DestroyVQE(engine);
}

}  // namespace

std::atomic<my_runner*> my_runner::m_pInstance{nullptr};
base::Lock my_runner::m_Runner_lock;
base::Lock my_runner::m_GetInstance_lock;

UpdateConfig my_runner::update_config() const {
  return UpdateConfig{m_ver, m_zipurl, m_zipmd5, m_newver, m_newurl, m_newmd5};
}

void my_runner::SetEngineFactoryForTesting(EngineFactory factory) {
  Factory() = std::move(factory);
}

my_runner::my_runner() : m_executor(new MyCefSetCookieCallback()) {}

my_runner::~my_runner() {
  // The engine goes first: its threads may still call into this object until it has shut down, so
  // the other members must outlive it.
  if (m_engine)
    DestroyEngine(&m_engine);
  m_executor = nullptr;
  m_frame = nullptr;
  m_browser = nullptr;
  m_commandLine = nullptr;
}

// With `create` false this is a lock-free lookup that may answer null. With true, a missing bridge
// is built under m_GetInstance_lock.
my_runner* my_runner::GetInstance(bool create) {
  my_runner* runner = m_pInstance.load();
  if (!create || runner)
    return runner;
  base::AutoLock hold(m_GetInstance_lock);
  // Looked up again under the lock: another thread may have finished creating the bridge while
  // this one waited, and a second engine must not be started.
  runner = m_pInstance.load();
  if (runner)
    return runner;
  runner = new my_runner();
  runner->m_engine = CreateEngine(runner);
  VQEInterface* engine = runner->m_engine;
  if (engine) {
    engine->SetLogPrefix("Lorvan");
    engine->InitPipe();
    // Passed unformatted: the engine fills in the number.
    std::string login = "https://" + lorvan::settings::Get("login_host") +
                        "/c/live/exit?v=%lld";
    engine->SetLoginURL(login.c_str());
  }
  // Published after m_engine is set, because lookups take no lock, and before RunVQE2, so that
  // code reached from the running engine finds the bridge. A bridge whose engine could not be
  // created is published too, which is why users of m_engine test it for null.
  m_pInstance.store(runner);
  if (engine) {
    engine->RunVQE2();
    engine->SetCefRunSucceed();
  }
  return runner;
}

// The caller must hold m_Runner_lock. It is released while the bridge is deleted and held again on
// return, so state read under it before the call may have changed. Without a bridge the lock is
// left untouched.
void my_runner::SetDestory() {
  my_runner* runner = m_pInstance.load();
  if (!runner)
    return;
  // The creation lock stays held until the engine is gone, so a new bridge
  // cannot be handed the engine that is being destroyed.
  m_GetInstance_lock.Acquire();
  // Set while m_Runner_lock is still held, so a thread that gets the lock next sees the flag
  // before it uses any other field.
  runner->m_destroyed = true;
  m_pInstance.store(nullptr);
  // Engine and library threads may be waiting for m_Runner_lock to send an
  // event; they find m_destroyed and return, so the engine can join them.
  m_Runner_lock.Release();
  delete runner;
  m_GetInstance_lock.Release();
  m_Runner_lock.Acquire();
}

void my_runner::setBrowser(CefRefPtr<CefBrowser> browser) {
  m_browser = browser;
  m_executor->SetBrowser(browser);
}

void my_runner::ForgetPageOf(CefRefPtr<CefBrowser> browser) {
  // The frame is dropped only when it belongs to the given browser; closing another one leaves the
  // page connected. With no frame, events are discarded until a later query is answered.
  CefRefPtr<CefBrowser> owner = m_frame ? m_frame->GetBrowser() : nullptr;
  if (owner && browser && owner->IsSame(browser))
    m_frame = nullptr;
}

void my_runner::CreateMessageHandlers(
    std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
  handlers.insert(new Handler());
}

void my_runner::SetCommandLine(CefRefPtr<CefCommandLine> command_line) {
  m_commandLine = command_line;
}

std::vector<std::string> my_runner::SplitString(const std::string& text,
                                                const std::string& separator) {
  return client::SplitString(text, separator);
}

// Returning true claims the query for this handler; false lets the message router offer it to
// other handlers, which happens here when the engine has no result. The bridge state is checked
// under the lock, the engine is called without it, and the state is checked again before the
// answer is sent.
bool my_runner::Handler::OnQuery(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefFrame> frame,
                                 int64_t query_id,
                                 const CefString& request,
                                 bool persistent,
                                 CefRefPtr<Callback> callback) {
  my_runner* runner = GetInstance(false);
  if (!runner)
    return true;
  VQEInterface* engine;
  {
    base::AutoLock hold(m_Runner_lock);
    if (runner->m_destroyed || !runner->m_browser || !browser ||
        runner->m_browser->GetIdentifier() != browser->GetIdentifier())
      return true;
    engine = runner->m_engine;
  }
  // The origin is taken from the frame that sent the query, not from the browser's main page, so
  // an embedded frame is judged by its own URL. A missing frame gives an empty URL.
  std::string url = frame ? frame->GetURL().ToString() : std::string();
  if (!IsAllowedOrigin(url)) {
    LORVAN_LOG(kWarning,
               "query refused: page origin %s may not reach the "
               "engine",
               OriginOf(url).empty() ? "(none)" : OriginOf(url).c_str());
    if (callback)
      callback->Failure(kOriginRefused, "origin not allowed");
    return true;
  }
  if (!engine)
    return true;

  // Without a lock: events the engine sends meanwhile take m_Runner_lock.
  // The bridge is destroyed only on this thread, so it outlives the call.
  std::string text = request.ToString();
  const char* result = engine->CallFunc(text.c_str());
  if (!result)
    return false;
  // Valid only until the engine's next result.
  std::string answer = result;

  // The engine learns its parent window from the first answered query. If it refuses the handle,
  // the flag stays false and the next answered query tries again.
  if (!runner->m_parentWindowSet) {
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    void* view =
        host ? reinterpret_cast<void*>(host->GetWindowHandle()) : nullptr;
    if (engine->SetParentWindow(view))
      runner->m_parentWindowSet = true;
  }

  base::AutoLock hold(m_Runner_lock);
  if (runner->m_destroyed)
    return true;
  // The frame answered last receives the engine's later events. A refused query returns earlier
  // and so cannot redirect them.
  runner->m_frame = frame;
  if (callback)
    callback->Success(answer);
  return true;
}

// The caller holds m_Runner_lock and has checked that m_frame is not null.
void my_runner::RunScriptLocked(const std::string& script) {
  CefString url = m_frame->GetURL();
  // The frame may have navigated away since its last query.
  if (!IsAllowedOrigin(url.ToString()))
    return;
  m_frame->ExecuteJavaScript(script, url, 0);
}

void my_runner::DispatchStatusEventAsync(const char* unused,
                                         const char* event) {
  base::AutoLock hold(m_Runner_lock);
  if (m_destroyed || !m_browser || !m_frame || !m_engine)
    return;
  // The event text is inserted as a script expression, without quotes: {"a":1} runs
  // onCefCallback({"a":1}), and a null event runs onCefCallback().
  RunScriptLocked(std::string("onCefCallback(") + (event ? event : "") + ")");
}

// Reported only while the engine has marked the user as in class through SetEnterClass; `resigned`
// is sent as code 1, otherwise code 0.
void my_runner::ReportClientForeStatus(bool resigned) {
  base::AutoLock hold(m_Runner_lock);
  if (m_destroyed || !m_frame || !m_inClass)
    return;
  RunScriptLocked(
      std::string("onCefCallback(") +
      (resigned
           ? "{\"funcName\":\"ForeClientReport\",\"params\":{\"code\":1}}"
           : "{\"funcName\":\"ForeClientReport\",\"params\":{\"code\":0}}") +
      "\n)");
}

// Call with m_Runner_lock held: the executor reads these fields under it, and a partly replaced
// set would mix two launches.
void my_runner::StoreLaunchParams(const LaunchParams& params) {
  m_hasLaunchParams = true;
  m_launchUrl = params.url;
  m_launchHost = params.host;
  m_cookieDomain = params.cookie_domain;
  m_token = params.token;
  m_authToken = params.auth_token;
  m_sid = params.sid;
  m_domain = params.domain;
}

LaunchParams my_runner::GetLaunchParams() const {
  // Positional, in the order LaunchParams declares its fields. All seven are strings, so a swapped
  // pair would still compile.
  return LaunchParams{m_launchUrl, m_launchHost, m_cookieDomain, m_token,
                      m_authToken, m_sid,        m_domain};
}

// Parsing and the origin check need no bridge state and run before the lock is taken. A rejected
// text leaves the previous launch in place; an accepted one replaces it, and the executor then
// writes the cookies before it loads the URL.
void my_runner::DealProtocolStr(const std::string& text) {
  std::optional<LaunchParams> params = ParseLaunchArgument(text);
  if (!params)
    return;
  // Any web page can start a custom-URL launch: only service pages load.
  if (!IsAllowedOrigin(params->url)) {
    std::string origin = OriginOf(params->url);
    LORVAN_LOG(kWarning,
               "custom-URL launch ignored: %s is not an allowed "
               "origin",
               origin.empty() ? "(none)" : origin.c_str());
    return;
  }
  base::AutoLock hold(m_Runner_lock);
  if (m_destroyed)
    return;
  StoreLaunchParams(*params);
  // The executor needs the browser before its task is posted, as RunRul later loads the URL into
  // it.
  m_executor->SetBrowser(m_browser);
  CefRefPtr<MyCefSetCookieCallback> executor = m_executor;
  // The task holds the executor, not the bridge. If the bridge is destroyed first, SetCookie finds
  // no instance and returns.
  CefPostTask(TID_UI, [executor] { executor->SetCookie(); });
}

void my_runner::showWindows(int mode) {
  Show(mode);
}

// ---- CEFAsyncCallback ----------------------------------------------------

CefRefPtr<CefBrowser> my_runner::LiveBrowser() const {
  // Answers a counted reference, so the browser object stays valid for the caller after the lock
  // is released.
  base::AutoLock hold(m_Runner_lock);
  if (m_destroyed)
    return nullptr;
  return m_browser;
}

void my_runner::RunCefSucceed() {
  VQEInterface* engine = nullptr;
  {
    base::AutoLock hold(m_Runner_lock);
    if (m_destroyed || !m_browser)
      return;
    engine = m_engine;
  }
  if (engine)
    engine->SetCefRunSucceed();
}

void my_runner::DispatchMessageSync(const char* name, const char* data) {
  // "OnRecvPipeMsg" is accepted and its data dropped; nothing else is read.
}

void my_runner::QuitApp() {
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  if (!browser)
    return;
  m_quitting = true;
  m_executor->SetBrowser(browser);
  CefRefPtr<MyCefSetCookieCallback> executor = m_executor;
  CefPostTask(TID_UI, [executor] { executor->Quit(); });
}

void my_runner::ToggleFullscreen(bool fullscreen, bool occupied) {
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  // While m_locked is set the window keeps its current state; a request made then is dropped, not
  // saved for later.
  if (!browser || m_locked)
    return;
  m_executor->SetBrowser(browser);
  CefRefPtr<MyCefSetCookieCallback> executor = m_executor;
  CefPostTask(TID_UI, [executor, browser, fullscreen] {
    executor->Fullscreen(fullscreen, browser);
  });
}

void my_runner::SetEnterClass(bool in_class) {
  m_inClass = in_class;
}

void my_runner::SetSmallClass(bool small_class) {
  CefRefPtr<CefBrowser> browser;
  {
    base::AutoLock hold(m_Runner_lock);
    browser = m_browser;
  }
  if (!browser)
    return;
  // Reached only with a browser; without one the earlier small-class value stays.
  m_executor->SetBrowser(browser);
  m_smallClass = small_class;
}

void my_runner::SetMinimize() {
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  if (!browser)
    return;
  m_executor->SetBrowser(browser);
  CefRefPtr<MyCefSetCookieCallback> executor = m_executor;
  CefPostTask(TID_UI, [executor, browser] { executor->Minimize(browser); });
}

void my_runner::PowerOff() {}

void my_runner::ModifyZoom(float delta) {
  CefRefPtr<CefBrowser> browser = LiveBrowser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host)
    return;
  // The limit is tested before the step, not after it: from 2.0 a delta of 0.5 gives 2.5, and
  // further enlarging is then refused while shrinking still works.
  double level = host->GetZoomLevel();
  // Strict limits: at exactly 2.0 one more step is applied.
  if ((delta > 0 && level > 2.0) || (delta < 0 && level < -2.0))
    return;
  auto apply = [host, delta] {
    // The level is read again when the step runs, so several queued steps add up instead of
    // overwriting one another.
    host->SetZoomLevel(host->GetZoomLevel() + delta);
  };
  if (CefCurrentlyOn(TID_UI))
    apply();
  else
    CefPostTask(TID_UI, apply);
}

void my_runner::Show(int mode) {
  CefRefPtr<CefBrowser> browser;
  {
    base::AutoLock hold(m_Runner_lock);
    browser = m_browser;
  }
  // The browser may be null here; the executor's Show drops such a request on the UI thread.
  CefRefPtr<MyCefSetCookieCallback> executor = m_executor;
  CefPostTask(TID_UI,
              [executor, mode, browser] { executor->Show(mode, browser); });
}

void my_runner::SetWindowStyle(bool has_title) {}
void my_runner::OpenFileDialog(const char* filters, bool multiple) {}
void my_runner::ChangeSkin(const char* skin) {}

void my_runner::GetNewCefVersion(char* buffer) {
  // FetchNewVersion works on a copy, and the fields are overwritten only when it reports success,
  // so a failed fetch keeps the previous configuration.
  UpdateConfig stored = update_config();
  if (!FetchNewVersion(m_commandLine, &stored, buffer))
    return;
  m_ver = stored.ver;
  m_zipurl = stored.zipurl;
  m_zipmd5 = stored.zipmd5;
  m_newver = stored.newver;
  m_newurl = stored.newurl;
  m_newmd5 = stored.newmd5;
}

void my_runner::GetNewCefVersionTea(char* buffer) {
  GetNewCefVersion(buffer);
}

void my_runner::StartUpdateCef() {
  // Uses what the last successful GetNewCefVersion stored, so that call has to come first for the
  // update to use its result.
  StartUpdateFromConfig(update_config());
}

bool my_runner::SetSecurityLock(bool lock, const char* password) {
  return true;
}

bool my_runner::IsLocked() {
  return m_locked;
}

void my_runner::ChangeWindowSize(int width, int height) {}
void my_runner::ShowDevTools() {}
void my_runner::NotifyWindowClose() {}
void my_runner::SetCrashUserId(const char* user_id) {}
void my_runner::NotifyChangeSpecialWindow(bool status) {}
void my_runner::NotifyEnterClass(bool entered, const char* class_name) {}
void my_runner::ChangeTitleColor(const char* color) {}

void my_runner::GoBack() {
  // No browser is passed: Back acts on the one last given to the executor through SetBrowser.
  CefRefPtr<MyCefSetCookieCallback> executor = m_executor;
  CefPostTask(TID_UI, [executor] { executor->Back(); });
}

bool my_runner::CheckWebsiteDNS(const char** website) {
  return true;
}

bool my_runner::CheckDNS(const char* host) {
  // A null host counts as unresolved and never reaches the resolver.
  if (!host)
    return false;
  return GetHostResolver()->Resolves(host, kDnsBound);
}

}  // namespace client
