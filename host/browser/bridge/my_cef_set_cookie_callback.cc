/*
 * Carries out the bridge's browser and window requests on the CEF UI thread and takes a launch
 * from its cookies to its page. A task called on another thread posts itself and returns.
 * SetCookie hands the launch cookies to the store, CountCompletion counts their outcomes, and the
 * last one posts RunRul, which loads the launch URL. mutex_ guards the browser and the counters;
 * where both locks are needed, my_runner::m_Runner_lock is taken first.
 */
#include "host/browser/bridge/my_cef_set_cookie_callback.h"

#include "host/browser/bridge/allowed_origins.h"
#include "host/browser/bridge/launch_params.h"
#include "host/browser/bridge/my_runner.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

namespace {

std::mutex& FinderMutex() {
  static std::mutex mutex;
  return mutex;
}

RootWindowFinder& Finder() {
  static RootWindowFinder finder;
  return finder;
}

// Runs `task` now on the UI thread; elsewhere posts it there. True when it
// ran now.
template <class Task>
bool OnUi(Task task) {
  // On the UI thread `task` is dropped unrun: true tells the caller to carry on with its own body,
  // false that the posted task will do the work.
  if (CefCurrentlyOn(TID_UI))
    return true;
  CefPostTask(TID_UI, std::move(task));
  return false;
}

}  // namespace

void SetRootWindowFinder(RootWindowFinder finder) {
  std::lock_guard<std::mutex> hold(FinderMutex());
  Finder() = std::move(finder);
}

CefRefPtr<ClassRoomWindow> GetRootWindowForBrowser(int browser_id) {
  // The finder is copied and then called with the mutex released, so it may itself call
  // SetRootWindowFinder without deadlocking.
  RootWindowFinder finder;
  {
    std::lock_guard<std::mutex> hold(FinderMutex());
    finder = Finder();
  }
  return finder ? finder(browser_id) : nullptr;
}

MyCefSetCookieCallback::MyCefSetCookieCallback() = default;

void MyCefSetCookieCallback::SetBrowser(CefRefPtr<CefBrowser> browser) {
  std::lock_guard<std::mutex> hold(mutex_);
  m_browser = browser;
}

CefRefPtr<CefBrowser> MyCefSetCookieCallback::GetBrowser() {
  std::lock_guard<std::mutex> hold(mutex_);
  return m_browser;
}

void MyCefSetCookieCallback::Quit() {
  // The reference captured by the task keeps the executor alive until the task has run, even if
  // the bridge drops its own.
  CefRefPtr<MyCefSetCookieCallback> self(this);
  if (!OnUi([self] { self->Quit(); }))
    return;
  CefRefPtr<CefBrowser> browser = GetBrowser();
  // true forces the close, so the page's unload handler cannot hold it up.
  if (browser && browser->GetHost())
    browser->GetHost()->CloseBrowser(true);
}

void MyCefSetCookieCallback::Back() {
  CefRefPtr<MyCefSetCookieCallback> self(this);
  if (!OnUi([self] { self->Back(); }))
    return;
  if (CefRefPtr<CefBrowser> browser = GetBrowser())
    browser->GoBack();
}

void MyCefSetCookieCallback::Minimize(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<MyCefSetCookieCallback> self(this);
  // OnUi comes first in the condition, so a call from another thread is posted even with a null
  // browser and is dropped on the UI thread.
  if (!OnUi([self, browser] { self->Minimize(browser); }) || !browser)
    return;
  if (CefRefPtr<ClassRoomWindow> window =
          GetRootWindowForBrowser(browser->GetIdentifier()))
    CefPostTask(TID_UI, [window] { window->SetMinimize(); });
}

void MyCefSetCookieCallback::Show(int mode, CefRefPtr<CefBrowser> browser) {
  CefRefPtr<MyCefSetCookieCallback> self(this);
  if (!OnUi([self, mode, browser] { self->Show(mode, browser); }) || !browser)
    return;
  if (CefRefPtr<ClassRoomWindow> window =
          GetRootWindowForBrowser(browser->GetIdentifier()))
    CefPostTask(TID_UI, [window, mode] { window->Show(mode); });
}

void MyCefSetCookieCallback::Fullscreen(bool fullscreen,
                                        CefRefPtr<CefBrowser> browser) {
  CefRefPtr<MyCefSetCookieCallback> self(this);
  if (!OnUi([self, fullscreen, browser] {
        self->Fullscreen(fullscreen, browser);
      }) ||
      !browser)
    return;
  if (CefRefPtr<ClassRoomWindow> window =
          GetRootWindowForBrowser(browser->GetIdentifier()))
    CefPostTask(TID_UI,
                [window, fullscreen] { window->ToggleFullscreen(fullscreen); });
}

void MyCefSetCookieCallback::SetCookie() {
  CefRefPtr<MyCefSetCookieCallback> self(this);
  if (!OnUi([self] { self->SetCookie(); }))
    return;
  LaunchCookieStore* store = GetLaunchCookieStore();
  bool none = false;
  {
    // Held for the whole run so the launch fields cannot change meanwhile.
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(false);
    if (!runner || runner->destroyed())
      return;
    std::vector<LaunchCookie> cookies =
        LaunchCookies(runner->GetLaunchParams(), LaunchSource::kCustomUrl);
    int launch;
    {
      // The counters must be ready before the first cookie is handed over, since a completion may
      // arrive before the loop ends. The new launch number makes completions of earlier launches
      // stale.
      std::lock_guard<std::mutex> count(mutex_);
      launch = ++m_launch;
      m_completed = 0;
      m_expected = static_cast<int>(cookies.size());
    }
    none = cookies.empty();
    for (const LaunchCookie& cookie : cookies) {
      // A refused cookie completes too: the launch URL waits for all.
      if (!store->SetCookie(
              cookie, [self, launch](bool) { self->CountCompletion(launch); }))
        CountCompletion(launch);
      store->FlushStore();
    }
  }
  if (none)
    CefPostTask(TID_UI, [self] { self->RunRul(); });
}

// Carries no launch number, so it counts for the launch current at this moment. The lock is
// released first because CountCompletion takes it again.
void MyCefSetCookieCallback::OnComplete(bool success) {
  int launch;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    launch = m_launch;
  }
  CountCompletion(launch);
}

void MyCefSetCookieCallback::CountCompletion(int launch) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // With two cookies for launch 1, the second completion makes 2 of 2, moves m_launch to 2 and
    // posts RunRul; a third for launch 1 stops here.
    if (launch != m_launch)
      return;
    if (++m_completed != m_expected)
      return;
    m_completed = 0;
    // Later completions of this launch no longer count.
    ++m_launch;
  }
  CefRefPtr<MyCefSetCookieCallback> self(this);
  CefPostTask(TID_UI, [self] { self->RunRul(); });
}

void MyCefSetCookieCallback::RunRul() {
  CefRefPtr<MyCefSetCookieCallback> self(this);
  if (!OnUi([self] { self->RunRul(); }))
    return;
  // Read afresh, so if another launch has been stored since the cookies were written, its URL is
  // the one loaded.
  std::string url;
  {
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(false);
    if (!runner || runner->destroyed())
      return;
    url = runner->GetLaunchParams().url;
  }
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser || url.empty() || !IsAllowedOrigin(url))
    return;
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->LoadURL(url);
}

// Falls back to 0 once the last completion is counted, while expected() keeps its value until the
// next launch.
int MyCefSetCookieCallback::completed() {
  std::lock_guard<std::mutex> hold(mutex_);
  return m_completed;
}

int MyCefSetCookieCallback::expected() {
  std::lock_guard<std::mutex> hold(mutex_);
  return m_expected;
}

}  // namespace client
