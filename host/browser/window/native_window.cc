#include "host/browser/window/native_window.h"

#include <stdlib.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <string>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.h"
#include "platform/desktop/bus_connection.h"

#include "host/browser/window/main_message_loop_gtk.h"
#include "host/browser/window/native_window_gtk.h"
#include "platform/cef/browser/chromium_window.h"

namespace client {

namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

NativeWindowFactory& Factory() {
  static NativeWindowFactory factory;
  return factory;
}

std::atomic<bool> g_client_windows{false};

// How long the display may take to answer, from the start on: a display
// that answers late (a loaded or remote server) is still a display.
constexpr std::chrono::seconds kDisplayCheckBound(15);

// The start's question to the X server.
struct DisplayCheck {
  std::string name;
  std::chrono::steady_clock::time_point started;
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool reachable = false;
  // Kept open until GTK has its own: a bare X server resets itself when its
  // last client leaves, and the next connection then waits for the reset.
  xcb_connection_t* connection = nullptr;
  bool ended = false;
};
std::shared_ptr<DisplayCheck>& TheDisplayCheck() {
  static std::shared_ptr<DisplayCheck> check;
  return check;
}

// For whoever started the client, not only for the system log.
void SayAndLog(const std::string& text) {
  std::fprintf(stderr, "Lorvan: %s\n", text.c_str());
  LORVAN_LOG(kWarning, "%s", text.c_str());
}

// A client started from the desktop has no terminal to read: the desktop's
// notifications tell the user that no window will come. On a thread of
// its own, so that a slow bus cannot hold the start.
void TellDesktop(const std::string& text) {
  std::thread([text] {
    std::unique_ptr<lorvan::desktop::BusConnection> bus =
        lorvan::desktop::BusConnection::Open(
            lorvan::desktop::BusKind::kSession);
    if (!bus)
      return;
    DBusMessage* call = dbus_message_new_method_call(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify");
    if (!call)
      return;
    const char* app = "Lorvan";
    const uint32_t replaces = 0;
    const char* icon = "";
    const char* summary = "Lorvan runs without a window";
    const char* body = text.c_str();
    const int32_t expire = -1;
    DBusMessageIter args, array;
    dbus_message_iter_init_append(call, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &array);
    dbus_message_iter_close_container(&args, &array);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &array);
    dbus_message_iter_close_container(&args, &array);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
    lorvan::desktop::MessagePtr reply(bus->Call(call, 3000));
  }).detach();
}

}  // namespace

bool ClientWindowsEnabled() {
  return g_client_windows;
}

bool EnableClientWindows(bool headless) {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const char* why = nullptr;
  if (headless)
    why = "Chromium runs headless";
  else if (!x || !*x)
    why = wayland && *wayland
              ? "no X display (Wayland without Xwayland): the class-room "
                "window is Chromium's own"
              : "no display: Chromium runs headless";
  else if (!MainMessageLoopGtk::InitializeGtk())
    why =
        "GTK cannot open the X display: the class-room window is "
        "Chromium's own";
  // Headless as asked is only noted; the fall-back to headless for want of
  // a display is also said to whoever started the client.
  const bool with_wayland = wayland && *wayland;
  if (why && headless && !with_wayland)
    LORVAN_LOG(kInfo, "%s", why);
  else if (why && (!x || !*x) && !with_wayland)
    SayAndLog(why);
  else if (why)
    LORVAN_LOG(kWarning, "%s", why);
  g_client_windows = why == nullptr;
  return g_client_windows;
}

void StartDisplayCheck() {
  const char* x = getenv("DISPLAY");
  if (!x || !*x || TheDisplayCheck())
    return;
  auto check = std::make_shared<DisplayCheck>();
  check->name = x;
  check->started = std::chrono::steady_clock::now();
  TheDisplayCheck() = check;
  // A server that accepts and never answers (a stopped one, or anything
  // else listening at its port) holds xcb_connect for ever: the check runs
  // on a thread of its own, which is left to itself after the bound.
  std::thread([check] {
    xcb_connection_t* connection = xcb_connect(check->name.c_str(), nullptr);
    const bool reachable = !xcb_connection_has_error(connection);
    {
      std::lock_guard<std::mutex> hold(check->mutex);
      check->done = true;
      check->reachable = reachable;
      if (reachable && !check->ended)
        check->connection = std::exchange(connection, nullptr);
    }
    if (connection)
      xcb_disconnect(connection);
    check->answered.notify_all();
  }).detach();
}

bool KeepDisplayWhenReachable(const std::atomic<bool>* stop) {
  StartDisplayCheck();
  std::shared_ptr<DisplayCheck> check = TheDisplayCheck();
  const char* x = getenv("DISPLAY");
  if (!check || !x || check->name != x)
    return true;
  const auto until = check->started + kDisplayCheckBound;
  std::unique_lock<std::mutex> hold(check->mutex);
  while (!check->done && !(stop && *stop) &&
         std::chrono::steady_clock::now() < until) {
    // Now and then, for the stop flag a signal sets.
    check->answered.wait_for(hold, std::chrono::milliseconds(20));
  }
  if (check->done && check->reachable)
    return true;
  if (!check->done && stop && *stop)
    return false;  // the client ends; nothing to say
  const std::string why =
      "the X display " + check->name +
      (check->done ? " cannot be opened"
                   : " did not answer within " +
                         std::to_string(kDisplayCheckBound.count()) + " s");
  check->ended = true;
  SayAndLog(why + ": going on as without an X display");
  TellDesktop(why + ": the class room runs without a window.");
  unsetenv("DISPLAY");
  return false;
}

void EndDisplayCheck() {
  std::shared_ptr<DisplayCheck> check = TheDisplayCheck();
  if (!check)
    return;
  xcb_connection_t* connection;
  {
    std::lock_guard<std::mutex> hold(check->mutex);
    check->ended = true;
    connection = std::exchange(check->connection, nullptr);
  }
  if (connection)
    xcb_disconnect(connection);
}

void SetClientWindowsForTesting(bool enabled) {
  g_client_windows = enabled;
}

std::unique_ptr<NativeWindow> CreateNativeWindow() {
  NativeWindowFactory factory;
  {
    std::lock_guard<std::mutex> hold(FactoryMutex());
    factory = Factory();
  }
  if (factory)
    return factory();
  if (ClientWindowsEnabled()) {
    if (std::unique_ptr<NativeWindow> window = CreateGtkNativeWindow(true))
      return window;
  }
  return std::make_unique<ChromiumNativeWindow>();
}

std::unique_ptr<NativeWindow> CreateNativeWindowForOsr() {
  NativeWindowFactory factory;
  {
    std::lock_guard<std::mutex> hold(FactoryMutex());
    factory = Factory();
  }
  if (factory)
    return factory();
  return CreateGtkNativeWindow(false);
}

void SetNativeWindowFactoryForTesting(NativeWindowFactory factory) {
  std::lock_guard<std::mutex> hold(FactoryMutex());
  Factory() = std::move(factory);
}

// ---- ChromiumNativeWindow -------------------------------------------------

ChromiumNativeWindow::ChromiumNativeWindow() = default;
ChromiumNativeWindow::~ChromiumNativeWindow() {
  if (browser_) {
    lorvan::cef::SetWindowCloseHandler(browser_, nullptr);
    lorvan::cef::SetWindowFocusHandler(browser_, nullptr);
  }
}

void ChromiumNativeWindow::AttachBrowser(CefRefPtr<CefBrowser> browser) {
  if (browser_) {
    lorvan::cef::SetWindowCloseHandler(browser_, nullptr);
    lorvan::cef::SetWindowFocusHandler(browser_, nullptr);
  }
  browser_ = browser;
  if (!browser_)
    return;
  // Chromium shows a browser's window as it creates it.
  visible_ = true;
  // The user's close of Chromium's window runs the close decision.
  lorvan::cef::SetWindowCloseHandler(browser_, [this](CefRefPtr<CefBrowser>) {
    return !observer_ || observer_->OnWindowShouldClose();
  });
  // The window becoming or ceasing to be the focused one is its key change.
  lorvan::cef::SetWindowFocusHandler(
      browser_, [this](CefRefPtr<CefBrowser>, bool focused) {
        if (!observer_)
          return;
        if (focused)
          observer_->OnWindowDidBecomeKey();
        else
          observer_->OnWindowDidResignKey();
      });
  if (state_ != "normal")
    SendState();
}

void ChromiumNativeWindow::MakeKeyAndOrderFront() {
  visible_ = true;
  if (browser_ && browser_->GetHost())
    browser_->GetHost()->SetFocus(true);
  if (IsMinimized())
    SetState("normal");
}

void ChromiumNativeWindow::OrderOut() {
  // A Chromium window cannot be hidden over DevTools; it is minimised.
  visible_ = false;
  SetState("minimized");
}

void ChromiumNativeWindow::Miniaturize() {
  SetState("minimized");
  if (observer_)
    observer_->OnWindowDidMiniaturize();
}

void ChromiumNativeWindow::Deminiaturize() {
  SetState("normal");
  if (observer_)
    observer_->OnWindowDidDeminiaturize();
}

void ChromiumNativeWindow::Zoom() {
  SetState(IsZoomed() ? "normal" : "maximized");
}

void ChromiumNativeWindow::ToggleFullScreen() {
  SetState(IsFullscreen() ? "normal" : "fullscreen");
}

void ChromiumNativeWindow::SetFrame(const CefRect& frame) {
  frame_ = frame;
  if (fixed_size_.width > 0 && fixed_size_.height > 0) {
    frame_.width = fixed_size_.width;
    frame_.height = fixed_size_.height;
  }
  SendBounds();
}

void ChromiumNativeWindow::Center() {
  CefRect screen = GetScreenVisibleFrame();
  if (screen.width <= 0 || screen.height <= 0)
    return;
  frame_.x = screen.x + (screen.width - frame_.width) / 2;
  frame_.y = screen.y + (screen.height - frame_.height) / 2;
  SendBounds();
}

CefRect ChromiumNativeWindow::GetScreenVisibleFrame() {
  // DevTools does not tell the screen's size.
  return CefRect();
}

bool ChromiumNativeWindow::PerformClose() {
  if (observer_ && !observer_->OnWindowShouldClose())
    return false;
  visible_ = false;
  // The window goes with its browser; a close honoured while the browser
  // still lives takes the browser along.
  CefRefPtr<CefBrowser> browser = browser_;
  AttachBrowser(nullptr);
  if (browser && browser->GetHost())
    browser->GetHost()->CloseBrowser(true);
  return true;
}

void ChromiumNativeWindow::SetState(const std::string& state) {
  if (state == state_)
    return;
  // Chromium changes between two special states only through normal.
  if (state_ != "normal" && state != "normal") {
    state_ = "normal";
    SendState();
  }
  state_ = state;
  SendState();
}

void ChromiumNativeWindow::SendState() {
  requested_.push_back(state_);
  if (!browser_)
    return;
  lorvan::cef::WindowState state = lorvan::cef::WindowState::kNormal;
  if (state_ == "minimized")
    state = lorvan::cef::WindowState::kMinimized;
  else if (state_ == "maximized")
    state = lorvan::cef::WindowState::kMaximized;
  else if (state_ == "fullscreen")
    state = lorvan::cef::WindowState::kFullscreen;
  lorvan::cef::SetWindowState(browser_, state);
}

void ChromiumNativeWindow::SendBounds() {
  // Setting bounds leaves a special state; the state asked for wins.
  if (!browser_ || state_ != "normal")
    return;
  lorvan::cef::SetWindowBounds(browser_, frame_);
}

}  // namespace client
