// The host program: the whole life of the browser process on the main
// thread, in a fixed order.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "host/browser/bridge/my_runner.h"
#include "host/browser/start/client_app.h"
#include "host/browser/start/client_app_browser.h"
#include "host/browser/start/client_application.h"
#include "host/browser/start/device_facts.h"
#include "host/browser/start/install_lock_check.h"
#include "host/browser/start/install_running_window.h"
#include "host/browser/start/launch_forwarder.h"
#include "host/browser/start/main_context_impl.h"
#include "host/browser/start/startup.h"
#include "host/browser/update/update_check.h"
#include "host/browser/window/main_message_loop_gtk.h"
#include "host/browser/window/native_window.h"
#include "host/browser/window/root_window.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_message_loop_external_pump.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/browser/cef_scoped_library_loader.h"

namespace client {
namespace {

// How long the client the updater starts after its install is waited for.
constexpr std::chrono::seconds kNewClientBound{10};

// Hands this launch's links to the running client. One that holds the
// instance lock but is still starting does not listen yet: it is given a
// while to.
bool ForwardLaunchUrls(const std::string& socket,
                       const std::vector<std::string>& urls,
                       bool other_starting) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (LaunchForwarder::ForwardToRunningClient(socket, urls))
      return true;
    if (!other_starting || TerminationRequested() ||
        std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// For whoever started the client, and the system log.
void SayToUser(const std::string& text) {
  std::fprintf(stderr, "Lorvan: %s\n", text.c_str());
  LORVAN_LOG(kWarning, "%s", text.c_str());
}

// The install this client waited for let its lock go. Unswapped, the
// bundle is whole and nobody else starts a client (its updater died, or the
// install failed): this one goes on. Swapped, the updater starts the new
// client; should none come (the updater died right after the swap), the
// new program is started in this process's place. True when this start
// goes on.
bool GoOnAfterInstall(const std::string& program,
                      const std::string& bundle,
                      char* argv[]) {
  if (!ProgramReplaced(program)) {
    LORVAN_LOG(kError,
               "the install over %s ended and left the bundle as it was; "
               "starting",
               bundle.c_str());
    return true;
  }
  const auto until = std::chrono::steady_clock::now() + kNewClientBound;
  while (!OtherProcessRuns(program)) {
    if (TerminationRequested())
      return false;
    if (std::chrono::steady_clock::now() >= until) {
      LORVAN_LOG(kError,
                 "the install over %s is done but no client of it started; "
                 "starting it",
                 bundle.c_str());
      execv(program.c_str(), argv);
      LORVAN_LOG(kError, "cannot start %s: %s", program.c_str(),
                 std::strerror(errno));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

RootWindowManager* Windows() {
  MainContext* context = MainContext::Get();
  return context ? context->GetRootWindowManager() : nullptr;
}

int RunMain(int argc, char* argv[]) {
  // The host's own notes go to the system log, its errors also to standard
  // error ("Lorvan: ..."); texts meant for whoever started the program (the
  // update thread's failure) stay on standard output.
  lorvan::SetLogSink(std::make_shared<lorvan::SyslogSink>(
      std::make_shared<lorvan::StderrSink>("Lorvan: "),
      lorvan::LogLevel::kError));

  // SIGINT and SIGTERM end the client at any stage from here on: before the
  // loop runs they cut start-up's waits short and call off the first window
  // (the updater stops a client that may still be starting).
  ClientApplication* application = ClientApplication::sharedApplication();
  application->WatchTerminationSignals();
  struct StopWatching {
    ClientApplication* application;
    ~StopWatching() { application->StopWatchingTerminationSignals(); }
  } stop_watching{application};

  // Whether DISPLAY's server answers is asked now and waited for only
  // where the display is first needed.
  StartDisplayCheck();

  // Before anything else starts: while the updater installs over the bundle
  // this client would run on from the old tree. The updater starts the new
  // one; the user is told so on the display. An install that stalled (its
  // updater stopped) no longer holds the client back.
  const std::string program = RunningProgram();
  const std::string bundle = RunningBundle();
  std::chrono::seconds install_age{0};
  InstallState install = InstallLockState(bundle, &install_age);
  if (install == InstallState::kRunning) {
    LORVAN_LOG(kError,
               "an update is being installed over %s; the updater starts the "
               "client again once it is done",
               bundle.c_str());
    install = ShowInstallRunning(bundle);
    if (TerminationRequested())
      return kInstallRunningExitCode;
    if (install == InstallState::kNone &&
        !GoOnAfterInstall(program, bundle, argv))
      return kInstallRunningExitCode;
    if (install == InstallState::kRunning)
      return kInstallRunningExitCode;
    if (install == InstallState::kStalled)
      InstallLockState(bundle, &install_age);
  }
  if (install == InstallState::kStalled) {
    if (install_age.count() < 0) {
      LORVAN_LOG(kError,
                 "the install lock over %s was set %lld s ahead of the clock "
                 "and not renewed since; starting all the same",
                 bundle.c_str(), static_cast<long long>(-install_age.count()));
    } else {
      LORVAN_LOG(kError,
                 "the install over %s has not moved for %lld s; starting all "
                 "the same",
                 bundle.c_str(), static_cast<long long>(install_age.count()));
    }
  }

  // Custom-URL launches arrive as arguments; they are launch events, not
  // part of the command line (a crafted link must not switch anything on).
  std::vector<std::string> args(argv, argv + argc);
  const std::vector<std::string> launch_urls =
      TakeCustomUrlArguments(args, LaunchScheme());
  std::string runtime_note;
  const std::string launch_socket =
      LaunchForwarder::DefaultSocketPath(&runtime_note);
  if (!runtime_note.empty())
    SayToUser(runtime_note);
  if (!CheckLaunchUrlLengths(launch_urls))
    return 1;
  // One client a user: a second would find Chromium's profile taken. The
  // lock is taken before anything else starts, so two clients started in
  // the same instant cannot both get past this point.
  lorvan::ScopedFd instance_lock;
  std::string lock_error;
  const LaunchForwarder::LockResult lock = LaunchForwarder::TakeInstanceLock(
      launch_socket, &instance_lock, &lock_error);
  using Lock = LaunchForwarder::LockResult;
  if (!launch_urls.empty() &&
      ForwardLaunchUrls(launch_socket, launch_urls, lock == Lock::kHeld))
    return 0;
  if (lock == Lock::kHeld || LaunchForwarder::ClientIsRunning(launch_socket)) {
    SayAlreadyRunning(!launch_urls.empty());
    return launch_urls.empty() ? 0 : 1;
  }
  // Without the lock this start cannot tell it is the only one.
  if (lock == Lock::kUnavailable) {
    SayToUser(lock_error + "; this start ends");
    return 1;
  }
  std::vector<char*> kept_argv;
  for (std::string& arg : args)
    kept_argv.push_back(arg.data());
  kept_argv.push_back(nullptr);
  const int kept_argc = static_cast<int>(args.size());

  // Facts and the start-up report.
  const std::string os_version = ReadOsVersionText();
  const DeviceFacts facts = ReadDeviceFacts();
  const int64_t partner_id = partnerid_map["Lorvan"];
  const std::string start_time = StartTimeText(std::time(nullptr));
  const std::string endpoint = ClickReportEndpoint();
  if (!endpoint.empty()) {
    SendClickReport(ClickReportURL(
        endpoint, os_version, ClickReportQuery(partner_id, start_time, facts)));
  }
  if (TerminationRequested())
    return 0;

  std::string app_dir;
  getAppDir(app_dir);
  WriteCrashReporterConfig(app_dir, start_time);

  // Loading the framework: finding Chromium.
  auto library_loader = std::make_unique<CefScopedLibraryLoader>();
  if (!library_loader->LoadInMainProcess())
    return 1;

  CefMainArgs main_args(kept_argc, kept_argv.data());

  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(kept_argc, kept_argv.data());
  AppendStartSwitches(command_line);
  const std::string cache = PrepareCacheFolder(CurrentCacheFolderEnv());
  if (!cache.empty())
    command_line->AppendSwitchWithValue("cache-path", cache);

  // The bridge, and with it the engine.
  if (my_runner* runner = my_runner::GetInstance(true))
    runner->SetCommandLine(command_line);

  TakeLaunchParams(command_line, [](const LaunchParams& params) {
    base::AutoLock hold(my_runner::m_Runner_lock);
    my_runner* runner = my_runner::GetInstance(true);
    if (!runner)
      return false;
    runner->StoreLaunchParams(params);
    return true;
  });

  CefRefPtr<CefApp> app;
  if (ClientApp::GetProcessType(command_line) == ClientApp::BrowserProcess)
    app = new ClientAppBrowser();

  auto context = std::make_unique<MainContextImpl>(command_line, true);

  // A DISPLAY naming no reachable (or no answering) server counts as none.
  KeepDisplayWhenReachable(&TerminationRequested());
  if (TerminationRequested())
    return 0;

  CefSettings settings;
  context->PopulateSettings(&settings);

  std::unique_ptr<MainMessageLoop> message_loop;
  // The client's windows are GTK's (windowless ones, and with an X display
  // those holding Chromium's): its loop runs the UI tasks too.
  const bool client_windows =
      !settings.windowless_rendering_enabled &&
      EnableClientWindows(command_line->HasSwitch("headless"));
  if ((settings.windowless_rendering_enabled || client_windows) &&
      MainMessageLoopGtk::InitializeGtk())
    message_loop = std::make_unique<MainMessageLoopGtk>();
  else if (settings.external_message_pump)
    message_loop = MainMessageLoopExternalPump::Create();
  else
    message_loop = std::make_unique<MainMessageLoopStd>();
  EndDisplayCheck();

  // Without a running browser no window could ever open and the loop would
  // wait for nothing.
  const bool ended_early = TerminationRequested().load();
  if (ended_early || !context->Initialize(main_args, settings, app, nullptr)) {
    message_loop.reset();
    context.reset();
    return ended_early ? 0 : 1;
  }

  const bool with_controls = ApplyControlsSwitch(command_line);
  auto delegate = std::make_unique<ClientAppDelegate>(
      with_controls, settings.windowless_rendering_enabled != 0);
  ClientAppDelegate::SetWindowCreator(
      [](const ClientAppDelegate::WindowRequest& request) {
        // The first navigation must already carry the launch cookies.
        LaunchCookieGate::Get().RunWhenOpen(
            [request] {
              RootWindowManager* manager = Windows();
              // A termination before the window exists calls it off.
              if (!manager || TerminationRequested())
                return;
              RootWindowConfig config;
              config.with_controls = request.with_controls;
              config.with_osr = request.with_osr;
              manager->CreateRootWindow(config);
            },
            [](std::function<void()> task) {
              CefPostTask(TID_UI, std::move(task));
            });
      });
  ClientAppDelegate::SetWindowCloser([](bool force) {
    RootWindowManager* manager = Windows();
    if (manager && manager->root_window_count() > 0) {
      manager->CloseAllWindows(force);
      return;
    }
    // No window yet: none is to come, and nothing keeps the loop running.
    RequestTermination();
    if (MainMessageLoop* loop = MainMessageLoop::Get())
      loop->Quit();
  });
  application->SetDelegate(delegate.get());

  // Launch events: later launches through the socket, this launch's own
  // links once the loop runs.
  ClientAppDelegate* events = delegate.get();
  LaunchForwarder launch_listener;
  launch_listener.Listen(launch_socket, [events](const std::string& url) {
    if (MainMessageLoop* loop = MainMessageLoop::Get())
      loop->PostClosure([events, url] { events->HandleURLEvent(url); });
  });

  message_loop->PostClosure([events] { events->CreateApplication(); });
  for (const std::string& url : launch_urls)
    message_loop->PostClosure([events, url] { events->HandleURLEvent(url); });

  g_updateURL = ChooseUpdateURL(command_line);
  pthread_t update_thread;
  int error = pthread_create(&update_thread, nullptr, updateThread, nullptr);
  if (error != 0)
    std::printf("pthread_create failed:%d\n", error);
  else
    pthread_join(update_thread, nullptr);

  // A signal that came before the loop existed is honoured once it runs.
  if (TerminationRequested()) {
    message_loop->PostClosure(
        [application] { application->TerminateOnSignal(); });
  }
  const int result = message_loop->Run();

  launch_listener.Stop();
  application->StopWatchingTerminationSignals();
  context->Shutdown();
  application->SetDelegate(nullptr);
  ClientAppDelegate::SetWindowCreator({});
  ClientAppDelegate::SetWindowCloser({});
  delegate.reset();
  message_loop.reset();
  context.reset();
  settings = CefSettings();
  app = nullptr;
  command_line = nullptr;
  library_loader.reset();
  return result;
}

}  // namespace
}  // namespace client

int main(int argc, char* argv[]) {
  return client::RunMain(argc, argv);
}
