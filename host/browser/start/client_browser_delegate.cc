#include "host/browser/start/client_browser_delegate.h"

#include "base/log.h"
#include "host/shared/main_context.h"

namespace client {
namespace browser {

void CreateDelegates(ClientAppBrowser::DelegateSet& delegates) {
  delegates.insert(new ClientBrowserDelegate);
}

void ClientBrowserDelegate::OnBeforeCommandLineProcessing(
    CefRefPtr<ClientAppBrowser> app,
    CefRefPtr<CefCommandLine> command_line) {
  MainContext* context = MainContext::Get();
  if (context && context->TouchEventsEnabled())
    command_line->AppendSwitchWithValue("touch-events", "enabled");
}

void ClientBrowserDelegate::OnContextInitialized(
    CefRefPtr<ClientAppBrowser> app) {
  // Chromium keeps its own crash reporting and revocation lists; neither
  // can be set from outside over its DevTools pipe.
  std::string crl_sets =
      CefCommandLine::GetGlobalCommandLine()->GetSwitchValue("crl-sets-path");
  if (!crl_sets.empty()) {
    LORVAN_LOG(kInfo, "crl-sets-path %s not loaded: Chromium keeps its own",
               crl_sets.c_str());
  }
}

}  // namespace browser
}  // namespace client
