// Finding, starting, watching and ending the Chromium child that the browser
// layer drives through --remote-debugging-pipe.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CHROMIUM_PROCESS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CHROMIUM_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/spawn.h"
#include "platform/cef/browser/devtools_pipe.h"

namespace lorvan::cef {

// The Chromium program: the "chromium" setting when set (a path, or a name
// looked up on PATH), else `chromium` on PATH. Empty when not found or not
// executable.
std::string FindChromium();

struct ChromiumLaunchOptions {
  std::string program;  // empty: FindChromium()
  // The host's switches, name without dashes and value ("" for none). They are
  // passed through; the ones the launcher owns are dropped (see .cc).
  std::vector<std::pair<std::string, std::string>> switches;
  // Profile folder. Empty: a fresh folder, removed when the process is gone.
  std::string user_data_dir;
  bool headless = false;    // also chosen when there is no display
  bool app_window = false;  // the first window is an app window (no tabs)
  // In the app window's start page and so in its X11 WM_CLASS: letters and
  // digits only.
  std::string window_token;
  // How long start-up may take before it counts as failed.
  std::chrono::milliseconds start_timeout{30000};
  // Sent SIGTERM when this process ends (SpawnOptions::end_with_parent):
  // for tests.
  bool end_with_parent = false;
  // Runs once the pipe is open, before Start waits for Chromium's first
  // answer: commands sent here follow that question instead of waiting for
  // its answer. Failed like any command when Chromium does not come up.
  std::function<void(DevToolsTransport&)> on_pipe_open;
};

// The facts the arguments depend on, so the rules can be tested alone.
struct LaunchEnvironment {
  bool running_as_root = false;
  bool has_display = false;
  bool has_x_display = false;  // DISPLAY: Chromium's windows are X11's
};
LaunchEnvironment CurrentLaunchEnvironment();

// Sets the profile's preferences that would bring up Chromium's own prompts
// (saving passwords, translating, restoring after a crash), keeping the
// others.
void QuietProfilePreferences(const std::string& user_data_dir);

// argv for Chromium, argv[0] being the program.
std::vector<std::string> BuildChromiumArguments(
    const ChromiumLaunchOptions& options,
    const std::string& user_data_dir,
    const LaunchEnvironment& env);

class ChromiumProcess {
 public:
  ChromiumProcess();
  // Ends a still running Chromium (its whole process group), reaps it and
  // removes a fresh profile folder. Destroy the transport first.
  ~ChromiumProcess();

  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  // Starts Chromium and waits until it answers on the pipe. On failure the
  // process is gone again and |error| says why.
  bool Start(const ChromiumLaunchOptions& options, std::string* error);

  // The pipe to the browser endpoint; owned by the caller from here on.
  std::unique_ptr<DevToolsPipe> TakeTransport() { return std::move(pipe_); }

  pid_t pid() const { return child_.pid(); }
  const std::vector<std::string>& arguments() const { return argv_; }
  const std::string& user_data_dir() const { return user_data_dir_; }

  bool HasExited() const;
  // Exit code, or 128 + signal; -1 while running.
  int exit_status() const;
  // Waits up to |bound| for the process to end; true when it has.
  bool WaitForExit(std::chrono::milliseconds bound);
  // SIGKILL to the process group (Chromium's helpers included).
  void Kill();

  // Runs once on the reaper thread when the process has ended, with the exit
  // status. Set it before Start or accept that an early death is missed.
  void SetExitHandler(std::function<void(int status)> handler);

 private:
  void Reap();

  lorvan::ChildProcess child_;
  std::vector<std::string> argv_;
  std::string user_data_dir_;
  bool remove_profile_ = false;
  std::unique_ptr<DevToolsPipe> pipe_;

  mutable std::mutex mutex_;
  std::condition_variable exited_cv_;
  bool exited_ = false;
  int exit_status_ = -1;
  std::function<void(int)> exit_handler_;
  std::thread reaper_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CHROMIUM_PROCESS_H_
