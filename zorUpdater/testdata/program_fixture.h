// Test support for the real zorUpdater program, started the way the client
// starts it: from its copy in Contents/Frameworks/temp with the four
// entries, on a virtual display; its windows found and pressed through X11,
// its log read, a slow unzip to meet an install at work, the built client
// put into a bundle.
#ifndef LORVAN_ZORUPDATER_TESTDATA_PROGRAM_FIXTURE_H_
#define LORVAN_ZORUPDATER_TESTDATA_PROGRAM_FIXTURE_H_

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "base/spawn.h"
#include "base/testing/build_paths.h"
#include "base/testing/ci.h"
#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/install_lock.h"
#include "zorUpdater/md5.h"
#include "zorUpdater/testdata/bundle_fixture.h"
#include "zorUpdater/updater_win.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zor_test {

using std::chrono::milliseconds;

// The shown top-level window of process `pid` on `display`, or 0.
inline Window WindowOf(Display* display, pid_t pid) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root_return, parent, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent,
                  &children, &count))
    return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1 &&
        static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      // GDK's hidden leader window carries the pid too.
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable)
        found = children[i];
    }
    if (data)
      XFree(data);
  }
  if (children)
    XFree(children);
  return found;
}

// Each progress line as (total, received).
inline std::vector<std::pair<uint64_t, uint64_t>> ProgressLines(
    const std::string& text) {
  std::vector<std::pair<uint64_t, uint64_t>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    unsigned long long total = 0, received = 0;
    char extra;
    EXPECT_EQ(
        std::sscanf(line.c_str(), "%llu/%llu%c", &total, &received, &extra), 2)
        << line;
    lines.emplace_back(total, received);
  }
  return lines;
}

// Presses the window's one button from the keyboard, as a user would: the
// window takes the focus, Tab reaches the button, Space presses it. Nothing
// happens while the button is hidden.
inline void PressButton(Display* display, Window window) {
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  for (KeySym key : {XK_Tab, XK_space}) {
    KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
}

// Every line the updater logged with `data_home` as its XDG_DATA_HOME.
inline std::string LogText(const fs::path& data_home) {
  std::string all;
  std::error_code ec;
  for (const auto& e :
       fs::recursive_directory_iterator(data_home / "vrnd/logs/Updater", ec)) {
    if (e.is_regular_file())
      all += zor_test::ReadFile(e.path());
  }
  return all;
}

// Presses the button of `pid`'s window until its log holds `text` (the
// button shows once the package is found ready).
inline bool PressUntilLogged(Display* display,
                             pid_t pid,
                             const fs::path& data_home,
                             const std::string& text) {
  return lorvan::desktop::testing::WaitUntil(
      [&] {
        if (LogText(data_home).find(text) != std::string::npos)
          return true;
        if (Window w = WindowOf(display, pid))
          PressButton(display, w);
        return lorvan::desktop::testing::WaitUntil(
            [&] { return LogText(data_home).find(text) != std::string::npos; },
            milliseconds(400));
      },
      std::chrono::seconds(30));
}

// A child of `parent` running `name`, or 0.
inline pid_t ChildNamed(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* d = proc ? readdir(proc) : nullptr) {
    std::string status =
        zor_test::ReadFile(std::string("/proc/") + d->d_name + "/status");
    if (status.rfind("Name:\t" + name + "\n", 0) == 0 &&
        status.find("\nPPid:\t" + std::to_string(parent) + "\n") !=
            std::string::npos) {
      found = std::atoi(d->d_name);
      break;
    }
  }
  if (proc)
    closedir(proc);
  return found;
}

// A slow stand-in for unzip, first on PATH: the real one, a hundred entries
// at a time with a pause of `pause` seconds between, so that 3000 entries
// take some three seconds to unpack (the real tool needs a tenth of a
// second here, too short to meet it at work).
inline fs::path WriteSlowUnzip(const fs::path& dir,
                               const std::string& pause = "0.1") {
  fs::create_directories(dir);
  const std::string batch =
      "    /usr/bin/unzip -o -q \"$zip\" $batch -d \"$dest\" || exit 1\n"
      "    batch=; n=0; sleep " +
      pause + "\n";
  lorvan::desktop::testing::WriteScript(
      dir / "unzip",
      "zip=\"$3\"; dest=\"$5\"; n=0; batch=\n"
      "for e in $(/usr/bin/unzip -Z1 \"$zip\"); do\n"
      "  batch=\"$batch $e\"; n=$((n + 1))\n"
      "  if [ $n -ge 100 ]; then\n" +
          batch +
          "  fi\n"
          "done\n"
          "[ -z \"$batch\" ] || /usr/bin/unzip -o -q \"$zip\" $batch -d "
          "\"$dest\"\n");
  return dir;
}

// The environment of an updater that finds the slow unzip first.
inline std::vector<std::string> SlowUnzipEnv(
    const zor_test::BundleFixture& fixture,
    const std::string& pause = "0.1") {
  const fs::path bin = WriteSlowUnzip(fixture.root() / "bin", pause);
  return {"PATH=" + bin.string() + ":" + std::getenv("PATH")};
}

// A package of the stub client and `count` new resources.
inline std::string MakeSlowPackage(zor_test::BundleFixture& fixture,
                                   int count) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"Contents/MacOS/Lorvan", ""}};
  for (int i = 0; i < count; ++i)
    files.push_back({"Contents/Resources/n/" + std::to_string(i) + ".txt",
                     "new " + std::to_string(i)});
  return fixture.MakePackage(files);
}

// How many of the package's `count` new resources the bundle holds: all of
// them (with the client) for a whole new bundle, none for the old one.
inline int NewResources(const zor_test::BundleFixture& fixture, int count) {
  int found = 0;
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i) + ".txt";
    if (zor_test::ReadFile(fixture.bundle() / "Contents/Resources/n" / name) ==
        "new " + std::to_string(i))
      ++found;
  }
  return found;
}

// Resources unpacked so far into the staging folders beside the bundle.
inline int StagedResources(const zor_test::BundleFixture& fixture) {
  int count = 0;
  std::error_code ec;
  for (const auto& e :
       fs::directory_iterator(fixture.bundle().parent_path(), ec)) {
    if (e.path().filename().string().rfind(".Lorvan.app.update", 0) != 0)
      continue;
    for (const auto& f :
         fs::directory_iterator(e.path() / "Contents/Resources/n", ec)) {
      (void)f;
      ++count;
    }
  }
  return count;
}

// The processes whose program lies under `dir` (the program's path as
// /proc tells it, " (deleted)" added when it is gone).
inline std::vector<std::string> ProgramsUnder(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    fs::path exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe.string().rfind(dir.string() + "/", 0) == 0)
      found.push_back(e.path().filename().string() + " " + exe.string());
  }
  return found;
}

// The built client as the fixture bundle's program, with the libraries it
// loads from Contents/Frameworks.
inline void PutRealClient(const zor_test::BundleFixture& fixture) {
  const fs::path built = lorvan::ClientProgram();
  const fs::path frameworks = built.parent_path().parent_path() / "Frameworks";
  fs::remove(fixture.program());
  fs::copy_file(built, fixture.program());
  for (const auto& e : fs::directory_iterator(frameworks)) {
    if (e.is_regular_file() && e.path().extension() == ".so") {
      fs::copy_file(e.path(), fixture.bundle() / "Contents/Frameworks" /
                                  e.path().filename());
    }
  }
}

// The processes whose program lies under `dir` end: given a while to end
// by themselves, then killed.
inline void EndProgramsUnder(const fs::path& dir) {
  lorvan::desktop::testing::WaitUntil(
      [&] { return ProgramsUnder(dir).empty(); }, std::chrono::seconds(10));
  for (const std::string& p : ProgramsUnder(dir))
    kill(std::stoi(p), SIGKILL);
}

// A real updater of its own bundle copy, with its own log.
struct Updater {
  lorvan::ChildProcess process;
  fs::path data_home;
};

// Closes the updater's window, as the user would, and gives it a while to
// end; then kills it.
inline void CloseUpdater(Display* display, Updater& u) {
  if (Window w = WindowOf(display, u.process.pid()))
    lorvan::desktop::testing::SendWindowDelete(display, w);
  u.process.WaitFor(std::chrono::seconds(10));
  u.process.Terminate(milliseconds(0), SIGKILL);
}

// Runs as a user: where we are root, as nobody (setpriv), its folders
// made nobody's first (OwnForTheUser).
inline constexpr uid_t kNobody = 65534;
inline bool AsRoot() {
  return geteuid() == 0;
}

// The fixture's tree becomes the user's, as an install of the user's own
// would be; nothing where we are not root.
inline void OwnForTheUser(const zor_test::BundleFixture& fixture) {
  if (!AsRoot())
    return;
  std::error_code ec;
  auto own = [](const fs::path& p) {
    EXPECT_EQ(lchown(p.c_str(), kNobody, kNobody), 0) << p;
  };
  own(fixture.root());
  for (auto it = fs::recursive_directory_iterator(fixture.root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    own(it->path());
}

inline Updater StartUpdater(const zor_test::BundleFixture& fixture,
                            const std::string& name,
                            const std::string& url,
                            const std::string& md5,
                            std::vector<std::string> env = {},
                            bool as_user = false) {
  Updater u;
  u.data_home = fixture.root() / ("data-" + name);
  const fs::path program =
      fixture.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater";
  std::error_code ec;
  if (fs::file_size(program, ec) < 100 || ec) {
    fs::remove(program);
    fs::copy_file(ZOR_UPDATER_PROGRAM, program);
  }
  env.push_back("XDG_DATA_HOME=" + u.data_home.string());
  lorvan::SpawnOptions options;
  options.env = env;
  options.fds = {{1, lorvan::kSpawnDevNull}};
  std::vector<std::string> argv = {program.string(), "-url=" + url,
                                   "-md5=" + md5,
                                   "-pagecallparam=", "-forcedupdate=0"};
  if (as_user && AsRoot()) {
    OwnForTheUser(fixture);
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", "--"});
  }
  lorvan::SpawnResult r = lorvan::Spawn(argv, options);
  EXPECT_TRUE(r.started);
  u.process = lorvan::ChildProcess(r.pid);
  return u;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home_.emplace("XDG_DATA_HOME", (fixture_.root() / "data").c_str());
    updater_ =
        fixture_.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater";
    fs::remove(updater_);
    fs::copy_file(ZOR_UPDATER_PROGRAM, updater_);
  }
  std::vector<std::string> Args(const std::string& url,
                                const std::string& md5) {
    return {updater_.string(), "-url=" + url, "-md5=" + md5,
            "-pagecallparam=", "-forcedupdate=0"};
  }
  zor_test::BundleFixture fixture_;
  fs::path updater_;
  std::optional<lorvan::ScopedEnv> data_home_;
};

// With a virtual display, and a connection to it as the test's own.
class WindowProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    LORVAN_START_OR_SKIP(display_);
    x_ = XOpenDisplay(display_.name().c_str());
    ASSERT_TRUE(x_);
  }
  void TearDown() override {
    if (x_)
      XCloseDisplay(x_);
  }
  // The client started from `fixture`'s bundle as a user starts it, with
  // a home in `fixture`, on this display when `on_display`, `extra_env`
  // added (replacing what it names); its standard error goes to `err`.
  lorvan::SpawnResult StartClientFromBundle(
      BundleFixture& fixture,
      bool on_display,
      const fs::path& err,
      const std::vector<std::string>& extra_env = {}) {
    const fs::path home = fixture.root() / "home";
    fs::create_directories(home);
    // Its runtime folder, where LaunchSocket appears.
    fs::permissions(home, fs::perms::owner_all);
    lorvan::SpawnOptions options;
    options.env =
        lorvan::ClientEnv(on_display ? display_.name() : "", home.string());
    for (const std::string& extra : extra_env) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(options.env, [&](const std::string& e) {
        return e.rfind(name, 0) == 0;
      });
      options.env.push_back(extra);
    }
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    options.fds = {{1, lorvan::kSpawnDevNull}, {2, err_fd}};
    lorvan::SpawnResult started =
        lorvan::Spawn({fixture.program().string()}, options);
    close(err_fd);
    return started;
  }

  // Where a client StartClientFromBundle started listens for later
  // launches once its browser runs: it has really started.
  static fs::path LaunchSocket(const BundleFixture& fixture) {
    return fixture.root() / "home" / "lorvan-launch.sock";
  }

  lorvan::desktop::testing::VirtualDisplay display_;
  Display* x_ = nullptr;
};

}  // namespace zor_test

#endif  // LORVAN_ZORUPDATER_TESTDATA_PROGRAM_FIXTURE_H_
