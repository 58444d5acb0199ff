/*
 * Turns quit requests, signals and launch URLs into calls on hooks that others install. The hooks
 * are static and share one mutex; each is copied under the lock and called after its release, so a
 * hook may set hooks itself without deadlock. Signals take a longer path: the handler writes the
 * signal number to a pipe, and a watcher thread reads it, records the request and posts the
 * closing of the windows to the main loop. A zero byte on the same pipe ends the watcher.
 */
#include "host/browser/start/client_application.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "host/browser/bridge/my_runner.h"
#include "host/browser/start/startup.h"
#include "host/shared/main_message_loop.h"

namespace client {

namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

// An empty function means that no hook is set. The reference may be used only with HookMutex()
// held, as with the two accessors below.
ClientAppDelegate::WindowCreator& Creator() {
  static ClientAppDelegate::WindowCreator creator;
  return creator;
}

ClientAppDelegate::WindowCloser& Closer() {
  static ClientAppDelegate::WindowCloser closer;
  return closer;
}

std::function<void(const std::string&)>& LaunchHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

// How long a page told to shut down by a signal has before the client ends
// anyway.
constexpr std::chrono::seconds kSignalGrace(5);

// Written by the signal handler, read by the watcher thread.
int g_signal_pipe[2] = {-1, -1};

// Runs in the middle of whatever code the signal interrupted, so it keeps to write(), which is
// async-signal-safe, and puts errno back. The number fits a byte (SIGINT is 2, SIGTERM 15) and is
// not 0, which is kept for the stop request.
void OnTerminationSignal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  if (write(g_signal_pipe[1], &byte, 1) < 0) {
    // Nothing to do in a signal handler; the signal is lost.
  }
  errno = saved;
}

}  // namespace

ClientAppDelegate::ClientAppDelegate(bool with_controls, bool with_osr)
    : with_controls_(with_controls), with_osr_(with_osr) {}

// Registers this object by plain pointer, so it has to outlive its use as the delegate. Without a
// creator no window is made.
void ClientAppDelegate::CreateApplication() {
  ClientApplication::sharedApplication()->SetDelegate(this);
  WindowCreator creator;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    creator = Creator();
  }
  if (creator)
    creator(WindowRequest{with_controls_, with_osr_});
}

void ClientAppDelegate::HandleURLEvent(const std::string& url) {
  const size_t prefix = LaunchScheme().size() + 3;  // scheme and "://"
  if (url.size() <= prefix)
    return;
  std::string rest = url.substr(prefix);
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    handler = LaunchHandler();
  }
  if (handler) {
    handler(rest);
    return;
  }
  if (my_runner* runner = my_runner::GetInstance(true))
    runner->DealProtocolStr(rest);
}

void ClientAppDelegate::TryToTerminateApplication() {
  WindowCloser closer;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    closer = Closer();
  }
  if (closer)
    closer(false);
}

void ClientAppDelegate::TerminateApplication() {
  WindowCloser closer;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    closer = Closer();
  }
  if (closer)
    closer(true);
}

void ClientAppDelegate::SetWindowCloser(WindowCloser closer) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Closer() = std::move(closer);
}

void ClientAppDelegate::SetWindowCreator(WindowCreator creator) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Creator() = std::move(creator);
}

void ClientAppDelegate::SetLaunchHandlerForTesting(
    std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(HookMutex());
  LaunchHandler() = std::move(handler);
}

// Never deleted, so its std::thread member is not destroyed at exit; destroying a joinable thread
// would call std::terminate.
ClientApplication* ClientApplication::sharedApplication() {
  static ClientApplication* application = new ClientApplication();
  return application;
}

void ClientApplication::Terminate() {
  if (delegate_)
    delegate_->TryToTerminateApplication();
}

void ClientApplication::TerminateOnSignal() {
  if (delegate_)
    delegate_->TerminateApplication();
}

void ClientApplication::WatchTerminationSignals() {
  // An open pipe means the watcher was already started, so a repeated call changes nothing. If no
  // pipe can be made, the signals keep their former handling.
  if (g_signal_pipe[0] >= 0 || pipe2(g_signal_pipe, O_CLOEXEC) != 0)
    return;
  // Only the write end is non-blocking: on a full pipe the handler's write fails instead of
  // hanging the interrupted thread.
  fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
  signal_thread_ = std::thread([this] {
    using Clock = std::chrono::steady_clock;
    // The first signal asks the windows to close, which a page in class
    // may refuse; the process ends all the same once the grace has run
    // out, or at the next signal.
    int signals = 0;
    std::optional<Clock::time_point> deadline;
    for (;;) {
      int timeout = -1;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - Clock::now());
        // Worked out afresh each turn, so an interrupted wait does not stretch the grace: 2 s into
        // the 5, 3000 ms remain. A passed deadline gives 0, since a negative timeout would wait
        // forever.
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd readable{g_signal_pipe[0], POLLIN, 0};
      const int ready = poll(&readable, 1, timeout);
      if (ready < 0 && errno == EINTR)
        continue;
      // Only a set deadline can time out. Clearing it keeps this branch from spinning, and the
      // thread lives on for further signals and the stop byte.
      if (ready == 0) {
        deadline.reset();
        EndNow();
        continue;
      }
      unsigned char byte;
      ssize_t n = read(g_signal_pipe[0], &byte, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (n <= 0 || byte == 0)
        return;
      RequestTermination();
      // Both signals share the count, so SIGINT followed by SIGTERM also leaves the loop without
      // waiting.
      if (++signals > 1) {
        deadline.reset();
        EndNow();
        continue;
      }
      deadline = Clock::now() + kSignalGrace;
      // Before the loop exists start-up sees the request itself.
      if (MainMessageLoop* loop = MainMessageLoop::Get())
        loop->PostClosure([this] { TerminateOnSignal(); });
    }
  });
  // Installed last, once the pipe and its reader exist. SA_RESTART does not cover poll(), hence
  // the EINTR check above.
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void ClientApplication::EndNow() {
  // Leaving the loop shuts the browser down in order, windows or not.
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure([] {
      // Looked up again because this runs later, when the loop seen at posting time may be gone.
      if (MainMessageLoop* current = MainMessageLoop::Get())
        current->Quit();
    });
}

// Must not run on the watcher thread, which it joins. The default handling comes back first, so
// that later signals no longer write to the pipe, and the pipe is closed only after the join, as
// the watcher reads from it until then.
void ClientApplication::StopWatchingTerminationSignals() {
  if (g_signal_pipe[0] < 0)
    return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  unsigned char stop = 0;
  if (write(g_signal_pipe[1], &stop, 1) < 0) {
    // The pipe is ours and empty; this does not fail in practice.
  }
  if (signal_thread_.joinable())
    signal_thread_.join();
  close(g_signal_pipe[0]);
  close(g_signal_pipe[1]);
  // Marks the pipe as closed, so that watching can start again.
  g_signal_pipe[0] = g_signal_pipe[1] = -1;
}

}  // namespace client
