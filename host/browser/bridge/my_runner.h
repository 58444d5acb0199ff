// The page bridge: the host's one link between the class-room page, the
// native engine and the class-room window. A process-wide singleton that
// creates the engine, answers the page's queries through the engine's
// CallFunc, runs engine events in the page as onCefCallback(...), and
// carries out the engine's host requests (it is the engine's
// CEFAsyncCallback).
//
// Locks: m_Runner_lock guards the page browser and frame, the launch fields
// and the running of page scripts; m_GetInstance_lock guards creation. Take
// m_Runner_lock first. CallFunc and SetParentWindow run without either, so
// events the engine sends while it works can take m_Runner_lock.
//
// Only frames of an allowed origin (allowed_origins.h) reach the engine;
// their queries are answered with a failure otherwise.
#ifndef LORVAN_HOST_BROWSER_MY_RUNNER_H_
#define LORVAN_HOST_BROWSER_MY_RUNNER_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/browser/bridge/launch_params.h"
#include "host/browser/bridge/my_cef_set_cookie_callback.h"
#include "host/browser/update/update_check.h"
#include "libvqe/vqe_interface.h"
#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_message_router.h"
#include "platform/cef/runtime/cef_command_line.h"
#include "platform/cef/runtime/cef_lock.h"
#include "platform/host_callback/cef_async_callback.h"

namespace client {

class my_runner : public CEFAsyncCallback {
 public:
  class Handler : public CefMessageRouterBrowserSide::Handler {
   public:
    // The page's query: the request text goes to the engine unchanged and
    // its answer back unchanged. Queries of other browsers, and any before
    // the page browser is bound or while there is no engine, are claimed
    // and never answered; a null engine answer declines the query.
    bool OnQuery(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int64_t query_id,
                 const CefString& request,
                 bool persistent,
                 CefRefPtr<Callback> callback) override;
  };

  // The engine's two exports; tests put a fake engine behind them.
  struct EngineFactory {
    std::function<VQEInterface*(CEFAsyncCallback*)> create;
    std::function<void(VQEInterface**)> destroy;
  };
  // Empty members restore CreateVQE/DestroyVQE.
  static void SetEngineFactoryForTesting(EngineFactory factory);

  // The singleton; with `create`, made when missing (also after an earlier
  // one was destroyed). Without `create`, or when it exists, no lock is
  // taken.
  static my_runner* GetInstance(bool create);
  // Ends the singleton and with it the engine. The caller holds
  // m_Runner_lock; it is released while the engine stops (engine threads
  // may be waiting for it to send events) and held again on return.
  static void SetDestory();

  // The page browser; the caller holds m_Runner_lock.
  void setBrowser(CefRefPtr<CefBrowser> browser);
  // The renderer of `browser` ended: when the stored frame was one of its
  // pages it is forgotten, so nothing waits on a page that is gone (a close
  // in class is decided without it) until a page answers again. The caller
  // holds m_Runner_lock.
  void ForgetPageOf(CefRefPtr<CefBrowser> browser);
  // Adds one Handler to `handlers`; the caller owns and deletes it.
  void CreateMessageHandlers(
      std::set<CefMessageRouterBrowserSide::Handler*>& handlers);
  // The start-up sequence hands over its command line (read by the update
  // operations and the context menu).
  void SetCommandLine(CefRefPtr<CefCommandLine> command_line);
  // Runs the "ForeClientReport" event: code 1 when the window stopped being
  // the key window (`resigned`), 0 when it became it. UI thread; takes
  // m_Runner_lock itself, so post it rather than call it under the lock.
  void ReportClientForeStatus(bool resigned);
  // A custom-URL launch (the URL less its scheme and "://"): stores the
  // launch parameters, writes their cookies and then loads the launch URL.
  // Only launch URLs on allowed origins are taken.
  void DealProtocolStr(const std::string& text);
  // Stores parsed launch parameters; the caller holds m_Runner_lock.
  void StoreLaunchParams(const LaunchParams& params);
  // The launch fields as parameters; the caller holds m_Runner_lock.
  LaunchParams GetLaunchParams() const;
  // Does what Show does; the window code calls it with mode 2 when it hands
  // over the first browser.
  void showWindows(int mode);

  static std::vector<std::string> SplitString(const std::string& text,
                                              const std::string& separator);

  // CEFAsyncCallback, in its order.
  void RunCefSucceed() override;
  // Any thread; takes m_Runner_lock. Dropped before the first answered query
  // and once the frame shows a page of another origin.
  void DispatchStatusEventAsync(const char* unused, const char* event) override;
  void DispatchMessageSync(const char* name, const char* data) override;
  void QuitApp() override;
  void ToggleFullscreen(bool fullscreen, bool occupied) override;
  void SetEnterClass(bool in_class) override;
  void SetSmallClass(bool small_class) override;
  void SetMinimize() override;
  void PowerOff() override;
  void ModifyZoom(float delta) override;
  void Show(int mode) override;
  void SetWindowStyle(bool has_title) override;
  void OpenFileDialog(const char* filters, bool multiple) override;
  void ChangeSkin(const char* skin) override;
  void GetNewCefVersion(char* buffer) override;
  void GetNewCefVersionTea(char* buffer) override;
  void StartUpdateCef() override;
  bool SetSecurityLock(bool lock, const char* password) override;
  bool IsLocked() override;
  void ChangeWindowSize(int width, int height) override;
  void ShowDevTools() override;
  void NotifyWindowClose() override;
  void SetCrashUserId(const char* user_id) override;
  void NotifyChangeSpecialWindow(bool status) override;
  void NotifyEnterClass(bool entered, const char* class_name) override;
  void ChangeTitleColor(const char* color) override;
  void GoBack() override;
  bool CheckWebsiteDNS(const char** website) override;
  // Whether the name resolves, looked up within kDnsBound.
  bool CheckDNS(const char* host) override;
  ~my_runner() override;

  static constexpr std::chrono::milliseconds kDnsBound{3000};

  // What the window, the client handler and the cookie work read of the
  // bridge. Under m_Runner_lock: destroyed(), browser(), frame() and the
  // launch fields; the rest on the UI thread.
  bool destroyed() const { return m_destroyed; }
  // The page browser: the first browser created while the bridge exists.
  CefRefPtr<CefBrowser> browser() const { return m_browser; }
  // The frame of the last answered query; page scripts run in it.
  CefRefPtr<CefFrame> frame() const { return m_frame; }
  bool HasLaunchParams() const { return m_hasLaunchParams; }
  CefRefPtr<CefCommandLine> command_line() const { return m_commandLine; }
  bool in_class() const { return m_inClass; }
  bool small_class() const { return m_smallClass; }
  // A quit request was accepted.
  bool quitting() const { return m_quitting; }
  // The update configuration the last GetNewCefVersion stored.
  UpdateConfig update_config() const;
  CefRefPtr<MyCefSetCookieCallback> executor() const { return m_executor; }

  // Guards the page browser and frame, the launch fields and the running of
  // page scripts (see the top of this file).
  static base::Lock m_Runner_lock;

 private:
  my_runner();
  // Runs `script` in m_frame when it still shows an allowed page; the
  // caller holds m_Runner_lock.
  void RunScriptLocked(const std::string& script);
  // The page browser, null once destruction began; takes m_Runner_lock.
  CefRefPtr<CefBrowser> LiveBrowser() const;

  // The update configuration's six values (update operations only).
  std::string m_ver, m_zipurl, m_zipmd5, m_newver, m_newurl, m_newmd5;
  CefRefPtr<CefCommandLine> m_commandLine;
  // Set when destruction begins; read and written under m_Runner_lock.
  bool m_destroyed = false;
  // Launch fields, under m_Runner_lock.
  bool m_hasLaunchParams = false;
  std::string m_launchUrl, m_launchHost, m_cookieDomain, m_token, m_authToken,
      m_sid, m_domain;
  // Under m_Runner_lock.
  CefRefPtr<CefBrowser> m_browser;
  CefRefPtr<CefFrame> m_frame;
  // UI thread only.
  bool m_parentWindowSet = false;
  bool m_quitting = false;
  bool m_inClass = false;
  bool m_smallClass = false;
  bool m_locked = false;
  VQEInterface* m_engine = nullptr;
  CefRefPtr<MyCefSetCookieCallback> m_executor;

  static std::atomic<my_runner*> m_pInstance;
  static base::Lock m_GetInstance_lock;

  my_runner(const my_runner&) = delete;
  my_runner& operator=(const my_runner&) = delete;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_MY_RUNNER_H_
