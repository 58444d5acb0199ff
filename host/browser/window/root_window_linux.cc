/*
 * Joins one native window to one browser window and keeps their lifetimes in step. Init makes the
 * browser window, then the native one on the main thread; a popup gets its native window when its
 * browser is reported. Focus, minimising and controls pass from window to browser; address, title,
 * size and loading state come back. A close asks OnWindowShouldClose, which may hold the window
 * open for a class or for the browser. window_destroyed_ and browser_destroyed_ track the two
 * halves, and the delegate is told once both are set.
 */
#include "host/browser/window/root_window_linux.h"

#include <cctype>
#include <chrono>
#include <cstdio>

#include "base/log.h"
#include "base/settings.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/window/browser_window_std.h"
#include "host/browser/window/main_message_loop_gtk.h"
#include "host/browser/window/windowless_window.h"
#include "platform/cef/browser/chromium_window.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

namespace {

constexpr char kDisplayName[] = "Lorvan";
constexpr char kVersion[] = "8.8.9";
constexpr char kBuildSuffix[] = ".1019.2";

// How long a page in class has to answer at all after a close: a page
// busy for a few seconds is still a page that ends its class.
constexpr std::chrono::milliseconds kPageAnswerBound(5000);

constexpr char kShutdownScript[] =
    "onCefCallback({\"funcName\":\"Shutdown\",\"params\":{\"code\":0}}\n)";

// No loop counts as being on the main thread, so callers go ahead directly and do not post to a
// null loop.
bool OnMainThread() {
  MainMessageLoop* loop = MainMessageLoop::Get();
  return !loop || loop->RunsTasksOnCurrentThread();
}

}  // namespace

RootWindowLinux::RootWindowLinux() = default;

RootWindowLinux::~RootWindowLinux() = default;

std::string RootWindowLinux::WindowTitle() {
  char buffer[1024];
  // The suffix brings its own dot, so the title reads "Lorvan 8.8.9.1019.2".
  std::snprintf(buffer, sizeof(buffer), "%s %s%s", kDisplayName, kVersion,
                kBuildSuffix);
  return buffer;
}

// OnWindowShouldClose compares this with the page's whole address, so the order and spelling of
// the parameters matter.
std::string RootWindowLinux::RoomAccessAddress() {
  return "http://" + lorvan::settings::Get("web_host") +
         "/web/room_elevator/access?t=" +
         lorvan::settings::Get("room_access_token") + "&log=info";
}

void RootWindowLinux::Init(RootWindow::Delegate* delegate,
                           const RootWindowConfig& config,
                           const CefBrowserSettings& settings) {
  delegate_ = delegate;
  with_controls_ = config.with_controls;
  with_osr_ = config.with_osr;
  with_extension_ = config.with_extension;
  start_rect_ = config.bounds;
  // Comes before the native window, because CreateRootWindow asks browser_window_ to fill the
  // content view.
  CreateBrowserWindow(config.url);
  initialized_ = true;
  if (!browser_window_) {
    // Nothing to show: the window counts as gone once it is registered.
    window_destroyed_ = browser_destroyed_ = true;
    // Posting lets the caller finish registering this window first; the reference keeps it alive
    // until the task has run.
    CefRefPtr<RootWindowLinux> self(this);
    if (MainMessageLoop* loop = MainMessageLoop::Get()) {
      loop->PostClosure([self] {
        if (self->delegate_)
          self->delegate_->OnRootWindowDestroyed(self.get());
      });
    }
    return;
  }
  if (OnMainThread()) {
    CreateRootWindow(settings, config.start_hidden);
    return;
  }
  // The task may run after the caller has returned, so it holds a reference to the window and
  // copies of the settings and the flag, not |config| itself.
  CefRefPtr<RootWindowLinux> self(this);
  bool start_hidden = config.start_hidden;
  MainMessageLoop::Get()->PostClosure([self, settings, start_hidden] {
    self->CreateRootWindow(settings, start_hidden);
  });
}

void RootWindowLinux::InitAsPopup(RootWindow::Delegate* delegate,
                                  bool with_controls,
                                  bool with_osr,
                                  const CefPopupFeatures& popup_features,
                                  CefWindowInfo& window_info,
                                  CefRefPtr<CefClient>& client,
                                  CefBrowserSettings& settings) {
  delegate_ = delegate;
  with_controls_ = with_controls;
  with_osr_ = with_osr;
  is_popup_ = true;
  // Only features marked as set are taken. If the width or height is still 0 afterwards, the
  // rectangle counts as empty and both default dimensions apply.
  if (popup_features.xSet)
    start_rect_.x = popup_features.x;
  if (popup_features.ySet)
    start_rect_.y = popup_features.y;
  if (popup_features.widthSet)
    start_rect_.width = popup_features.width;
  if (popup_features.heightSet)
    start_rect_.height = popup_features.height;
  CreateBrowserWindow(std::string());
  initialized_ = true;
  if (browser_window_)
    browser_window_->GetPopupConfig(0, window_info, client, settings);
}

// Can leave browser_window_ null, but only on the off-screen path: when GTK does not initialise or
// no windowless window can be made. Code that uses the pointer has to check it.
void RootWindowLinux::CreateBrowserWindow(const std::string& startup_url) {
  browser_window_.reset();
  if (with_osr_) {
    if (!MainMessageLoopGtk::InitializeGtk()) {
      std::fprintf(stderr,
                   "Lorvan: off-screen rendering (--off-screen-rendering-"
                   "enabled) needs a display\n");
      LORVAN_LOG(kError, "off-screen rendering needs a display");
      return;
    }
    browser_window_ = MakeWindowlessWindow(this, startup_url);
    if (!browser_window_)
      LORVAN_LOG(kError, "no windowless window can be made in this program");
    return;
  }
  auto window = std::make_unique<BrowserWindowStd>(this, startup_url);
  // Chromium's window is an app window, the page alone; the controls bar is
  // the client's. In Chromium's own window its toolbar stands for it.
  window->set_with_controls(with_controls_ && !ClientWindowsEnabled());
  browser_window_ = std::move(window);
}

// Turns a page size into a window size: a page 600 high gets a frame of 600 plus kControlsHeight
// with controls, and 600 without. The origin is passed through.
CefRect RootWindowLinux::FrameForContent(int x,
                                         int y,
                                         int width,
                                         int height) const {
  return CefRect(x, y, width, height + (with_controls_ ? kControlsHeight : 0));
}

void RootWindowLinux::CreateRootWindow(const CefBrowserSettings& settings,
                                       bool start_hidden) {
  const int width = start_rect_.IsEmpty() ? kDefaultWidth : start_rect_.width;
  const int height =
      start_rect_.IsEmpty() ? kDefaultHeight : start_rect_.height;

  // A windowless browser's view lives in a GTK top-level.
  if (with_osr_ && browser_window_)
    window_ = CreateNativeWindowForOsr();
  if (!window_)
    window_ = CreateNativeWindow();
  // Set before the window is first shown, so that becoming key is already reported here.
  window_->SetObserver(this);
  if (with_controls_)
    window_->AddControls();
  window_->SetTitle(WindowTitle());
  window_->SetFrame(
      FrameForContent(start_rect_.x, start_rect_.y, width, height));
  controls_ = Controls();

  if (is_popup_) {
    // A popup's browser is made by Chromium, so it is placed in the content view and not created.
    // When OnBrowserCreated led here, that browser can be attached at once.
    if (browser_window_)
      browser_window_->ShowPopup(window_->GetContentView(), 0, 0, width,
                                 height);
    if (browser_window_ && browser_window_->GetBrowser())
      window_->AttachBrowser(browser_window_->GetBrowser());
  } else if (browser_window_) {
    CefRefPtr<CefRequestContext> context =
        delegate_ ? delegate_->GetRequestContext(this) : nullptr;
    // The page rectangle starts at 0,0 and leaves out the controls bar, which only the frame
    // includes.
    browser_window_->CreateBrowser(window_->GetContentView(),
                                   CefRect(0, 0, width, height), settings,
                                   nullptr, context);
  }

  if (!start_hidden) {
    Show(ShowNormal);
    SetBounds(start_rect_.x, start_rect_.y, width, height);
  }
}

void RootWindowLinux::Show(int mode) {
  if (!window_)
    return;
  const bool visible = window_->IsVisible();
  const bool minimized = window_->IsMinimized();
  const bool zoomed = window_->IsZoomed();
  // Already in the wanted state. A zoomed window that is visible therefore stays zoomed when asked
  // for ShowNormal.
  if ((mode == ShowMinimized && minimized) || (mode == ShowNormal && visible) ||
      (mode == ShowMaximized && zoomed))
    return;
  // Leaves the old state before entering the new one. Zoom() switches back and forth, so on a
  // zoomed window it restores the normal size: zoomed to minimised runs Zoom() and then
  // Miniaturize().
  if (minimized)
    window_->Deminiaturize();
  else if (zoomed)
    window_->Zoom();
  // Asked afresh, since the steps above may have brought the window up.
  if (!window_->IsVisible())
    window_->MakeKeyAndOrderFront();
  if (mode == ShowMinimized)
    window_->Miniaturize();
  else if (mode == ShowMaximized)
    window_->Zoom();
}

void RootWindowLinux::ToggleFullscreen(bool fullscreen) {
  if (!window_)
    return;
  // The native call only flips the state; without this test a repeated request would undo itself.
  if (window_->IsFullscreen() != fullscreen)
    window_->ToggleFullScreen();
}

void RootWindowLinux::SetMinimize() {
  if (!window_ || window_->IsMinimized())
    return;
  // Undoes the zoom first, so the window is minimised from its normal size.
  if (window_->IsZoomed())
    window_->Zoom();
  if (!window_->IsVisible())
    window_->MakeKeyAndOrderFront();
  window_->Miniaturize();
}

void RootWindowLinux::NotifyWindowChange(bool compact) {
  if (compact && !compact_mode_) {
    // Recorded even without a native window, so the matching call back is still recognised as a
    // change.
    compact_mode_ = true;
    if (!window_)
      return;
    // Full screen has to end before the small frame is set.
    if (window_->IsFullscreen())
      window_->ToggleFullScreen();
    const int height =
        with_controls_ ? kCompactHeightWithControls : kCompactHeight;
    window_->SetFrame(CefRect(0, 0, kCompactWidth, height));
    window_->Center();
    window_->SetTransparentTitleBar(false);
    window_->SetTitleVisible(false);
    // With controls the compact window can still be minimised and zoomed, and its size is not
    // fixed; without them both are locked.
    window_->SetMiniaturizeAndZoomEnabled(with_controls_);
    if (!with_controls_)
      window_->SetFixedSize(CefSize(kCompactWidth, kCompactHeight));
  } else if (!compact && compact_mode_) {
    compact_mode_ = false;
    if (!window_)
      return;
    // An empty size lifts the fixed one, which would otherwise stand in the way of the zoom below.
    window_->SetFixedSize(CefSize());
    window_->SetTransparentTitleBar(true);
    window_->SetTitleVisible(true);
    window_->SetMiniaturizeAndZoomEnabled(true);
    // Zoom() toggles, so calling it on a zoomed window would shrink it.
    if (!window_->IsZoomed()) {
      if (window_->IsMinimized())
        window_->Deminiaturize();
      if (!window_->IsVisible())
        window_->MakeKeyAndOrderFront();
      window_->Zoom();
    }
  }
}

void RootWindowLinux::Hide() {
  if (!window_)
    return;
  // Restored first, so that the hidden window is not left minimised as well.
  if (window_->IsMinimized())
    window_->Deminiaturize();
  window_->OrderOut();
}

void RootWindowLinux::SetBounds(int x, int y, size_t width, size_t height) {
  if (!window_)
    return;
  window_->SetFrame(
      FrameForContent(x, y, static_cast<int>(width), static_cast<int>(height)));
  // The requested origin has no lasting effect: the window is centred.
  window_->Center();
}

void RootWindowLinux::Close(bool force) {
  if (!window_)
    return;
  // Cleanup may report the end to the delegate, which can let go of its reference; this one keeps
  // the object alive until the method returns.
  CefRefPtr<RootWindow> self(this);
  force_close_ = force;
  // Cleared before the question and set by OnWindowShouldClose, so it tells whether this very
  // attempt was let through.
  close_honoured_ = false;
  window_->PerformClose();
  if (close_honoured_)
    Cleanup();
  window_destroyed_ = true;
}

void RootWindowLinux::Cleanup() {
  // The window object is gone only after its own call has returned.
  if (window_)
    window_->SetObserver(nullptr);
  window_.reset();
  window_destroyed_ = true;
  // With the browser still closing nothing is reported here; OnBrowserWindowDestroyed does it
  // later.
  if (browser_destroyed_ && delegate_)
    delegate_->OnRootWindowDestroyed(this);
}

void RootWindowLinux::SetDeviceScaleFactor(float device_scale_factor) {
  if (browser_window_ && with_osr_)
    browser_window_->SetDeviceScaleFactor(device_scale_factor);
}

float RootWindowLinux::GetDeviceScaleFactor() const {
  if (browser_window_ && with_osr_)
    return browser_window_->GetDeviceScaleFactor();
  return 0.0f;
}

CefRefPtr<CefBrowser> RootWindowLinux::GetBrowser() const {
  return browser_window_ ? browser_window_->GetBrowser() : nullptr;
}

CefWindowHandle RootWindowLinux::GetWindowHandle() const {
  // The handle is the browser window's, but it is given out only while the native window exists
  // too.
  return window_ && browser_window_ ? browser_window_->GetWindowHandle() : 0;
}

// ---- BrowserWindow::Delegate -----------------------------------------------

void RootWindowLinux::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  // A popup has had no native window so far: InitAsPopup only prepared the browser's settings.
  if (is_popup_ && !window_)
    CreateRootWindow(CefBrowserSettings(), false);
  // Closed while its browser was on the way (a quit or a signal early in
  // start-up): the browser goes too, or nothing would ever end the loop.
  if (window_destroyed_ && !window_) {
    // Forced, as no window is left to show anything; the delegate is not told of this browser.
    if (browser->GetHost())
      browser->GetHost()->CloseBrowser(true);
    return;
  }
  if (window_)
    window_->AttachBrowser(browser);
  if (delegate_)
    delegate_->OnBrowserCreated(this, browser);
}

void RootWindowLinux::OnBrowserWindowDestroyed() {
  // Both Close and the delegate call below may drop the last other reference.
  CefRefPtr<RootWindow> self(this);
  // Called from the browser window itself, which touches nothing after.
  browser_window_.reset();
  if (window_)
    window_->AttachBrowser(nullptr);
  if (!window_destroyed_) {
    if (window_)
      Close(true);
    else
      window_destroyed_ = true;
  }
  // Set only after Close(true): Cleanup still sees false there and stays silent, so the delegate
  // is told once, below.
  browser_destroyed_ = true;
  if (window_destroyed_ && delegate_)
    delegate_->OnRootWindowDestroyed(this);
}

void RootWindowLinux::OnSetAddress(const std::string& url) {
  // Kept for windows without controls too, because the close decision depends on it.
  address_ = url;
  if (!with_controls_)
    return;
  controls_.url_text = url;
  if (window_)
    window_->UpdateControls(controls_);
}

void RootWindowLinux::OnSetTitle(const std::string& title) {
  if (window_)
    window_->SetTitle(title);
}

void RootWindowLinux::OnAutoResize(const CefSize& new_size) {
  if (!window_)
    return;
  // The position is kept; |new_size| is the page's, so the controls bar is added again.
  CefRect frame = window_->GetFrame();
  window_->SetFrame(
      FrameForContent(frame.x, frame.y, new_size.width, new_size.height));
  Show(ShowNormal);
}

void RootWindowLinux::OnSetLoadingState(bool is_loading,
                                        bool can_go_back,
                                        bool can_go_forward) {
  if (!with_controls_)
    return;
  controls_.url_enabled = true;
  // Reload and stop are opposites: exactly one of them is enabled at a time.
  controls_.reload_enabled = !is_loading;
  controls_.stop_enabled = is_loading;
  controls_.back_enabled = can_go_back;
  controls_.forward_enabled = can_go_forward;
  if (window_)
    window_->UpdateControls(controls_);
}

std::string RootWindowLinux::AddressToLoad(const std::string& text) {
  // A scheme is letters, digits, "+", "-" or "." after a letter, then ":".
  size_t colon = text.find(':');
  // The check that the colon is not first also guarantees that text[0] exists. Casting to unsigned
  // char matters because the character tests are undefined for negative values.
  bool has_scheme = colon != std::string::npos && colon > 0 &&
                    std::isalpha(static_cast<unsigned char>(text[0]));
  for (size_t i = 0; has_scheme && i < colon; ++i) {
    const unsigned char c = text[i];
    has_scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  // "host:port/..." is an address without a scheme.
  if (has_scheme && colon + 1 < text.size() &&
      std::isdigit(static_cast<unsigned char>(text[colon + 1])))
    has_scheme = false;
  return has_scheme ? text : "http://" + text;
}

void RootWindowLinux::OnControlAction(ControlAction action,
                                      const std::string& text) {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  // Controls can be used before the browser exists or after it has gone; the action is then
  // dropped.
  if (!browser)
    return;
  switch (action) {
    case ControlAction::kBack:
      browser->GoBack();
      break;
    case ControlAction::kForward:
      browser->GoForward();
      break;
    case ControlAction::kReload:
      browser->Reload();
      break;
    case ControlAction::kStop:
      browser->StopLoad();
      break;
    case ControlAction::kLoadUrl:
      if (!text.empty())
        browser->GetMainFrame()->LoadURL(AddressToLoad(text));
      break;
  }
}

// ---- Close decision and key changes -------------------------------------

bool RootWindowLinux::OnWindowShouldClose() {
  // The developer tools and the room access page skip the class check. For other pages a class in
  // progress comes first, even for a forced close.
  if (address_ != kDevToolsAddress && address_ != RoomAccessAddress()) {
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(false);
    // Without a bridge the close goes on: windows left after the page
    // browser closed must still be able to close.
    CefRefPtr<CefFrame> frame = runner ? runner->frame() : nullptr;
    // The page is asked to end its class and the window stays open meanwhile. page_hung_ lifts
    // this, or a page that cannot answer would block the close for good.
    if (runner && !runner->destroyed() && frame && runner->in_class() &&
        !runner->quitting() && !page_hung_) {
      frame->ExecuteJavaScript(kShutdownScript, frame->GetURL(), 0);
      CheckThePageAnswers();
      return false;
    }
  }
  // Reached without a class to end. An unforced close hands over to the browser; a forced one, or
  // one whose browser is gone or already closing, goes on below.
  if (!force_close_ && browser_window_ && !browser_window_->IsClosing() &&
      browser_window_->GetBrowser()) {
    // The page's unload handlers run; the window closes with the browser.
    browser_window_->GetBrowser()->GetHost()->CloseBrowser(false);
    return false;
  }
  // Close reads this after PerformClose returns and only then destroys the window.
  close_honoured_ = true;
  return true;
}

void RootWindowLinux::CheckThePageAnswers() {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  // Repeated close attempts share the check that is already running.
  if (answer_check_running_ || !browser)
    return;
  answer_check_running_ = true;
  // Keeps the window object alive until the answer or the time limit arrives.
  CefRefPtr<RootWindowLinux> self(this);
  lorvan::cef::CheckPageAnswers(
      browser, kPageAnswerBound, [self](bool answered) {
        self->answer_check_running_ = false;
        // The window may have closed in the meantime, which leaves nothing to do.
        if (answered || !self->window_)
          return;
        // No dialog: the user asked to close, and the page that could
        // object cannot.
        LORVAN_LOG(kWarning,
                   "the class-room page did not answer within %lld s (its "
                   "script does not yield): the window closes",
                   static_cast<long long>(kPageAnswerBound.count() / 1000));
        // Must be set before Close, which goes through OnWindowShouldClose again and would
        // otherwise be held by the same class.
        self->page_hung_ = true;
        self->Close(true);
      });
}

namespace {

// Looks the bridge up when it runs: it may be gone by then.
void PostForeReport(bool resigned) {
  base::AutoLock hold(my_runner::m_Runner_lock);
  // Only tests for a bridge; the pointer is not carried into the task.
  if (!my_runner::GetInstance(false))
    return;
  CefPostTask(TID_UI, [resigned] {
    if (my_runner* runner = my_runner::GetInstance(false))
      runner->ReportClientForeStatus(resigned);
  });
}

}  // namespace

void RootWindowLinux::OnWindowDidBecomeKey() {
  // Focus goes to the page first, then the delegate learns which window is active, then the bridge
  // hears that the client is in front.
  if (browser_window_)
    browser_window_->SetFocus(true);
  if (delegate_)
    delegate_->OnRootWindowActivated(this);
  PostForeReport(false);
}

void RootWindowLinux::OnWindowDidResignKey() {
  // Mirrors the method above, except that the delegate is not told.
  if (browser_window_)
    browser_window_->SetFocus(false);
  PostForeReport(true);
}

void RootWindowLinux::OnWindowDidMiniaturize() {
  // Only the browser side is hidden here, as the native window has already minimised; restoring it
  // calls Show in turn.
  if (browser_window_)
    browser_window_->Hide();
}

void RootWindowLinux::OnWindowDidDeminiaturize() {
  if (browser_window_)
    browser_window_->Show();
}

}  // namespace client
