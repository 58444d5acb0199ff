/*
 * Sets up the browser process: it completes the command line, writes the launch cookies and passes
 * framework events on to the delegates, which the constructor creates. When launch parameters
 * exist, OnContextInitialized holds LaunchCookieGate and posts SetCookie to the IO thread; the
 * gate opens again when the cookie write completes. Work given to RunWhenOpen in between waits in
 * the gate. The runner is read under my_runner::m_Runner_lock, while the gate has a mutex of its
 * own.
 */
#include "host/browser/start/client_app_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/browser/bridge/launch_params.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/start/client_browser_delegate.h"
#include "host/browser/start/device_facts.h"
#include "host/browser/start/startup.h"
#include "host/browser/update/update_check.h"
#include "host/shared/main_message_loop_external_pump.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {

namespace {

struct Plugin {
  const char* file;
  const char* mime_type;
};

constexpr Plugin kPlugins[] = {
    {"libppapi-render.so", "application/x-ppapi-release"},
    {"libppapi-board.so", "application/x-ppapi-board"},
    {"libzorplayer.so", "application/x-zorplayer"},
};

std::string PluginPath(const std::string& bundle_folder_name,
                       const Plugin& plugin) {
  return bundle_folder_name + "/Contents/Frameworks/plugins/" + plugin.file;
}

}  // namespace

ClientAppBrowser::ClientAppBrowser() {
  CreateDelegates(delegates_);
}

void ClientAppBrowser::CreateDelegates(DelegateSet& delegates) {
  browser::CreateDelegates(delegates);
}

CefRefPtr<CefPrintHandler> ClientAppBrowser::CreatePrintHandler() {
  return nullptr;
}

// Entries have the form path;type and are joined by commas. The paths start with the bundle
// folder's name, so they resolve from the folder that holds the bundle.
std::string ClientAppBrowser::PluginRegistrations(
    const std::string& bundle_folder_name) {
  std::string joined;
  for (const Plugin& plugin : kPlugins) {
    if (!joined.empty())
      joined += ",";
    joined += PluginPath(bundle_folder_name, plugin) + ";" + plugin.mime_type;
  }
  return joined;
}

std::string ClientAppBrowser::UserAgent(long major, long minor, long patch) {
  // 96 bytes are enough: 27 for the text before the numbers, at most 20 for each of the three
  // 64-bit numbers, 3 for the underscores and the bracket, and the NUL make 91.
  char system[96];
  std::snprintf(system, sizeof(system),
                "(Macintosh; Intel Mac OS X %ld_%ld_%ld)", major, minor, patch);
  return std::string("Mozilla/5.0 ") + system +
         " AppleWebKit/537.36 (KHTML, like Gecko) Chrome/63.0.3239.18 "
         "Safari/537.36 (TessavoClient-Mac OS-" +
         kProductName + "-" + kClientVersion + ")";
}

void ClientAppBrowser::OnBeforeCommandLineProcessing(
    const CefString& process_type,
    CefRefPtr<CefCommandLine> command_line) {
  // An empty type means the browser process; for child processes the command line is left as it
  // is.
  if (!process_type.empty())
    return;

  if (command_line->HasSwitch("off-screen-rendering-enabled")) {
    if (!command_line->HasSwitch("disable-extensions") &&
        !command_line->HasSwitch("disable-pdf-extension"))
      command_line->AppendSwitch("disable-surfaces");
    if (!command_line->HasSwitch("enable-gpu")) {
      command_line->AppendSwitch("disable-gpu");
      command_line->AppendSwitch("disable-gpu-compositing");
    }
  }
  if (command_line->HasSwitch("use-views") &&
      !command_line->HasSwitch("top-chrome-md"))
    command_line->AppendSwitchWithValue("top-chrome-md", "non-material");
  if (!command_line->HasSwitch("cache-path") &&
      !command_line->HasSwitch("disable-gpu-shader-disk-cache"))
    command_line->AppendSwitch("disable-gpu-shader-disk-cache");

  command_line->AppendSwitch("use-mock-keychain");
  command_line->AppendSwitch("no-sandbox");
  command_line->AppendSwitch("process-per-site");
  command_line->AppendSwitch("enable-speech-input");
  command_line->AppendSwitch("enable-media-stream");
  command_line->AppendSwitchWithValue("--autoplay-policy",
                                      "no-user-gesture-required");

  // The registered paths are relative to the folder that holds the bundle,
  // which becomes the working directory.
  std::string bundle = GetMainBundlePath();
  // "/opt/X.app" gives the parent "/opt" and the name "X.app". Without a slash the name is empty
  // and the parent is the whole string.
  size_t slash = bundle.rfind('/');
  std::string parent =
      slash == std::string::npos ? bundle : bundle.substr(0, slash);
  std::string name =
      slash == std::string::npos ? std::string() : bundle.substr(slash + 1);
  if (chdir(parent.c_str()) != 0) {
    // A plug-in that cannot be found is the framework's to report.
  }
  for (const Plugin& plugin : kPlugins) {
    std::string path = parent + "/" + PluginPath(name, plugin);
    chmod(path.c_str(), 0755);
  }
  command_line->AppendSwitch("ppapi-out-of-process");
  command_line->AppendSwitchWithValue("register-pepper-plugins",
                                      PluginRegistrations(name));

  long major, minor, patch;
  ReadSystemVersion(&major, &minor, &patch);
  command_line->AppendSwitchWithValue("user-agent",
                                      UserAgent(major, minor, patch));
  command_line->AppendSwitchWithValue("lang", "zh-CN");

  // Delegates come last, so they see the switches added above and can add their own.
  for (const CefRefPtr<Delegate>& delegate : delegates_)
    delegate->OnBeforeCommandLineProcessing(this, command_line);
}

LaunchCookieGate& LaunchCookieGate::Get() {
  // Not deleted, so the gate stays usable for callbacks that arrive while static objects are
  // destroyed at exit.
  static LaunchCookieGate* gate = new LaunchCookieGate();
  return *gate;
}

void LaunchCookieGate::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A flag, not a count: a single Release opens the gate however often Hold was called.
  held_ = true;
}

void LaunchCookieGate::Release() {
  decltype(waiting_) waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    // The queue is taken out under the lock and posted after it, so a post that calls back into
    // the gate does not deadlock.
    waiting.swap(waiting_);
  }
  for (auto& [task, post] : waiting)
    post(std::move(task));
}

void LaunchCookieGate::RunWhenOpen(
    std::function<void()> task,
    std::function<void(std::function<void()>)> post) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Testing held_ and queueing under one lock keeps a task from slipping in just after Release
    // emptied the list, where it would wait for another Release.
    if (held_) {
      waiting_.emplace_back(std::move(task), std::move(post));
      return;
    }
  }
  post(std::move(task));
}

void ClientAppBrowser::OnContextInitialized() {
  {
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(true);
    if (runner && runner->HasLaunchParams()) {
      CefRefPtr<ClientAppBrowser> self(this);
      // Hold must come before the post: the IO thread could otherwise Release first, and the later
      // Hold would stay in force. If the post fails, SetCookie will not run, so the gate is opened
      // here.
      LaunchCookieGate::Get().Hold();
      if (!CefPostTask(TID_IO, [self] { self->SetCookie(); }))
        LaunchCookieGate::Get().Release();
    }
  }
  print_handler_ = CreatePrintHandler();
  for (const CefRefPtr<Delegate>& delegate : delegates_)
    delegate->OnContextInitialized(this);
}

void ClientAppBrowser::SetCookie() {
  LaunchParams params;
  {
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(true);
    if (!runner) {
      // With no runner there is no cookie write whose completion would open the gate, so it is
      // opened here.
      LaunchCookieGate::Get().Release();
      return;
    }
    // The parameters are copied so that the cookies are written without holding the runner lock.
    params = runner->GetLaunchParams();
  }
  CefRefPtr<ClientAppBrowser> self(this);
  WriteLaunchCookies(LaunchCookies(params, LaunchSource::kCommandLine),
                     [self](int) {
                       // The number passed in is ignored, so the gate opens whatever it says. The
                       // captured self keeps this object alive until then.
                       self->OnComplete(true);
                       LaunchCookieGate::Get().Release();
                     });
}

void ClientAppBrowser::OnBeforeChildProcessLaunch(
    CefRefPtr<CefCommandLine> command_line) {
  for (const CefRefPtr<Delegate>& delegate : delegates_)
    delegate->OnBeforeChildProcessLaunch(this, command_line);
}

void ClientAppBrowser::OnRenderProcessThreadCreated(
    CefRefPtr<CefListValue> extra_info) {
  for (const CefRefPtr<Delegate>& delegate : delegates_)
    delegate->OnRenderProcessThreadCreated(this, extra_info);
}

void ClientAppBrowser::OnScheduleMessagePumpWork(int64_t delay) {
  // Without an external pump the request is dropped.
  if (MainMessageLoopExternalPump* pump = MainMessageLoopExternalPump::Get())
    pump->OnScheduleMessagePumpWork(delay);
}

}  // namespace client
