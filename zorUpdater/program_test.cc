// The real zorUpdater program, started the way the client starts it: from
// its copy in Contents/Frameworks/temp with the four entries.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "base/spawn.h"
#include "base/testing/http_test_server.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/md5.h"
#include "zorUpdater/testdata/bundle_fixture.h"

// Last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (fixture_.root() / "data").c_str(), 1);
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
  std::string data(2 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 4099);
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

}  // namespace
