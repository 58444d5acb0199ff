// The framework application base of the browser process, the process-type
// rule and the bundle the program runs from.
#ifndef LORVAN_HOST_BROWSER_CLIENT_APP_H_
#define LORVAN_HOST_BROWSER_CLIENT_APP_H_

#include <string>
#include <vector>

#include "platform/cef/runtime/cef_app.h"
#include "platform/cef/runtime/cef_command_line.h"

namespace client {

class ClientApp : public CefApp {
 public:
  enum ProcessType {
    BrowserProcess = 0,
    RendererProcess = 1,
    OtherProcess = 3,
  };

  ClientApp();

  // No "type" switch: the browser; "renderer": a renderer; else other.
  static ProcessType GetProcessType(CefRefPtr<CefCommandLine> command_line);

  // Registers no custom schemes.
  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override;

 protected:
  // Scheme names whose cookies may be kept; nothing fills it.
  std::vector<CefString> cookieable_schemes_;
};

// The bundle (".../Lorvan.app") the running program lies in: three levels
// above the program (Lorvan.app/Contents/MacOS/Lorvan). Empty when the
// program's path cannot be read.
std::string GetMainBundlePath();
// Makes GetMainBundlePath answer `path`; empty restores the real answer.
void SetMainBundlePathForTesting(const std::string& path);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_CLIENT_APP_H_
