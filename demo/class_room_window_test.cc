// The built client's class-room window on our own Xvfb: the client's own
// top-level holding Chromium's app window. Its title, its centred 800 x 600
// content showing the page from the top row down, the close decision of a
// class, and the controls bar with IsAdmin.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/spawn.h"
#include "base/testing/build_paths.h"
#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using lorvan::HttpTestResponse;
using lorvan::desktop::testing::Cardinal;
using lorvan::desktop::testing::Children;
using lorvan::desktop::testing::TopLevelOf;
using lorvan::desktop::testing::Utf8;
using lorvan::desktop::testing::WaitUntil;

constexpr auto kBound = std::chrono::seconds(60);
constexpr char kTitle[] = "Lorvan 8.8.9.1019.2";
constexpr unsigned long kPageColour = 0x3a7bd5;

// A page in the page's own colour from its top row; it posts the engine's
// events to /event, enters the class when asked by ?class, and leaves it
// when the client tells it to shut down, as a class-room page does.
std::string RoomPage() {
  return "<!DOCTYPE html><html><head><style>html,body{margin:0;"
         "height:100%;background:#3a7bd5}</style></head><body><script>\n"
         "function post(p, b) { return fetch(p, {method: 'POST', body: b}); }\n"
         "function q(n, p) { return new Promise(function(r) {\n"
         "  window.cefQuery({request: JSON.stringify({funcName: n,\n"
         "    params: p || {}}), onSuccess: r, onFailure: r}); }); }\n"
         "window.onCefCallback = async function(e) {\n"
         "  await post('/event', JSON.stringify(e));\n"
         "  if (e.funcName == 'Shutdown') {\n"
         "    await q('SetEnterClass', {isEnter: false});\n"
         "    post('/left', ''); } };\n"
         "addEventListener('pageshow', function() { post('/shown', ''); });\n"
         "addEventListener('keydown', function(e) {\n"
         "  post('/key/' + e.key, ''); });\n"
         "(async function() {\n"
         "  if (location.search == '?class')\n"
         "    await q('SetEnterClass', {isEnter: true});\n"
         "  post('/ready/' + location.search.substring(1), '');\n"
         "})();\n</script></body></html>";
}

// A window of another process somewhere inside `w` (Chromium's).
Window ForeignInside(Display* d, Window w, pid_t own) {
  for (Window c : Children(d, w)) {
    long pid = Cardinal(d, c, "_NET_WM_PID");
    if (pid > 0 && pid != own)
      return c;
    if (Window inner = ForeignInside(d, c, own))
      return inner;
  }
  return 0;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry OnScreen(Display* d, Window w) {
  Geometry g;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a))
    return g;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
  g.width = a.width;
  g.height = a.height;
  return g;
}

// Rows of the screen inside `g` from `top` on that are the page's colour
// all across, counted until the first that is not.
int PageRowsFrom(Display* d, const Geometry& g, int top) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), g.x, g.y + top, g.width,
                            g.height - top, AllPlanes, ZPixmap);
  if (!image)
    return 0;
  int rows = 0;
  for (int y = 0; y < image->height; ++y) {
    bool all = true;
    // The right edge may carry a scroll bar.
    for (int x = 0; x < image->width - 20 && all; ++x)
      all = (XGetPixel(image, x, y) & 0xffffff) == kPageColour;
    if (!all)
      break;
    ++rows;
  }
  XDestroyImage(image);
  return rows;
}

class ClassRoomWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(lorvan::ClientProgram())) << lorvan::ClientProgram();
    ASSERT_TRUE(xvfb_.Start("1600x1000x24"));
    // Windows come and go while the test looks at them.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(display_, nullptr);
    ASSERT_FALSE(home_.empty());
    ASSERT_TRUE(server_.Start());
    server_.SetDefaultHandler([](const lorvan::HttpTestRequest&) {
      return HttpTestResponse::Make(200, "");
    });
    server_.SetResponse("/room.html",
                        HttpTestResponse::Make(200, RoomPage(), "text/html"));
  }
  void TearDown() override {
    child_.Terminate(std::chrono::milliseconds(0), SIGKILL);
    if (display_)
      XCloseDisplay(display_);
    server_.Stop();
  }

  void Start(const std::vector<std::string>& args) {
    const std::string origin =
        server_.url("").substr(0, server_.url("").size() - 1);
    lorvan::SpawnOptions options;
    options.env = {"DISPLAY=" + xvfb_.name(),
                   "WAYLAND_DISPLAY=",
                   "LORVAN_ALLOWED_ORIGINS=" + origin,
                   "LORVAN_CLICK_REPORT_HOST=",
                   "LORVAN_UPDATE_HOST=",
                   "LORVAN_DOMAIN_CONF_HOSTS=",
                   "XDG_CACHE_HOME=" + home_ + "/cache",
                   "XDG_DATA_HOME=" + home_ + "/data",
                   "XDG_RUNTIME_DIR=" + home_};
    std::vector<std::string> argv = {lorvan::ClientProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    lorvan::SpawnResult client = lorvan::Spawn(argv, options);
    ASSERT_TRUE(client.started);
    child_ = lorvan::ChildProcess(client.pid);
    pid_ = client.pid;
  }

  // The exit status, -1 when the client did not end in time (it is killed
  // then).
  int WaitForExit() {
    std::optional<lorvan::ExitStatus> status = child_.WaitFor(kBound);
    if (!status) {
      child_.Terminate(std::chrono::milliseconds(0), SIGKILL);
      return -1;
    }
    return status->ShellCode();
  }

  size_t Count(const std::string& path) {
    return server_.RequestsFor(path).size();
  }
  size_t ShutdownEvents() {
    size_t n = 0;
    for (const auto& r : server_.RequestsFor("/event"))
      n += r.body.find("\"funcName\":\"Shutdown\"") != std::string::npos;
    return n;
  }

  // The codes of the page's "ForeClientReport" events, in order.
  std::string ForeReports() {
    std::string codes;
    for (const auto& r : server_.RequestsFor("/event")) {
      if (r.body.find("\"ForeClientReport\"") == std::string::npos)
        continue;
      codes += r.body.find("\"code\":1") != std::string::npos ? "1" : "0";
    }
    return codes;
  }

  // The client's window once the page shows in it.
  Window WaitForWindow(const std::string& ready, int top) {
    Window window = 0;
    WaitUntil(
        [&] {
          window = TopLevelOf(display_, pid_);
          return window && Count(ready) > 0 &&
                 PageRowsFrom(display_, OnScreen(display_, window), top) > 0;
        },
        kBound);
    return window;
  }

  // A click at (x, y) of the window |g| and a key, as the user gives them.
  void Click(const Geometry& g, int x, int y) {
    XTestFakeMotionEvent(display_, -1, g.x + x, g.y + y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  void Key(KeySym sym, bool shift = false, bool control = false) {
    const KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
    const KeyCode control_code = XKeysymToKeycode(display_, XK_Control_L);
    if (shift)
      XTestFakeKeyEvent(display_, shift_code, True, CurrentTime);
    if (control)
      XTestFakeKeyEvent(display_, control_code, True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (control)
      XTestFakeKeyEvent(display_, control_code, False, CurrentTime);
    if (shift)
      XTestFakeKeyEvent(display_, shift_code, False, CurrentTime);
    XFlush(display_);
  }

  lorvan::desktop::testing::VirtualDisplay xvfb_;
  Display* display_ = nullptr;
  lorvan::HttpTestServer server_;
  lorvan::TempDir temp_{"lorvan_room_window"};
  const std::string home_ = temp_.str();
  lorvan::ChildProcess child_;
  pid_t pid_ = -1;  // the client's, for its windows
};

TEST_F(ClassRoomWindowTest, OwnWindowCentredWithThePageAndTheCloseDecision) {
  Start({"--url=" + server_.url("/room.html?class")});
  Window window = WaitForWindow("/ready/class", 0);
  ASSERT_NE(window, 0u);

  // The client's title and an 800 x 600 content area centred on the screen.
  EXPECT_EQ(Utf8(display_, window, "_NET_WM_NAME"), kTitle);
  const Geometry g = OnScreen(display_, window);
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 600);
  EXPECT_EQ(g.x, (1600 - 800) / 2);
  EXPECT_EQ(g.y, (1000 - 600) / 2);
  // Chromium's window fills it, and the page's colour starts at the top
  // row: no tab strip, address bar or infobar.
  Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  const Geometry inner = OnScreen(display_, chromium);
  EXPECT_EQ(inner.x, g.x);
  EXPECT_EQ(inner.y, g.y);
  EXPECT_EQ(inner.width, 800);
  EXPECT_EQ(inner.height, 600);
  EXPECT_GE(PageRowsFrom(display_, g, 0), 590);

  // The client hands its keyboard on to Chromium's window. In class, the
  // window losing and regaining the focus reaches the page once each (the
  // focus passing on to Chromium's window inside it is no loss).
  auto focus = [&] {
    Window w = 0;
    int revert;
    XGetInputFocus(display_, &w, &revert);
    return w;
  };
  EXPECT_TRUE(WaitUntil([&] { return focus() == chromium; }, kBound));
  Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0,
                                     0, 20, 20, 0, 0, 0);
  XMapWindow(display_, other);
  XSync(display_, False);
  XSetInputFocus(display_, other, RevertToParent, CurrentTime);
  XFlush(display_);
  EXPECT_TRUE(WaitUntil([&] { return ForeReports() == "1"; }, kBound))
      << ForeReports();
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XFlush(display_);
  EXPECT_TRUE(WaitUntil([&] { return ForeReports() == "10"; }, kBound))
      << ForeReports();
  EXPECT_TRUE(WaitUntil([&] { return focus() == chromium; }, kBound));

  // In class the window manager's close is refused: the window stays and
  // the page is told to shut down, once; the page then leaves the class.
  lorvan::desktop::testing::SendWindowDelete(display_, window);
  ASSERT_TRUE(WaitUntil([&] { return Count("/left") == 1; }, kBound));
  EXPECT_EQ(ShutdownEvents(), 1u);
  EXPECT_EQ(TopLevelOf(display_, pid_), window);

  // Out of class the same close ends the client.
  lorvan::desktop::testing::SendWindowDelete(display_, window);
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(ShutdownEvents(), 1u);
  EXPECT_EQ(ForeReports(), "10");
}

TEST_F(ClassRoomWindowTest, AdminControlsBarAboveThePageGoesBack) {
  server_.SetResponse(
      "/second.html",
      HttpTestResponse::Make(
          200,
          "<!DOCTYPE html><body style='background:#fff'><script>"
          "fetch('/ready/second', {method: 'POST'});</script></body>",
          "text/html"));
  // Switch names are case-blind; the word counts anywhere.
  Start({"--url=" + server_.url("/room.html"), "--role=IsAdmin"});
  Window window = WaitForWindow("/ready/", 32);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  // The bar's 32 rows come on top of the 800 x 600 page.
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 632);
  EXPECT_EQ(g.y, (1000 - 632) / 2);
  EXPECT_EQ(PageRowsFrom(display_, g, 0), 0);
  EXPECT_GE(PageRowsFrom(display_, g, 32), 590);

  // Type the second page's address into the field and go there, then Back.
  auto click = [&](int x, int y) { Click(g, x, y); };
  auto key = [&](KeySym sym, bool shift = false, bool control = false) {
    Key(sym, shift, control);
  };
  // The field takes input once the first load has begun: until the second
  // page is asked for, select what the field holds and type over it.
  const std::string address = server_.url("/second.html");
  ASSERT_TRUE(WaitUntil(
      [&] {
        click(304 + 100, 16);
        key(XK_a, false, true);
        for (char c : address) {
          if (c == ':')
            key(XK_colon, true);
          else if (c == '/')
            key(XK_slash);
          else if (c == '.')
            key(XK_period);
          else
            key(static_cast<KeySym>(c));
        }
        key(XK_Return);
        XFlush(display_);
        return WaitUntil([&] { return Count("/ready/second") == 1; },
                         std::chrono::seconds(2));
      },
      kBound));

  // Back (the first button) returns to the room page (which may come back
  // from the cache, without running its scripts again).
  const size_t before = Count("/shown");
  ASSERT_TRUE(WaitUntil(
      [&] {
        click(8 + 36, 16);
        return WaitUntil([&] { return Count("/shown") > before; },
                         std::chrono::seconds(2));
      },
      kBound));
}

// The page's keyboard goes to the address field when the field is clicked,
// and back to the page when the page is: a click in Chromium's window takes
// the keyboard, as under a window manager.
TEST_F(ClassRoomWindowTest, AClickInThePageTakesTheKeyboardBackFromTheField) {
  Start({"--url=" + server_.url("/room.html"), "--role=IsAdmin"});
  Window window = WaitForWindow("/ready/", 32);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  auto focused = [&] {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return w;
  };
  ASSERT_TRUE(WaitUntil([&] { return focused() == chromium; }, kBound));

  // The field: the keyboard is the client window's, keys are not the page's.
  Click(g, 304 + 100, 16);
  ASSERT_TRUE(WaitUntil([&] { return focused() == window; }, kBound));
  Key(XK_y);
  EXPECT_FALSE(WaitUntil([&] { return Count("/key/y") > 0; },
                         std::chrono::milliseconds(500)));

  // A click in the page, and its keys are the page's again.
  Click(g, 400, 32 + 300);
  ASSERT_TRUE(WaitUntil([&] { return focused() == chromium; }, kBound));
  Key(XK_z);
  EXPECT_TRUE(WaitUntil([&] { return Count("/key/z") > 0; }, kBound));
}

}  // namespace
