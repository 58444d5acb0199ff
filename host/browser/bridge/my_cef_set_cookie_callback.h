// The page bridge's UI-thread executor: window, quit and back requests of
// the engine, and the cookie writing and launch-URL load of a custom-URL
// launch. Every request is posted to the UI thread, also from the UI
// thread, so the engine's call returns before the window changes.
#ifndef LORVAN_HOST_BROWSER_MY_CEF_SET_COOKIE_CALLBACK_H_
#define LORVAN_HOST_BROWSER_MY_CEF_SET_COOKIE_CALLBACK_H_

#include <functional>
#include <mutex>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_cookie.h"
#include "platform/cef/runtime/cef_ref_counted.h"

namespace client {

// What the bridge asks of a browser's class-room window. The root window
// implements it (or is adapted to it); tests fake it.
class ClassRoomWindow : public virtual CefBaseRefCounted {
 public:
  // `mode` is a RootWindow::ShowMode: 0 normal, 1 minimised, 2 maximised,
  // 3 without activation.
  virtual void Show(int mode) = 0;
  virtual void ToggleFullscreen(bool fullscreen) = 0;
  virtual void SetMinimize() = 0;
};

// Answers the class-room window of a browser identifier, as
// RootWindow::GetForBrowser does, or null. Called on the UI thread.
using RootWindowFinder =
    std::function<CefRefPtr<ClassRoomWindow>(int browser_id)>;
// Installs the finder (the root window code does at start-up; null: no
// window is ever found).
void SetRootWindowFinder(RootWindowFinder finder);
CefRefPtr<ClassRoomWindow> GetRootWindowForBrowser(int browser_id);

class MyCefSetCookieCallback : public CefSetCookieCallback {
 public:
  MyCefSetCookieCallback();

  // The browser the executor acts on; any thread.
  void SetBrowser(CefRefPtr<CefBrowser> browser);
  CefRefPtr<CefBrowser> GetBrowser();

  // Tasks; each runs on the UI thread (posted when called elsewhere).
  void Quit();
  void Back();
  void Minimize(CefRefPtr<CefBrowser> browser);
  void Show(int mode, CefRefPtr<CefBrowser> browser);
  void Fullscreen(bool fullscreen, CefRefPtr<CefBrowser> browser);

  // Writes the bridge's launch cookies (the launch fields are read under the
  // bridge's lock) and, once every cookie of this launch has completed,
  // posts RunRul.
  void SetCookie();
  // A cookie of the current launch completed (success or not); any thread.
  void OnComplete(bool success) override;
  // Loads the bridge's launch URL into the executor's browser.
  void RunRul();

  // Cookie completions counted and expected for the current launch.
  int completed();
  int expected();

 private:
  void CountCompletion(int launch);

  std::mutex mutex_;
  CefRefPtr<CefBrowser> m_browser;
  int m_completed = 0;
  int m_expected = 0;
  // Numbers the launches, so a late completion of an earlier launch is not
  // counted for the current one.
  int m_launch = 0;

  IMPLEMENT_REFCOUNTING(MyCefSetCookieCallback);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_MY_CEF_SET_COOKIE_CALLBACK_H_
