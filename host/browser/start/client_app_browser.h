// The application object of the browser process: the switches the host adds
// before the framework reads its command line, the plug-in registrations,
// the user agent and language, the command-line launch cookies once the
// browser context exists, and the framework's process hooks, passed on to
// the delegates.
#ifndef LORVAN_HOST_BROWSER_CLIENT_APP_BROWSER_H_
#define LORVAN_HOST_BROWSER_CLIENT_APP_BROWSER_H_

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/browser/start/client_app.h"
#include "platform/cef/runtime/cef_app.h"
#include "platform/cef/runtime/cef_command_line.h"
#include "platform/cef/runtime/cef_values.h"

namespace client {

// Holds work back while the command line's launch cookies are being written,
// so the class room's first navigation already carries them.
class LaunchCookieGate {
 public:
  static LaunchCookieGate& Get();

  void Hold();
  // Runs every held task through the poster it came with.
  void Release();
  // `task` at once (through `post`) when nothing is held, else on Release.
  void RunWhenOpen(std::function<void()> task,
                   std::function<void(std::function<void()>)> post);

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::vector<std::pair<std::function<void()>,
                        std::function<void(std::function<void()>)>>>
      waiting_;
};

class ClientAppBrowser : public ClientApp, public CefBrowserProcessHandler {
 public:
  class Delegate : public virtual CefBaseRefCounted {
   public:
    virtual void OnBeforeCommandLineProcessing(
        CefRefPtr<ClientAppBrowser> app,
        CefRefPtr<CefCommandLine> command_line) {}
    virtual void OnContextInitialized(CefRefPtr<ClientAppBrowser> app) {}
    virtual void OnBeforeChildProcessLaunch(
        CefRefPtr<ClientAppBrowser> app,
        CefRefPtr<CefCommandLine> command_line) {}
    virtual void OnRenderProcessThreadCreated(
        CefRefPtr<ClientAppBrowser> app,
        CefRefPtr<CefListValue> extra_info) {}
  };
  typedef std::set<CefRefPtr<Delegate>> DelegateSet;

  ClientAppBrowser();

  // The plug-in registrations, each "<relative path>;<MIME type>", joined
  // by ","; paths are relative to the folder that holds the bundle.
  static std::string PluginRegistrations(const std::string& bundle_folder_name);
  // The user agent for the system version major.minor.patch.
  static std::string UserAgent(long major, long minor, long patch);

  // IO thread: writes the login cookies of the command-line launch
  // parameters, then opens the LaunchCookieGate.
  void SetCookie();
  void OnComplete(bool success) {}

  // CefApp.
  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return this;
  }

  // CefBrowserProcessHandler.
  void OnContextInitialized() override;
  void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) override;
  void OnRenderProcessThreadCreated(
      CefRefPtr<CefListValue> extra_info) override;
  CefRefPtr<CefPrintHandler> GetPrintHandler() override {
    return print_handler_;
  }
  void OnScheduleMessagePumpWork(int64_t delay) override;

 private:
  static void CreateDelegates(DelegateSet& delegates);
  static CefRefPtr<CefPrintHandler> CreatePrintHandler();

  DelegateSet delegates_;
  CefRefPtr<CefPrintHandler> print_handler_;

  IMPLEMENT_REFCOUNTING(ClientAppBrowser);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_CLIENT_APP_BROWSER_H_
