// Internal: the places where the parts built on top of browsers and frames
// (message router, dialogs, popups, downloads, resource interception) learn
// of DevTools events. All on UI.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_PAGE_HOOKS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_PAGE_HOOKS_H_

#include <string>

#include "platform/cef/browser/browser_process.h"

namespace lorvan::cef {

struct PageHooks {
  static void OnProcessStarted();
  static void OnProcessEnding();
  static void OnBrowserAttached(CefRefPtr<BrowserImpl> browser);
  static void OnBinding(CefRefPtr<BrowserImpl> browser,
                        CefRefPtr<FrameImpl> frame,
                        int context_id,
                        const std::string& name,
                        const std::string& payload);
  static void OnContextGone(CefRefPtr<BrowserImpl> browser,
                            CefRefPtr<FrameImpl> frame,
                            int context_id);
  static void OnFrameNavigating(CefRefPtr<BrowserImpl> browser,
                                CefRefPtr<FrameImpl> frame);
  static void OnFrameGone(CefRefPtr<BrowserImpl> browser,
                          CefRefPtr<FrameImpl> frame);
  static void OnRendererGone(CefRefPtr<BrowserImpl> browser);
  static void OnBrowserClosed(CefRefPtr<BrowserImpl> browser);
  static void OnDialog(CefRefPtr<BrowserImpl> browser,
                       const Json& params,
                       const std::string& session);
  static void OnRequestPaused(CefRefPtr<BrowserImpl> browser,
                              const Json& params,
                              const std::string& session);
  static void OnAuthRequired(CefRefPtr<BrowserImpl> browser,
                             const Json& params,
                             const std::string& session);
  static void OnDownloadEvent(CefRefPtr<BrowserImpl> browser,
                              const std::string& method,
                              const Json& params);
};

// Router side of the hooks (message_router.cc).
void RouterDeliver(CefRefPtr<BrowserImpl> browser,
                   CefRefPtr<FrameImpl> frame,
                   int context_id,
                   const std::string& binding,
                   const std::string& payload);
// Cancels pending queries of the frame (or, with frame null, the browser).
void RouterCancel(CefRefPtr<CefBrowser> browser,
                  CefRefPtr<CefFrame> frame,
                  int context_id = 0);

// A page script asked for before the browser process exists.
void AddEarlyDocumentScript(const std::string& source,
                            const std::string& binding);

// Sets Chromium's downloads up to land in a folder of the profile.
void StartDownloads(const std::string& profile_dir);

// Asks the client's menu handler whether pages get a context menu.
void DecideContextMenu(CefRefPtr<BrowserImpl> browser);

// The page script that zooms a document by |factor|.
std::string ZoomScript(double factor);
// The program CefScopedLibraryLoader found.
std::string LoadedChromiumProgram();

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_PAGE_HOOKS_H_
