// Internal: plug-ins inside the page. The registered plug-ins (Chromium's
// "register-pepper-plugins" list, which Chromium itself no longer uses) run
// in pepper_host processes, one per library, shared by all browsers; a page
// script finds their <embed>/<object> elements, asks for instances through a
// binding and talks to them over pepper_host's loopback WebSocket. UI thread
// unless noted.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_PLUGIN_ELEMENTS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_PLUGIN_ELEMENTS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/runtime/cef_app.h"

namespace lorvan::cef {

struct PluginRegistration {
  std::string path;                // absolute
  std::vector<std::string> types;  // lower case
};

// Entries split at ",", each "path[#...];type[;type...]". Relative paths are
// resolved against `base_dir`; an entry that does not name a regular file is
// left out with one log line.
std::vector<PluginRegistration> ParsePluginRegistrations(
    const std::string& value,
    const std::string& base_dir);

// At CefInitialize: the registrations and the pepper_host program. Main
// thread, before any browser.
void StartPlugins(std::vector<PluginRegistration> plugins,
                  const std::string& program);
// "register-pepper-plugins" and "ppapi-out-of-process": the layer's, not
// Chromium's.
bool IsPluginSwitch(const std::string& name);
// StartPlugins with the command line's registrations, relative paths against
// the working directory now; the program is the settings'
// browser_subprocess_path, else the bundle's Contents/Frameworks/pepper_host.
void StartPluginsFrom(const CefSettings& settings,
                      CefRefPtr<CefCommandLine> command_line);
// At CefShutdown: ends every pepper_host.
void StopPlugins();

extern const char kPluginBinding[];
// The page script, installed when plug-ins are registered.
std::string PluginPageScript();

void PluginBindingCalled(CefRefPtr<BrowserImpl> browser,
                         CefRefPtr<FrameImpl> frame,
                         int context_id,
                         const std::string& payload);
// Destroys the instances of a document (context_id), a frame (context_id 0)
// or a browser (frame null).
void DestroyPluginInstances(CefRefPtr<BrowserImpl> browser,
                            CefRefPtr<FrameImpl> frame,
                            int context_id);

// Tests: the pids of the running pepper_host processes. Any thread.
std::vector<pid_t> PluginProcessIdsForTesting();
// Tests: the pepper_host instance numbers of `browser`'s elements. UI thread.
std::vector<int> PluginInstancesForTesting(CefRefPtr<CefBrowser> browser);
// Tests: whether the pepper_host with `pid` still holds `instance`, asked
// with a mouse move the example plug-in takes. UI thread; waits for the
// answer, which comes after every command sent before.
bool PluginInstanceAliveForTesting(pid_t pid, int instance);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_PLUGIN_ELEMENTS_H_
