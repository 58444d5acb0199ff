// The real zorUpdater program, started the way the client starts it: from
// its copy in Contents/Frameworks/temp with the four entries.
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
#include "zorUpdater/md5.h"
#include "zorUpdater/testdata/bundle_fixture.h"
#include "zorUpdater/updater_win.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The shown top-level window of process `pid` on `display`, or 0.
Window WindowOf(Display* display, pid_t pid) {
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
std::vector<std::pair<uint64_t, uint64_t>> ProgressLines(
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
void PressButton(Display* display, Window window) {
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
std::string LogText(const fs::path& data_home) {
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
bool PressUntilLogged(Display* display,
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
pid_t ChildNamed(pid_t parent, const std::string& name) {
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
// at a time with a pause between, so that 3000 entries take some three
// seconds to unpack (the real tool needs a tenth of a second here, too
// short to meet it at work).
fs::path WriteSlowUnzip(const fs::path& dir) {
  fs::create_directories(dir);
  lorvan::desktop::testing::WriteScript(
      dir / "unzip",
      "zip=\"$3\"; dest=\"$5\"; n=0; batch=\n"
      "for e in $(/usr/bin/unzip -Z1 \"$zip\"); do\n"
      "  batch=\"$batch $e\"; n=$((n + 1))\n"
      "  if [ $n -ge 100 ]; then\n"
      "    /usr/bin/unzip -o -q \"$zip\" $batch -d \"$dest\" || exit 1\n"
      "    batch=; n=0; sleep 0.1\n"
      "  fi\n"
      "done\n"
      "[ -z \"$batch\" ] || /usr/bin/unzip -o -q \"$zip\" $batch -d "
      "\"$dest\"\n");
  return dir;
}

// The environment of an updater that finds the slow unzip first.
std::vector<std::string> SlowUnzipEnv(const zor_test::BundleFixture& fixture) {
  const fs::path bin = WriteSlowUnzip(fixture.root() / "bin");
  return {"PATH=" + bin.string() + ":" + std::getenv("PATH")};
}

// A package of the stub client and `count` new resources.
std::string MakeSlowPackage(zor_test::BundleFixture& fixture, int count) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"Contents/MacOS/Lorvan", ""}};
  for (int i = 0; i < count; ++i)
    files.push_back({"Contents/Resources/n/" + std::to_string(i) + ".txt",
                     "new " + std::to_string(i)});
  return fixture.MakePackage(files);
}

// How many of the package's `count` new resources the bundle holds: all of
// them (with the client) for a whole new bundle, none for the old one.
int NewResources(const zor_test::BundleFixture& fixture, int count) {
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
int StagedResources(const zor_test::BundleFixture& fixture) {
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
std::vector<std::string> ProgramsUnder(const fs::path& dir) {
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
void PutRealClient(const zor_test::BundleFixture& fixture) {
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

// A real updater of its own bundle copy, with its own log.
struct Updater {
  lorvan::ChildProcess process;
  fs::path data_home;
};

// Runs as a user: where we are root, as nobody (setpriv), its folders
// made nobody's first (OwnForTheUser).
constexpr uid_t kNobody = 65534;
bool AsRoot() {
  return geteuid() == 0;
}

// The fixture's tree becomes the user's, as an install of the user's own
// would be; nothing where we are not root.
void OwnForTheUser(const zor_test::BundleFixture& fixture) {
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

Updater StartUpdater(const zor_test::BundleFixture& fixture,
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

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndEnds) {
  fs::path err = fixture_.root() / "stderr";
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.wait = true;
  options.env = {"DISPLAY=", "WAYLAND_DISPLAY="};
  options.fds = {{2, open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)}};
  lorvan::SpawnResult r =
      lorvan::Spawn(Args("http://127.0.0.1:9/u", "m"), options);
  close(options.fds[0].parent);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(zor_test::ReadFile(err), "zorUpdater: cannot open the display\n");
}

TEST_F(ProgramTest, DownloadsThePackageWithProgressOnStdout) {
  lorvan::desktop::testing::VirtualDisplay display;
  LORVAN_START_OR_SKIP(display);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  std::string data = zor_test::PackageBytes(2 << 20, 7, 4099);
  const std::string md5 = zor::Md5::HexOf(data);
  // The segment is held until a line is out, then comes in 16 pieces over
  // some three seconds: several lines while it arrives.
  auto gate = std::make_shared<zor_test::Gate>();
  server.SetHandler("/u.zip", [&data, gate](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    if (zor_test::IsSegmentRange(r.Header("Range"))) {
      gate->Pass();
      answer.chunk_size = data.size() / 16;
      answer.delay_between_chunks = milliseconds(200);
    }
    return answer;
  });
  fs::path out = fixture_.root() / "stdout";
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  options.fds = {{1, fd}};
  lorvan::SpawnResult r =
      lorvan::Spawn(Args(server.url("/u.zip"), md5), options);
  lorvan::ChildProcess updater(r.pid);
  close(fd);
  ASSERT_TRUE(r.started);
  // Progress is printed while the package is held back.
  zor_test::ExpectHeldDownload(out, *gate, fixture_.zip(), md5, server,
                               "/u.zip");
  updater.Terminate(std::chrono::seconds(10));
  server.Stop();
  ASSERT_FALSE(HasFatalFailure());

  // Every line has the whole length; what arrived only grows, passes
  // through the middle and ends at the whole package.
  const auto lines = ProgressLines(zor_test::ReadFile(out));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().second, 0u);
  bool middle = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, data.size()) << "line " << i;
    if (i > 0) {
      EXPECT_GE(lines[i].second, lines[i - 1].second) << "line " << i;
    }
    middle = middle || (lines[i].second > 0 && lines[i].second < data.size());
  }
  EXPECT_TRUE(middle);
  EXPECT_EQ(lines.back().second, data.size());
}

// Closing the window ends the updater at once, whatever its transfers wait
// for: a server that never answers the first request, or one that sends a
// byte every ten seconds.
TEST_F(ProgramTest, ClosingTheWindowEndsTheUpdaterDuringAStalledTransfer) {
  lorvan::desktop::testing::VirtualDisplay display;
  LORVAN_START_OR_SKIP(display);
  const std::string data(1 << 20, 'p');
  const struct {
    const char* name;
    bool segment_only;  // the probes are answered, the segment stalls
    lorvan::HttpTestResponse answer;
  } kCases[] = {
      {"hanging", false,
       [] {
         lorvan::HttpTestResponse r = lorvan::HttpTestResponse::Make(200, "");
         r.delay_before_headers = std::chrono::hours(24);
         return r;
       }()},
      {"trickling", true,
       [&data] {
         lorvan::HttpTestResponse r = lorvan::HttpTestResponse::Make(200, data);
         r.chunk_size = 1;
         r.delay_between_chunks = std::chrono::seconds(10);
         return r;
       }()},
  };
  Display* x = XOpenDisplay(display.name().c_str());
  ASSERT_TRUE(x);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lorvan::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetHandler("/u.zip", [&](const lorvan::HttpTestRequest& r) {
      if (!c.segment_only || zor_test::IsSegmentRange(r.Header("Range")))
        return c.answer;
      return lorvan::HttpTestResponse::Make(200, data);
    });
    lorvan::SpawnOptions options;
    options.fds = {{1, lorvan::kSpawnDevNull}};
    lorvan::SpawnResult r = lorvan::Spawn(
        Args(server.url("/u.zip"), zor::Md5::HexOf(data)), options);
    lorvan::ChildProcess updater(r.pid);
    ASSERT_TRUE(r.started);
    Window window = 0;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      window = WindowOf(x, r.pid);
      return window != 0;
    }));
    // Stalled: the request is out, or the segment's first byte has landed
    // (its record in the temp file says so) and the next is far off.
    const fs::path temp = fixture_.zip().string() + ".dltmp";
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      if (!c.segment_only)
        return server.RequestCount() > 0;
      std::string file = zor_test::ReadFile(temp);
      return file.size() == data.size() + 32 &&
             file[data.size() + 16] == 1;  // done, little-endian
    }));
    if (window)
      lorvan::desktop::testing::SendWindowDelete(x, window);
    const std::optional<lorvan::ExitStatus> ended =
        updater.WaitFor(std::chrono::seconds(5));
    // Killed when it has not ended in time, before the server stops.
    updater.Terminate(milliseconds(0), SIGKILL);
    // -1 (the unknown status) when it had not ended.
    EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 0);
    server.Stop();
  }
  XCloseDisplay(x);
}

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
  lorvan::desktop::testing::VirtualDisplay display_;
  Display* x_ = nullptr;
};

// Two updaters ready with the same package over the same bundle, the
// install pressed in one and then in the other while the first is at work:
// one installs, the other says that an update is being installed; the
// bundle is the whole new one, never a mix.
TEST_F(WindowProgramTest, TwoUpdatersInstallingAtOnceLeaveAWholeBundle) {
  constexpr int kEntries = 3000;
  // When the second is pressed: right after the first began, once the
  // first has unpacked this many resources.
  const struct {
    const char* name;
    int staged;
  } kCases[] = {{"at once", 0}, {"unpacking", 100}, {"late", 2000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string md5 = MakeSlowPackage(fixture, kEntries);
    const std::vector<std::string> env = SlowUnzipEnv(fixture);
    const std::string url = "http://127.0.0.1:9/u.zip";
    Updater first = StartUpdater(fixture, "first", url, md5, env);
    Updater second = StartUpdater(fixture, "second", url, md5, env);
    ASSERT_TRUE(PressUntilLogged(x_, first.process.pid(), first.data_home,
                                 "DoInstall"));
    if (c.staged > 0) {
      EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
          [&] { return StagedResources(fixture) >= c.staged; }));
    }
    ASSERT_TRUE(PressUntilLogged(x_, second.process.pid(), second.data_home,
                                 "DoInstall"));
    const std::optional<lorvan::ExitStatus> ended =
        first.process.WaitFor(std::chrono::seconds(60));
    EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 0);
    // The second said so and stays, ready, until closed.
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      return LogText(second.data_home).find("install: ") != std::string::npos;
    }));
    EXPECT_NE(LogText(second.data_home).find("another install is running"),
              std::string::npos);
    EXPECT_TRUE(second.process.running());
    if (Window w = WindowOf(x_, second.process.pid()))
      lorvan::desktop::testing::SendWindowDelete(x_, w);
    second.process.WaitFor(std::chrono::seconds(10));
    second.process.Terminate(milliseconds(0), SIGKILL);

    const int found = NewResources(fixture, kEntries);
    EXPECT_TRUE(found == 0 || found == kEntries) << found;
    EXPECT_EQ(found, kEntries);
    struct stat st;
    EXPECT_EQ(lstat(fixture.program().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));
    EXPECT_EQ(StagedResources(fixture), 0);
  }
}

// One updater downloads while another installs over the same bundle: the
// install is whole, and the download finds its folder gone with the old
// bundle.
TEST_F(WindowProgramTest, ADownloadAndAnInstallOfTwoUpdatersAtOnce) {
  constexpr int kEntries = 50;
  const std::string md5 = MakeSlowPackage(fixture_, kEntries);
  const std::string package = zor_test::ReadFile(fixture_.zip());
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  auto gate = zor_test::ServeHeld(server, "/u.zip", package);
  // No package yet: it downloads, its segment held at the gate.
  fs::remove(fixture_.zip());
  Updater loading =
      StartUpdater(fixture_, "loading", server.url("/u.zip"), md5);
  const fs::path temp = fixture_.zip().string() + ".dltmp";
  ASSERT_TRUE(zor_test::WaitForFile(temp));
  zor_test::WriteFile(fixture_.zip(), package);
  Updater installing =
      StartUpdater(fixture_, "installing", "http://127.0.0.1:9/u.zip", md5);
  ASSERT_TRUE(PressUntilLogged(x_, installing.process.pid(),
                               installing.data_home, "DoInstall"));
  const std::optional<lorvan::ExitStatus> ended =
      installing.process.WaitFor(std::chrono::seconds(30));
  EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 0);
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);

  gate->Open();
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    return LogText(loading.data_home).find("will be downloaded") !=
           std::string::npos;
  }));
  EXPECT_TRUE(loading.process.running());
  if (Window w = WindowOf(x_, loading.process.pid()))
    lorvan::desktop::testing::SendWindowDelete(x_, w);
  const std::optional<lorvan::ExitStatus> closed =
      loading.process.WaitFor(std::chrono::seconds(10));
  EXPECT_EQ(closed.value_or(lorvan::ExitStatus()).ShellCode(), 0);
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);
  EXPECT_FALSE(fs::exists(fixture_.updater_dir()));
  server.Stop();
}

// A package already there is installed with no download worker: the
// install is logged all the same, the stopped client included.
TEST_F(WindowProgramTest, InstallingAPackageThatWasThereIsLogged) {
  const std::string md5 = MakeSlowPackage(fixture_, 3);
  lorvan::SpawnOptions options;
  options.env = {"ZOR_STUB_WAIT=1"};
  lorvan::SpawnResult client = lorvan::Spawn({fixture_.program()}, options);
  ASSERT_TRUE(client.started);
  lorvan::ChildProcess running_client(client.pid);
  Updater u = StartUpdater(fixture_, "u", "http://127.0.0.1:9/u.zip", md5);
  EXPECT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
  EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(30))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  EXPECT_TRUE(running_client.WaitFor(std::chrono::seconds(10)).has_value());
  const std::string log = LogText(u.data_home);
  EXPECT_NE(log.find("stopping client " + std::to_string(client.pid)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("install: installed"), std::string::npos) << log;
}

// The updater killed while unzip unpacks: unzip ends with it. The next
// install clears what was left and installs.
TEST_F(WindowProgramTest, KillingTheUpdaterMidUnpackEndsTheUnzip) {
  constexpr int kEntries = 3000;
  const std::string md5 = MakeSlowPackage(fixture_, kEntries);
  const std::vector<std::string> env = SlowUnzipEnv(fixture_);
  Updater u =
      StartUpdater(fixture_, "killed", "http://127.0.0.1:9/u.zip", md5, env);
  ASSERT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
  pid_t unzip = 0;
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    unzip = ChildNamed(u.process.pid(), "unzip");
    return unzip != 0 && StagedResources(fixture_) > 0;
  }));
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, unzip, 0));
  ASSERT_GE(pidfd, 0);
  u.process.Terminate(milliseconds(0), SIGKILL);
  pollfd p{pidfd, POLLIN, 0};
  // Left alone it would go on for seconds.
  EXPECT_EQ(poll(&p, 1, 1000), 1) << "unzip still runs";
  close(pidfd);
  EXPECT_LT(StagedResources(fixture_), kEntries);
  EXPECT_EQ(NewResources(fixture_, kEntries), 0);

  Updater next =
      StartUpdater(fixture_, "next", "http://127.0.0.1:9/u.zip", md5);
  ASSERT_TRUE(
      PressUntilLogged(x_, next.process.pid(), next.data_home, "DoInstall"));
  EXPECT_EQ(next.process.WaitFor(std::chrono::seconds(30))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);
  EXPECT_EQ(StagedResources(fixture_), 0);
}

// Downloads that can never finish, with the real updater: a full disk, and
// a server that ignores the ranges its probes took. Within 30 s the updater
// gives up with the reason (its window shows it with the retry button; its
// log says it) and stays open, keeping what it wrote.
TEST_F(WindowProgramTest, DownloadsThatCanNeverFinishFailWithTheirReason) {
  std::string data = zor_test::PackageBytes(12 << 20, 7, 4099);
  const std::string md5 = zor::Md5::HexOf(data);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/full.zip", lorvan::HttpTestResponse::Make(200, data));
  server.SetHandler("/ignoring.zip", [&data](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    answer.ranges = !zor_test::IsSegmentRange(r.Header("Range"));
    return answer;
  });
  // Each segment answered with the part 100 bytes further on.
  server.SetHandler("/shifted.zip", [&data](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    const std::string range = r.Header("Range");
    if (zor_test::IsSegmentRange(range)) {
      const uint64_t first = std::stoull(range.substr(6)) + 100;
      answer.status = 206;
      answer.ranges = false;
      answer.body = data.substr(first, 1 << 20);
      answer.headers = {
          {"Content-Range", "bytes " + std::to_string(first) + "-" +
                                std::to_string(first + (1 << 20) - 1) + "/" +
                                std::to_string(data.size())}};
    }
    return answer;
  });
  const struct {
    const char* name;
    const char* path;
    bool small_disk;
    const char* reason;  // besides the full disk's
  } kCases[] = {
      {"full disk", "/full.zip", true, nullptr},
      {"ranges ignored", "/ignoring.zip", false,
       "a byte range with the whole file"},
      {"another range", "/shifted.zip", false, "with bytes from"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<zor_test::SmallDisk> disk;
    // Room for the updater itself and half the package.
    if (c.small_disk)
      disk.emplace(fixture_.updater_dir(), 9 << 20);
    const auto start = std::chrono::steady_clock::now();
    Updater u = StartUpdater(fixture_, c.name, server.url(c.path), md5);
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] {
          return LogText(u.data_home).find("download failed") !=
                 std::string::npos;
        },
        std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(30));
    const std::string reason = !c.small_disk ? c.reason
                               : disk && disk->mounted()
                                   ? "No space left on device"
                                   : "File too large";
    EXPECT_NE(LogText(u.data_home).find(reason), std::string::npos)
        << LogText(u.data_home);
    EXPECT_TRUE(u.process.running());
    if (disk && disk->mounted()) {
      EXPECT_EQ(fs::file_size(fixture_.zip().string() + ".dltmp"),
                data.size() + 3 * 24 + 8);
    }
    if (Window w = WindowOf(x_, u.process.pid()))
      lorvan::desktop::testing::SendWindowDelete(x_, w);
    EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(10))
                  .value_or(lorvan::ExitStatus())
                  .ShellCode(),
              0);
    u.process.Terminate(milliseconds(0), SIGKILL);
  }
  server.Stop();
}

// A client started from the bundle while the updater unpacks: the built
// client sees the install's lock at its start and ends at once, saying
// why; a client that does not look at the lock (an older one, or one
// started some other way) is stopped before the swap. Either way, once
// installed, only the new client the updater started has run: none runs
// on from the old tree beside the new one.
TEST_F(WindowProgramTest, AClientStartedDuringAnInstallDoesNotRunOn) {
  constexpr int kEntries = 3000;
  const struct {
    const char* name;
    bool real_client;
  } kCases[] = {{"the client", true},
                {"a client that does not look at the lock", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string md5 = MakeSlowPackage(fixture, kEntries);
    if (c.real_client)
      PutRealClient(fixture);
    const fs::path record = fixture.root() / "argv";
    std::vector<std::string> env = SlowUnzipEnv(fixture);
    env.push_back("ZOR_STUB_RECORD=" + record.string());
    Updater u =
        StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5, env);
    ASSERT_TRUE(
        PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
    ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return StagedResources(fixture) >= 100; }));

    // Started from the bundle mid-unpack.
    const fs::path home = fixture.root() / "home";
    fs::create_directories(home);
    const fs::path err = fixture.root() / "client-stderr";
    lorvan::SpawnOptions options;
    options.env = lorvan::ClientEnv("", home.string());
    if (!c.real_client)
      options.env.push_back("ZOR_STUB_WAIT=1");
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    options.fds = {{1, lorvan::kSpawnDevNull}, {2, err_fd}};
    lorvan::SpawnResult started =
        lorvan::Spawn({fixture.program().string()}, options);
    close(err_fd);
    ASSERT_TRUE(started.started);
    lorvan::ChildProcess client(started.pid);
    if (c.real_client) {
      const std::optional<lorvan::ExitStatus> ended =
          client.WaitFor(std::chrono::seconds(10));
      EXPECT_TRUE(ended.has_value()) << "the client runs on";
      EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 75);
      EXPECT_NE(zor_test::ReadFile(err).find("an update is being installed"),
                std::string::npos)
          << zor_test::ReadFile(err);
      // Ended before the install did.
      EXPECT_LT(StagedResources(fixture), kEntries);
    }

    EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(60))
                  .value_or(lorvan::ExitStatus())
                  .ShellCode(),
              0);
    EXPECT_EQ(NewResources(fixture, kEntries), kEntries);
    EXPECT_TRUE(client.WaitFor(std::chrono::seconds(10)).has_value());
    EXPECT_EQ(ProgramsUnder(fixture.root()), std::vector<std::string>{});
    if (!c.real_client) {
      EXPECT_NE(LogText(u.data_home)
                    .find("stopping client " + std::to_string(started.pid)),
                std::string::npos)
          << LogText(u.data_home);
    }
    // The new client, started by the updater.
    ASSERT_TRUE(zor_test::WaitForFile(record));
    EXPECT_EQ(zor_test::RecordedArgs(record),
              std::vector<std::string>{fixture.program().string()});
    client.Terminate(milliseconds(0), SIGKILL);
  }
}

// The install lock and the bundle's folder as a sysadmin may leave them,
// with the updater run as the user (as nobody where the test runs as
// root): a lock of another user that may be read is taken read-only and
// the install goes in; where no lock can be had or the folder cannot be
// written, the window shows that the update cannot be installed and why,
// and nothing is started until the user presses its button, which ends
// the updater and starts the old client again.
TEST_F(WindowProgramTest, ALockOrFolderThatCannotBeWrittenShowsWhy) {
  LORVAN_REQUIRE_OR_SKIP(!AsRoot() || access("/usr/bin/setpriv", X_OK) == 0,
                         "setpriv missing (util-linux)");
  enum class Lock { kReadOnly, kUnreadable, kLink, kNone };
  const struct {
    const char* name;
    Lock lock;
    bool read_only_folder;
    const char* result;  // as logged after "install: "
    const char* reason;  // in the text shown
  } kCases[] = {
      {"another user's lock, readable", Lock::kReadOnly, false, "installed",
       ""},
      {"another user's lock, 0600", Lock::kUnreadable, false, "cannot lock",
       "Permission denied"},
      {"a link in the lock's place", Lock::kLink, false, "cannot lock",
       "symbolic link"},
      {"read-only folder", Lock::kNone, true, "cannot lock",
       "Permission denied"},
      {"read-only folder with a lock", Lock::kReadOnly, true,
       "folder not writable", "cannot write into"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string md5 = MakeSlowPackage(fixture, 3);
    const fs::path record = fixture.root() / "argv";
    Updater u = StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5,
                             {"ZOR_STUB_RECORD=" + record.string()},
                             /*as_user=*/true);
    // Made after the tree became the user's: as root, the lock is root's.
    const fs::path folder = fixture.bundle().parent_path();
    const fs::path lock = folder / ".Lorvan.app.lock";
    const fs::path target = fixture.root() / "lock-target";
    if (c.lock == Lock::kLink) {
      fs::create_symlink(target, lock);
    } else if (c.lock != Lock::kNone) {
      zor_test::WriteFile(lock, "");
      // Where we are not root the user is us: a mode that shuts out its
      // owner stands in for another user's file.
      const mode_t mode = c.lock == Lock::kReadOnly ? (AsRoot() ? 0644 : 0444)
                                                    : (AsRoot() ? 0600 : 0);
      ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    }
    if (c.read_only_folder) {
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    struct Writable {
      fs::path folder;
      ~Writable() { chmod(folder.c_str(), 0755); }
    } writable{folder};

    ASSERT_TRUE(
        PressUntilLogged(x_, u.process.pid(), u.data_home, "install: "));
    const std::string log = LogText(u.data_home);
    EXPECT_NE(log.find(std::string("install: ") + c.result), std::string::npos)
        << log;
    if (std::string(c.result) == "installed") {
      EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(30))
                    .value_or(lorvan::ExitStatus())
                    .ShellCode(),
                0);
      EXPECT_EQ(NewResources(fixture, 3), 3);
      EXPECT_TRUE(zor_test::WaitForFile(record));
      continue;
    }
    EXPECT_NE(
        log.find(std::string("shown: ") + zor::UpdaterWin::kInstallFailedText),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(target));
    // The failure stays shown; nothing was started, nothing changed.
    EXPECT_FALSE(u.process.WaitFor(milliseconds(500)).has_value());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(NewResources(fixture, 3), 0);
    EXPECT_TRUE(fs::exists(fixture.program()));
    // The button ends it, with the old client started again.
    std::optional<lorvan::ExitStatus> ended;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] {
          if (Window w = WindowOf(x_, u.process.pid()))
            PressButton(x_, w);
          ended = u.process.WaitFor(milliseconds(400));
          return ended.has_value();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(),
              zor::UpdaterWin::kInstallFailedStatus);
    ASSERT_TRUE(zor_test::WaitForFile(record));
    EXPECT_EQ(zor_test::RecordedArgs(record),
              std::vector<std::string>{fixture.program().string()});
  }
}

// A package of one segment, asked for as the whole file, answered with a
// 200 and the whole file: the package is ready within seconds.
TEST_F(WindowProgramTest, AWholeFileAnswerToAOneSegmentPackageIsTaken) {
  std::string data = zor_test::PackageBytes(3'000'000, 11, 977);
  const std::string md5 = zor::Md5::HexOf(data);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetHandler("/one.zip", [&data](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    answer.ranges = !zor_test::IsSegmentRange(r.Header("Range"));
    return answer;
  });
  fs::remove(fixture_.zip());
  Updater u = StartUpdater(fixture_, "u", server.url("/one.zip"), md5);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] {
        return LogText(u.data_home).find("will be downloaded") !=
               std::string::npos;
      },
      std::chrono::seconds(20)))
      << LogText(u.data_home);
  EXPECT_EQ(LogText(u.data_home).find("download failed"), std::string::npos);
  ASSERT_TRUE(zor_test::WaitForFile(fixture_.zip()));
  EXPECT_EQ(zor::Md5::HexOf(zor_test::ReadFile(fixture_.zip())), md5);
  server.Stop();
}

// A package of more than 65,535 entries is a zip64 archive: it installs.
TEST_F(WindowProgramTest, APackageOfMoreThan65535EntriesInstalls) {
  constexpr int kEntries = 70'000;
  // Written by hand and zipped as a folder: 70,000 names would not fit on
  // a command line.
  const fs::path src = fixture_.root() / "src";
  fs::create_directories(src / "Contents/MacOS");
  fs::create_directories(src / "Contents/Resources/n");
  fs::copy_file(ZOR_STUB_CLIENT, src / "Contents/MacOS/Lorvan");
  for (int i = 0; i < kEntries; ++i) {
    std::ofstream(src / "Contents/Resources/n" / (std::to_string(i) + ".txt"))
        << "new " << i;
  }
  fs::remove(fixture_.zip());
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.wait = true;
  options.cwd = src.string();
  ASSERT_EQ(lorvan::Spawn(
                {"zip", "-q", "-r", "-y", fixture_.zip().string(), "Contents"},
                options)
                .exit_status,
            0);
  const std::string md5 = zor::Md5::HexOf(zor_test::ReadFile(fixture_.zip()));
  Updater u = StartUpdater(fixture_, "u", "http://127.0.0.1:9/u.zip", md5);
  ASSERT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "install: "));
  EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(120))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  const std::string log = LogText(u.data_home);
  EXPECT_NE(log.find("install: installed"), std::string::npos) << log;
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);
}

// Answers that never bring the package, as a broken server or a flaky
// proxy gives them, each to a real updater of its own, all at once: those
// that say the package is not there (a 404, a 200 with no content, an
// error page) end in the failure state with their reason within seconds;
// a 503 for every probe, and a segment answered with a 502 and a 206 of
// another range in turn, within about a minute. Each window stays open
// with the reason and the retry button.
TEST_F(WindowProgramTest, AnswersThatNeverBringThePackageEndWithTheirReason) {
  const std::string data = zor_test::PackageBytes(2 << 20, 5, 3001);
  std::string page = "<html><body>Sign in to use this network</body></html>";
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/gone.zip", lorvan::HttpTestResponse::Make(404, "no"));
  server.SetResponse("/empty.zip", lorvan::HttpTestResponse::Make(200, ""));
  server.SetResponse("/page.zip",
                     lorvan::HttpTestResponse::Make(200, page, "text/html"));
  server.SetResponse("/busy.zip", lorvan::HttpTestResponse::Make(503, ""));
  auto asked = std::make_shared<std::atomic<int>>(0);
  server.SetHandler("/turn.zip", [&data,
                                  asked](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    const std::string range = r.Header("Range");
    if (!zor_test::IsSegmentRange(range))
      return answer;
    if ((*asked)++ % 2 == 0)
      return lorvan::HttpTestResponse::Make(502, "");
    const uint64_t first = std::stoull(range.substr(6)) + 100;
    answer.status = 206;
    answer.ranges = false;
    answer.body = data.substr(first, 1000);
    answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(first + 999) + "/" +
                                            std::to_string(data.size())}};
    return answer;
  });
  const struct {
    const char* name;
    const char* path;
    std::chrono::seconds within;
    const char* reason;
  } kCases[] = {
      {"404", "/gone.zip", std::chrono::seconds(15),
       "the server answered 404 Not Found"},
      {"no content", "/empty.zip", std::chrono::seconds(15),
       "the server answered 200 OK with no content"},
      {"error page", "/page.zip", std::chrono::seconds(15),
       "the server's answer is no zip package (it begins with \"<htm\")"},
      {"503 for ever", "/busy.zip", std::chrono::seconds(90),
       "nothing for 60 s, last: the server answered 503 Service "
       "Unavailable"},
      {"502 and another range in turn", "/turn.zip", std::chrono::seconds(90),
       "nothing for 60 s, last: the server answered "},
  };
  struct Run {
    zor_test::BundleFixture fixture;
    Updater updater;
  };
  std::vector<std::unique_ptr<Run>> runs;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : kCases) {
    runs.push_back(std::make_unique<Run>());
    fs::remove(runs.back()->fixture.zip());
    runs.back()->updater = StartUpdater(
        runs.back()->fixture, "u", server.url(c.path), zor::Md5::HexOf(data));
  }
  const std::string shown =
      std::string("shown: ") + zor::UpdaterWin::kFailedText;
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(c.name);
    Updater& u = runs[i]->updater;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return LogText(u.data_home).find(shown) != std::string::npos; },
        c.within - std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start)))
        << LogText(u.data_home);
    EXPECT_NE(LogText(u.data_home).find(shown + c.reason), std::string::npos)
        << LogText(u.data_home);
    EXPECT_TRUE(u.process.running());
  }
  EXPECT_GE(server.RequestsFor("/turn.zip").size(), 6u);
  for (auto& run : runs) {
    if (Window w = WindowOf(x_, run->updater.process.pid()))
      lorvan::desktop::testing::SendWindowDelete(x_, w);
    run->updater.process.WaitFor(std::chrono::seconds(10));
    run->updater.process.Terminate(milliseconds(0), SIGKILL);
  }
  server.Stop();
}

// An updater stopped while it holds the install lock: the built client
// started from the desktop shows a window of its own saying that an update
// is being installed, and stays; once the lock has gone unrenewed for the
// bound, the window goes and the client starts all the same. The updater,
// let go on, still installs a whole bundle and stops that client first.
TEST_F(WindowProgramTest, AStoppedUpdaterKeepsNoClientFromStarting) {
  constexpr int kEntries = 3000;
  zor_test::BundleFixture fixture;
  const std::string md5 = MakeSlowPackage(fixture, kEntries);
  PutRealClient(fixture);
  Updater u = StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5,
                           SlowUnzipEnv(fixture));
  ASSERT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return StagedResources(fixture) >= 100; }));
  ASSERT_EQ(kill(u.process.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{u.process.pid()};

  const fs::path home = fixture.root() / "home";
  fs::create_directories(home);
  const fs::path err = fixture.root() / "client-stderr";
  lorvan::SpawnOptions options;
  options.env = lorvan::ClientEnv(display_.name(), home.string());
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  options.fds = {{1, lorvan::kSpawnDevNull}, {2, err_fd}};
  lorvan::SpawnResult started =
      lorvan::Spawn({fixture.program().string()}, options);
  close(err_fd);
  ASSERT_TRUE(started.started);
  lorvan::ChildProcess client(started.pid);
  // Said where a desktop user sees it, and not on standard error only.
  Window window = 0;
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    window = WindowOf(x_, started.pid);
    return window != 0;
  }));
  EXPECT_NE(zor_test::ReadFile(err).find("an update is being installed"),
            std::string::npos)
      << zor_test::ReadFile(err);
  EXPECT_TRUE(client.running());

  // The stopped updater renews nothing: its lock, as it would be after the
  // bound, no longer holds the client back.
  const fs::path lock = fixture.bundle().parent_path() / ".Lorvan.app.lock";
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 31;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    return zor_test::ReadFile(err).find("starting all the same") !=
           std::string::npos;
  })) << zor_test::ReadFile(err);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return WindowOf(x_, started.pid) == 0 || !client.running(); }));
  const std::optional<lorvan::ExitStatus> early =
      client.WaitFor(milliseconds(0));
  EXPECT_NE(early.value_or(lorvan::ExitStatus()).ShellCode(), 75);

  // Let go on, the updater stops that client before its swap.
  kill(u.process.pid(), SIGCONT);
  EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(60))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  EXPECT_EQ(NewResources(fixture, kEntries), kEntries);
  EXPECT_TRUE(client.WaitFor(std::chrono::seconds(10)).has_value());
  client.Terminate(milliseconds(0), SIGKILL);
  // The client the updater started at the end.
  lorvan::desktop::testing::WaitUntil(
      [&] { return ProgramsUnder(fixture.root()).empty(); },
      std::chrono::seconds(10));
  for (const std::string& p : ProgramsUnder(fixture.root()))
    kill(std::stoi(p), SIGKILL);
}

// Installs that fail for a cause the window names: the disk filling up
// while the bundle is copied or the package unpacked ("no space left on"
// the bundle's folder, where a small file system can be mounted), and a
// link entry marked as made on another system than Unix, refused before
// anything is unpacked as a Unix one is.
TEST_F(WindowProgramTest, InstallFailuresNameTheirCause) {
  const struct {
    const char* name;
    bool big_resource;  // 4 MiB in the bundle, else in the package
    bool fat_link;
    const char* result;  // as logged after "install: "
  } kCases[] = {
      {"full disk while copying", true, false, "copy failed"},
      {"full disk while unpacking", false, false, "unpack failed"},
      {"a link made on FAT", false, true, "refused package"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string big(4 << 20, '\0');
    std::string md5;
    if (c.fat_link) {
      zor_test::WriteFile(
          fixture.zip(),
          zor_test::MakeZip({{"Contents/MacOS/Lorvan",
                              zor_test::ReadFile(ZOR_STUB_CLIENT), false, true},
                             {"Contents/Resources/away",
                              "../../../../../outside", true, false, 0}}));
      md5 = zor::Md5::HexOf(zor_test::ReadFile(fixture.zip()));
    } else if (c.big_resource) {
      zor_test::WriteFile(fixture.bundle() / "Contents/Resources/big.bin", big);
      md5 = MakeSlowPackage(fixture, 3);
    } else {
      md5 = fixture.MakePackage(
          {{"Contents/MacOS/Lorvan", ""}, {"Contents/Resources/big.bin", big}});
    }
    const fs::path program =
        fixture.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater";
    fs::remove(program);
    fs::copy_file(ZOR_UPDATER_PROGRAM, program);
    // The bundle's folder on a file system with 2 MiB to spare: less than
    // the copy or the unpacked package needs.
    std::optional<zor_test::SmallDisk> disk;
    const fs::path apps = fixture.bundle().parent_path();
    if (!c.fat_link) {
      uintmax_t used = 0;
      for (const auto& e : fs::recursive_directory_iterator(apps)) {
        if (e.is_regular_file() && !e.is_symlink())
          used += (e.file_size() + 4095) / 4096 * 4096 + 4096;
      }
      const fs::path stash = fixture.root() / "stash";
      fs::rename(apps, stash);
      fs::create_directory(apps);
      disk.emplace(apps, used + (2 << 20), /*with_updater=*/false);
      if (disk->mounted()) {
        fs::copy(stash, apps,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(stash);
      } else {
        fs::remove(apps);
        fs::rename(stash, apps);
      }
    }
    Updater u = StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5);
    ASSERT_TRUE(
        PressUntilLogged(x_, u.process.pid(), u.data_home, "install: "));
    const std::string log = LogText(u.data_home);
    EXPECT_NE(log.find(std::string("install: ") + c.result), std::string::npos)
        << log;
    std::string reason = "refused link";
    if (!c.fat_link) {
      reason = disk->mounted()  ? "no space left on " + apps.string()
               : c.big_resource ? "File too large"
                                : "unzip ended with";
    }
    EXPECT_NE(
        log.find(std::string("shown: ") + zor::UpdaterWin::kInstallFailedText),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(fixture.root() / "outside"));
    EXPECT_EQ(StagedResources(fixture), 0);
    if (Window w = WindowOf(x_, u.process.pid()))
      lorvan::desktop::testing::SendWindowDelete(x_, w);
    u.process.WaitFor(std::chrono::seconds(10));
    u.process.Terminate(milliseconds(0), SIGKILL);
  }
}

}  // namespace
