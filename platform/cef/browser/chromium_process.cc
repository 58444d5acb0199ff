#include "platform/cef/browser/chromium_process.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "base/scoped_fd.h"
#include "base/settings.h"
#include "base/spawn.h"

namespace lorvan::cef {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& name) {
  if (name.find('/') != std::string::npos)
    return IsExecutableFile(name) ? name : std::string();
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos)
      colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    if (dir.empty())
      dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate))
      return candidate;
    start = colon + 1;
  }
  return {};
}

// Switches whose value the launcher decides itself.
const std::set<std::string>& OwnedSwitches() {
  static const std::set<std::string> kOwned = {"remote-debugging-pipe",
                                               "user-data-dir",
                                               "headless",
                                               "app",
                                               "no-sandbox",
                                               "type",
                                               "cache-path"};
  return kOwned;
}

std::string StripDashes(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && name[i] == '-')
    ++i;
  return name.substr(i);
}

}  // namespace

void QuietProfilePreferences(const std::string& user_data_dir) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(user_data_dir) / "Default" / "Preferences";
  Json prefs = Json::object();
  {
    std::ifstream in(path);
    if (in) {
      prefs = Json::parse(in, nullptr, /*allow_exceptions=*/false);
      if (!prefs.is_object())
        prefs = Json::object();
    }
  }
  // No offer to save passwords, no translation bar, no question about an
  // earlier end.
  prefs["credentials_enable_service"] = false;
  prefs["profile"]["password_manager_enabled"] = false;
  prefs["profile"]["exit_type"] = "Normal";
  prefs["translate"]["enabled"] = false;
  prefs["browser"]["check_default_browser"] = false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path temporary = path.string() + ".lorvan";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << prefs.dump();
    if (!out)
      return;
  }
  fs::rename(temporary, path, ec);
}

std::string FindChromium() {
  std::string configured = lorvan::settings::Get("chromium");
  return SearchPath(configured.empty() ? "chromium" : configured);
}

LaunchEnvironment CurrentLaunchEnvironment() {
  LaunchEnvironment env;
  env.running_as_root = geteuid() == 0;
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  env.has_display = (x && *x) || (w && *w);
  env.has_x_display = x && *x;
  return env;
}

std::vector<std::string> BuildChromiumArguments(
    const ChromiumLaunchOptions& options,
    const std::string& user_data_dir,
    const LaunchEnvironment& env) {
  std::vector<std::string> argv;
  argv.push_back(options.program);
  argv.push_back("--remote-debugging-pipe");
  argv.push_back("--user-data-dir=" + user_data_dir);
  bool headless = options.headless || !env.has_display;
  for (const auto& [raw_name, value] : options.switches) {
    std::string name = StripDashes(raw_name);
    if (name == "headless")
      headless = true;
    if (name.empty() || OwnedSwitches().count(name))
      continue;
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  }
  // Chromium refuses to start as root with its sandbox on; for every other
  // user the renderer sandbox stays on, whatever the host asked.
  if (env.running_as_root)
    argv.push_back("--no-sandbox");
  if (headless) {
    argv.push_back("--headless");
    argv.push_back("--disable-gpu");
  } else if (env.has_x_display) {
    // X11 windows, which the host can hold in its own (also under Wayland,
    // through Xwayland).
    argv.push_back("--ozone-platform=x11");
  }
  // Keep Chromium's own traffic off the network.
  argv.push_back("--disable-background-networking");
  argv.push_back("--disable-component-update");
  argv.push_back("--disable-sync");
  argv.push_back("--no-first-run");
  argv.push_back("--no-default-browser-check");
  // Nothing of Chromium's own over the page: no infobar about the switches
  // (--no-sandbox as root; the sandbox itself is as decided above), no
  // translation offer, no bubble about an earlier crash.
  argv.push_back("--test-type");
  argv.push_back("--disable-features=Translate");
  argv.push_back("--hide-crash-restore-bubble");
  // Browsers come and go through DevTools: Chromium stays up without
  // windows until we end it.
  argv.push_back("--keep-alive-for-test");
  // The first window is the one CreateBrowser adopts. An app window needs a
  // web page to start with (about:blank opens a tabbed window); its title
  // tells the window from others.
  if (options.app_window && !headless) {
    // Chromium's own app mode: of its keys only back, forward, reload, stop,
    // zoom, the clipboard's and the developer tools' stay (those are the
    // embedder's to keep, x11_embedder.cc), and no status bubble shows over
    // the page.
    argv.push_back("--force-app-mode");
    argv.push_back("--app=data:text/html,<title>" + options.window_token +
                   "</title>");
  } else {
    argv.push_back("about:blank");
  }
  return argv;
}

ChromiumProcess::ChromiumProcess() = default;

ChromiumProcess::~ChromiumProcess() {
  pipe_.reset();
  if (child_.pid() > 0) {
    if (!WaitForExit(std::chrono::milliseconds(0)))
      Kill();
    if (reaper_.joinable())
      reaper_.join();
    // Helpers of a Chromium that was killed outlive it for a moment; the
    // group (which cannot be reused while any of them lives) goes too.
    kill(-child_.pid(), SIGKILL);
  }
  if (remove_profile_ && !user_data_dir_.empty()) {
    // A dying helper may still add a file while the folder is removed.
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(user_data_dir_, ec);
      if (!std::filesystem::exists(user_data_dir_, ec))
        break;
    }
  }
}

bool ChromiumProcess::Start(const ChromiumLaunchOptions& given,
                            std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  if (child_.pid() > 0)
    return fail("already started");
  ChromiumLaunchOptions options = given;
  if (options.program.empty())
    options.program = FindChromium();
  if (options.program.empty())
    return fail(
        "Chromium not found (setting LORVAN_CHROMIUM, or chromium on "
        "PATH)");

  user_data_dir_ = options.user_data_dir;
  if (user_data_dir_.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string templ =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/lorvan-chromium-XXXXXX";
    if (!mkdtemp(templ.data()))
      return fail(std::string("cannot create a profile folder: ") +
                  strerror(errno));
    user_data_dir_ = templ;
    remove_profile_ = true;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(user_data_dir_, ec);
  }

  QuietProfilePreferences(user_data_dir_);
  argv_ = BuildChromiumArguments(options, user_data_dir_,
                                 CurrentLaunchEnvironment());

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return fail(std::string("socketpair: ") + strerror(errno));
  lorvan::ScopedFd ours(sv[0]), theirs(sv[1]);
  // Chromium reads commands on fd 3 and answers on fd 4. Its own group, so
  // that Kill() reaches its helpers too; it ends by itself once its pipe
  // closes, which happens when we go, whichever way.
  lorvan::SpawnOptions spawn;
  spawn.search_path = false;
  spawn.fds = {{3, theirs.get()}, {4, theirs.get()}};
  spawn.new_process_group = true;
  spawn.end_with_parent = options.end_with_parent;
  lorvan::SpawnResult started = lorvan::Spawn(argv_, spawn);
  if (!started.started) {
    return fail("cannot start " + options.program + ": " +
                strerror(started.error));
  }
  theirs.reset();
  child_ = lorvan::ChildProcess(started.pid);
  reaper_ = std::thread(&ChromiumProcess::Reap, this);

  int fd = ours.release();
  pipe_ = std::make_unique<DevToolsPipe>(fd, fd);
  // Up once it answers on the pipe.
  auto answered = std::make_shared<std::promise<DevToolsResult>>();
  std::future<DevToolsResult> result = answered->get_future();
  pipe_->SendCommand(
      "", "Browser.getVersion", Json::object(),
      [answered](const DevToolsResult& r) { answered->set_value(r); },
      options.start_timeout);
  if (options.on_pipe_open)
    options.on_pipe_open(*pipe_);
  DevToolsResult version = result.get();
  if (!version.ok) {
    pipe_.reset();
    Kill();
    WaitForExit(std::chrono::milliseconds(10000));
    std::string why = "Chromium did not come up: " + version.error_message;
    int status = exit_status();
    if (status >= 0)
      why += " (exit status " + std::to_string(status) + ")";
    return fail(why);
  }
  return true;
}

void ChromiumProcess::Reap() {
  // Wait without reaping, so the pid stays ours until exited_ is set and
  // Kill() can no longer signal it.
  int code = child_.WaitUnreaped().ShellCode();
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    exit_status_ = code;
    handler = exit_handler_;
    child_.Wait();
  }
  exited_cv_.notify_all();
  if (handler)
    handler(code);
}

bool ChromiumProcess::HasExited() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exited_;
}

int ChromiumProcess::exit_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_status_;
}

bool ChromiumProcess::WaitForExit(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (child_.pid() <= 0)
    return true;
  return exited_cv_.wait_for(lock, bound, [this] { return exited_; });
}

void ChromiumProcess::Kill() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Before reaping the pid (and so the group id) cannot have been reused.
  if (!exited_) {
    child_.Signal(SIGKILL, /*group=*/true);
    child_.Signal(SIGKILL);
  }
}

void ChromiumProcess::SetExitHandler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  exit_handler_ = std::move(handler);
}

}  // namespace lorvan::cef
