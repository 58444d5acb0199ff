// The built client under a real window manager that frames its clients
// (openbox) on our own Xvfb: Chromium's window inside the client's must come
// up with the page at every start, whatever the window manager did with it
// before the client took it. Several displays run side by side, each with
// its own window manager and client; each client starts again and again.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/spawn.h"
#include "base/testing/build_paths.h"
#include "base/testing/ci.h"
#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lorvan::HttpTestResponse;
using lorvan::desktop::testing::Cardinal;
using lorvan::desktop::testing::Children;
using lorvan::desktop::testing::Utf8;

constexpr char kTitle[] = "Lorvan 8.8.9.1019.2";
constexpr unsigned long kPageColour = 0x3a7bd5;
constexpr int kDisplays = 3;
constexpr int kStarts = 30;
// From the client's start to the page in its window.
constexpr auto kShowBound = std::chrono::seconds(10);

Window Parent(Display* d, Window w) {
  Window root, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) && children)
    XFree(children);
  return parent;
}

// The first window below `w` (depth first) that `match` takes.
template <typename Match>
Window Find(Display* d, Window w, const Match& match) {
  for (Window c : Children(d, w)) {
    if (match(c))
      return c;
    if (Window inner = Find(d, c, match))
      return inner;
  }
  return 0;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The client's own top-level, wherever the window manager put it.
Window ClientWindow(Display* d, pid_t pid) {
  return Find(d, DefaultRootWindow(d), [&](Window w) {
    return Cardinal(d, w, "_NET_WM_PID") == pid &&
           Utf8(d, w, "_NET_WM_NAME") == kTitle && Viewable(d, w);
  });
}

// The share of points of a grid over `w`'s area on the screen that show
// the page's colour, 0 to 1.
double PageShare(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.width < 100 || a.height < 100)
    return 0;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, a.width, a.height,
                            AllPlanes, ZPixmap);
  if (!image)
    return 0;
  int points = 0, page = 0;
  // Off the right edge, which may carry a scroll bar.
  for (int py = 4; py < image->height - 4; py += 16) {
    for (int px = 4; px < image->width - 24; px += 16) {
      ++points;
      page += (XGetPixel(image, px, py) & 0xffffff) == kPageColour;
    }
  }
  XDestroyImage(image);
  return points ? static_cast<double>(page) / points : 0;
}

// Chromium's page window: of another process than the client, not one of
// the small ones it keeps unmapped.
Window ChromiumWindow(Display* d, pid_t client) {
  return Find(d, DefaultRootWindow(d), [&](Window w) {
    const long pid = Cardinal(d, w, "_NET_WM_PID");
    XWindowAttributes a;
    return pid > 0 && pid != client && XGetWindowAttributes(d, w, &a) &&
           a.width > 100;
  });
}

// Gives Chromium's window to the root, as a window manager may; whether
// the client has it back in `holder` within `bound`.
bool TakenBackWithin(Display* d,
                     Window chromium,
                     Window holder,
                     std::chrono::milliseconds bound) {
  XReparentWindow(d, chromium, DefaultRootWindow(d), 10, 10);
  XSync(d, False);
  return lorvan::desktop::testing::WaitUntil(
      [&] { return Parent(d, chromium) == holder; }, bound);
}

// Where Chromium's window is, for a failure's message.
std::string Describe(Display* d, pid_t client, Window own) {
  std::ostringstream out;
  out << "client window " << own;
  XWindowAttributes o{};
  if (own && XGetWindowAttributes(d, own, &o))
    out << " " << o.width << "x" << o.height << ", page colour on "
        << PageShare(d, own) << " of it";
  Window chromium = ChromiumWindow(d, client);
  if (!chromium)
    return out.str() + ", no window of Chromium";
  XWindowAttributes a{};
  XGetWindowAttributes(d, chromium, &a);
  out << ", Chromium's " << chromium << " in " << Parent(d, chromium)
      << " map state " << a.map_state << " at " << a.x << "," << a.y << " "
      << a.width << "x" << a.height;
  return out.str();
}

// One display with its window manager, and the client started on it again
// and again.
class Seat {
 public:
  explicit Seat(const std::string& page_url) : page_url_(page_url) {}
  ~Seat() {
    client_.Terminate(std::chrono::milliseconds(0), SIGKILL);
    wm_.Terminate(std::chrono::milliseconds(0), SIGKILL);
    if (display_)
      XCloseDisplay(display_);
  }

  bool Start(std::string* error) {
    if (temp_.path().empty())
      return *error = "no temporary folder", false;
    if (!xvfb_.Start("1280x800x24"))
      return *error = "Xvfb could not start", false;
    display_ = XOpenDisplay(xvfb_.name().c_str());
    if (!display_)
      return *error = "cannot open " + xvfb_.name(), false;
    lorvan::SpawnOptions options;
    options.end_with_parent = true;
    options.env = {"DISPLAY=" + xvfb_.name(), "HOME=" + home_,
                   "XDG_CONFIG_HOME=" + home_ + "/config",
                   "XDG_CACHE_HOME=" + home_ + "/cache"};
    lorvan::SpawnResult wm = lorvan::Spawn({"openbox"}, options);
    if (!wm.started)
      return *error = "openbox could not start", false;
    wm_ = lorvan::ChildProcess(wm.pid);
    // Running once it claims the screen: the check window on the root.
    if (!lorvan::desktop::testing::WaitUntil([&] {
          return Cardinal(display_, DefaultRootWindow(display_),
                          "_NET_SUPPORTING_WM_CHECK") > 0;
        }))
      return *error = "openbox did not come up", false;
    return true;
  }

  void Launch(const std::string& origin) {
    lorvan::SpawnOptions options;
    options.env = lorvan::ClientEnv(xvfb_.name(), home_, origin);
    // Its output, for a start that fails.
    log_ = home_ + "/client.log";
    const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    options.fds = {{2, out}};
    lorvan::SpawnResult client =
        lorvan::Spawn({lorvan::ClientProgram(), "--url=" + page_url_}, options);
    close(out);
    started_ = Clock::now();
    shown_ = false;
    window_ = 0;
    if (client.started)
      client_ = lorvan::ChildProcess(client.pid);
  }

  // Looks once; true once the page showed in the client's window.
  bool Look() {
    if (shown_)
      return true;
    if (!client_.running())
      return false;
    window_ = ClientWindow(display_, client_.pid());
    shown_ = window_ && PageShare(display_, window_) > 0.9;
    return shown_;
  }

  Display* display() const { return display_; }
  pid_t client_pid() const { return client_.pid(); }
  Window window() const { return window_; }

  bool overdue() const { return Clock::now() - started_ > kShowBound; }
  bool shown() const { return shown_; }
  std::string Describe() {
    const Window own =
        window_ ? window_ : ClientWindow(display_, client_.pid());
    // The client's last lines but Chromium's usual complaints.
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.find("dbus") == std::string::npos &&
          line.find("GpuControl") == std::string::npos)
        lines.push_back(line.substr(0, 160));
    }
    std::string tail;
    for (size_t i = lines.size() > 20 ? lines.size() - 20 : 0; i < lines.size();
         ++i)
      tail += "\n    " + lines[i];
    return xvfb_.name() + ": " + ::Describe(display_, client_.pid(), own) +
           tail;
  }

  // Closes the client's window, as its user does; out of class that ends
  // it.
  void End() {
    if (Window w = ClientWindow(display_, client_.pid()))
      lorvan::desktop::testing::SendWindowDelete(display_, w);
    if (!client_.WaitFor(std::chrono::seconds(20)))
      client_.Terminate(std::chrono::milliseconds(0), SIGKILL);
  }

 private:
  const std::string page_url_;
  lorvan::TempDir temp_{"lorvan_framed"};
  const std::string home_ = temp_.str();
  lorvan::desktop::testing::VirtualDisplay xvfb_;
  Display* display_ = nullptr;
  lorvan::ChildProcess wm_;
  lorvan::ChildProcess client_;
  std::string log_;
  Clock::time_point started_;
  bool shown_ = false;
  Window window_ = 0;
};

class FramingWindowManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(lorvan::ClientProgram())) << lorvan::ClientProgram();
    // Windows come and go while the test looks at them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_TRUE(server.Start());
    server.SetDefaultHandler([](const lorvan::HttpTestRequest&) {
      return HttpTestResponse::Make(200, "");
    });
    server.SetResponse(
        "/room.html",
        HttpTestResponse::Make(200,
                               "<!DOCTYPE html><html><head><style>html,body{"
                               "margin:0;height:100%;background:#3a7bd5}"
                               "</style></head><body></body></html>",
                               "text/html"));
    origin = server.url("").substr(0, server.url("").size() - 1);
  }

  // Starts `seat` and the client on it until the page shows; Chromium's
  // window then and the one holding it.
  void ShowThePage(Seat& seat, Window* chromium, Window* holder) {
    std::string error;
    const bool started = seat.Start(&error);
    LORVAN_REQUIRE_OR_SKIP(started, error);
    seat.Launch(origin);
    ASSERT_TRUE(lorvan::desktop::testing::WaitUntil([&] { return seat.Look(); },
                                                    std::chrono::seconds(60)));
    *chromium = ChromiumWindow(seat.display(), seat.client_pid());
    ASSERT_NE(*chromium, 0u);
    *holder = Parent(seat.display(), *chromium);
  }

  lorvan::HttpTestServer server;
  std::string origin;
};

TEST_F(FramingWindowManagerTest, ThePageShowsAtEveryStart) {
  std::vector<std::unique_ptr<Seat>> seats;
  for (int i = 0; i < kDisplays; ++i) {
    seats.push_back(std::make_unique<Seat>(server.url("/room.html")));
    std::string error;
    const bool started = seats.back()->Start(&error);
    LORVAN_REQUIRE_OR_SKIP(started, error);
  }

  int starts = 0, shown = 0;
  std::vector<std::string> failures;
  while (starts < kStarts) {
    std::vector<Seat*> round;
    for (auto& seat : seats) {
      if (starts + static_cast<int>(round.size()) < kStarts)
        round.push_back(seat.get());
    }
    for (Seat* seat : round)
      seat->Launch(origin);
    starts += static_cast<int>(round.size());
    for (;;) {
      bool waiting = false;
      for (Seat* seat : round)
        waiting |= !seat->Look() && !seat->overdue();
      if (!waiting)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (Seat* seat : round) {
      if (seat->Look())
        ++shown;
      else
        failures.push_back(seat->Describe());
      seat->End();
    }
  }
  std::string why;
  for (const std::string& f : failures)
    why += "\n  " + f;
  EXPECT_EQ(shown, kStarts) << "the page did not show within 10 s:" << why;
}

}  // namespace

namespace {

// Chromium's window held in the client's, then taken from it as a window
// manager would (withdrawn, or given back to the root): it is back, with the
// page, at once.
TEST_F(FramingWindowManagerTest, AHeldWindowTakenAwayComesBack) {
  Seat seat(server.url("/room.html"));
  Window chromium = 0, holder = 0;
  ShowThePage(seat, &chromium, &holder);
  if (HasFatalFailure() || IsSkipped())
    return;
  Display* d = seat.display();
  const struct {
    const char* what;
    void (*take)(Display*, Window);
  } cases[] = {
      {"unmapped", [](Display* d, Window w) { XUnmapWindow(d, w); }},
      {"given to the root",
       [](Display* d, Window w) {
         XReparentWindow(d, w, DefaultRootWindow(d), 10, 10);
       }},
  };
  for (const auto& c : cases) {
    c.take(d, chromium);
    XSync(d, False);
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] {
          return Parent(d, chromium) == holder && Viewable(d, chromium) &&
                 PageShare(d, seat.window()) > 0.9;
        },
        std::chrono::seconds(5)))
        << c.what << ": " << seat.Describe();
  }
  seat.End();
}

}  // namespace

namespace {

// A window manager that takes Chromium's window in bursts, with pauses
// between them, fights all the same: once the client has left the window
// where it went, it leaves it there for good.
TEST_F(FramingWindowManagerTest, AWindowTakenInBurstsIsLeftForGood) {
  Seat seat(server.url("/room.html"));
  Window chromium = 0, holder = 0;
  ShowThePage(seat, &chromium, &holder);
  if (HasFatalFailure() || IsSkipped())
    return;
  Display* d = seat.display();
  int taken_back = 0;
  for (int burst = 0; burst < 6; ++burst) {
    for (int i = 0; i < 5; ++i) {
      taken_back +=
          TakenBackWithin(d, chromium, holder, std::chrono::milliseconds(300));
    }
    usleep(2100 * 1000);
  }
  EXPECT_GE(taken_back, 1) << seat.Describe();
  EXPECT_LE(taken_back, 6) << seat.Describe();
  EXPECT_NE(Parent(d, chromium), holder) << seat.Describe();
  seat.End();
}

// A window manager that takes Chromium's window away again each time it is
// back would fight the client for ever: after a few take-backs in a row the
// client leaves it where it went.
TEST_F(FramingWindowManagerTest, AWindowTakenAgainAndAgainIsLeftWhereItWent) {
  Seat seat(server.url("/room.html"));
  Window chromium = 0, holder = 0;
  ShowThePage(seat, &chromium, &holder);
  if (HasFatalFailure() || IsSkipped())
    return;
  Display* d = seat.display();
  int taken_back = 0;
  for (int i = 0; i < 20; ++i) {
    if (!TakenBackWithin(d, chromium, holder, std::chrono::seconds(2)))
      break;
    ++taken_back;
  }
  EXPECT_GE(taken_back, 1) << seat.Describe();
  EXPECT_LE(taken_back, 6) << seat.Describe();
  EXPECT_FALSE(lorvan::desktop::testing::WaitUntil(
      [&] { return Parent(d, chromium) == holder; },
      std::chrono::milliseconds(1500)))
      << seat.Describe();
  seat.End();
}

}  // namespace
