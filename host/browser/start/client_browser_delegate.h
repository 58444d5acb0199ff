// The browser-process delegate the application object hands its framework
// hooks to.
#ifndef LORVAN_HOST_BROWSER_CLIENT_BROWSER_DELEGATE_H_
#define LORVAN_HOST_BROWSER_CLIENT_BROWSER_DELEGATE_H_

#include "host/browser/start/client_app_browser.h"

namespace client {
namespace browser {

// Inserts one ClientBrowserDelegate.
void CreateDelegates(ClientAppBrowser::DelegateSet& delegates);

class ClientBrowserDelegate : public ClientAppBrowser::Delegate {
 public:
  ClientBrowserDelegate() = default;

  // "touch-events=enabled" when the main context has touch events on.
  void OnBeforeCommandLineProcessing(
      CefRefPtr<ClientAppBrowser> app,
      CefRefPtr<CefCommandLine> command_line) override;
  // Crash keys and certificate-revocation files are Chromium's own here:
  // a "crl-sets-path" given on the command line is only logged.
  void OnContextInitialized(CefRefPtr<ClientAppBrowser> app) override;

 private:
  IMPLEMENT_REFCOUNTING(ClientBrowserDelegate);
};

}  // namespace browser
}  // namespace client

#endif  // LORVAN_HOST_BROWSER_CLIENT_BROWSER_DELEGATE_H_
