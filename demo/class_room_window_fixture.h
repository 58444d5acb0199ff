// The class-room window tests' fixture: the built client on our own Xvfb
// (with openbox for the tests that start it), its pages on a local server,
// and what the tests look at on the screen and in /proc.
#ifndef LORVAN_DEMO_CLASS_ROOM_WINDOW_FIXTURE_H_
#define LORVAN_DEMO_CLASS_ROOM_WINDOW_FIXTURE_H_

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

namespace class_room {

namespace fs = std::filesystem;
using lorvan::HttpTestResponse;
using lorvan::desktop::testing::Cardinal;
using lorvan::desktop::testing::Children;
using lorvan::desktop::testing::TopLevelOf;
using lorvan::desktop::testing::Utf8;
using lorvan::desktop::testing::WaitUntil;

inline constexpr auto kBound = std::chrono::seconds(60);
inline constexpr char kTitle[] = "Lorvan 8.8.9.1019.2";
inline constexpr unsigned long kPageColour = 0x3a7bd5;

// A page in the page's own colour from its top row; it posts the engine's
// events to /event, enters the class when asked by ?class, and leaves it
// when the client tells it to shut down, as a class-room page does. With
// ?deaf it enters the class and never leaves it; with ?hang it enters the
// class and then its script never yields. With ?busy it enters the class
// and the key 'b' keeps its script busy for 4 s; with ?alert, in class,
// the key 'a' shows an alert.
inline std::string RoomPage() {
  return "<!DOCTYPE html><html><head><style>html,body{margin:0;"
         "height:100%;background:#3a7bd5}</style></head><body><script>\n"
         "function post(p, b) { return fetch(p, {method: 'POST', body: b}); }\n"
         "function q(n, p) { return new Promise(function(r) {\n"
         "  window.cefQuery({request: JSON.stringify({funcName: n,\n"
         "    params: p || {}}), onSuccess: r, onFailure: r}); }); }\n"
         "window.onCefCallback = async function(e) {\n"
         "  await post('/event', JSON.stringify(e));\n"
         "  if (e.funcName == 'Shutdown' && location.search != '?deaf') {\n"
         "    await q('SetEnterClass', {isEnter: false});\n"
         "    post('/left', ''); } };\n"
         "addEventListener('pageshow', function() { post('/shown', ''); });\n"
         "addEventListener('keydown', function(e) {\n"
         "  post('/key/' + e.key, '');\n"
         "  if (location.search == '?busy' && e.key == 'b')\n"
         "    setTimeout(function() { var t = Date.now();\n"
         "      while (Date.now() - t < 4000) {} }, 200);\n"
         "  if (location.search == '?alert' && e.key == 'a')\n"
         "    setTimeout(function() { alert('a'); }, 200); });\n"
         "(async function() {\n"
         "  if (location.search == '?class' || location.search == '?deaf' ||\n"
         "      location.search == '?hang' || location.search == '?busy' ||\n"
         "      location.search == '?alert')\n"
         "    await q('SetEnterClass', {isEnter: true});\n"
         "  await post('/ready/' + location.search.substring(1), '');\n"
         "  if (location.search == '?hang')\n"
         "    setTimeout(function() { for (;;) {} }, 300);\n"
         "})();\n</script></body></html>";
}

// A window of another process somewhere inside `w` (Chromium's).
inline Window ForeignInside(Display* d, Window w, pid_t own) {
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
inline Geometry OnScreen(Display* d, Window w) {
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
inline int PageRowsFrom(Display* d, const Geometry& g, int top) {
  return lorvan::desktop::testing::RowsOfColour(
      XGetImage(d, DefaultRootWindow(d), g.x, g.y + top, g.width,
                g.height - top, AllPlanes, ZPixmap),
      kPageColour);
}

// A process as /proc shows it.
struct Process {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  std::string cmdline;  // arguments separated by NUL
};

inline std::vector<Process> Processes() {
  std::vector<Process> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos)
      continue;
    Process p;
    p.pid = std::stoi(name);
    std::istringstream fields(line.substr(paren + 2));
    fields >> p.state >> p.parent >> p.group;
    p.cmdline = lorvan::desktop::testing::ReadFile(entry.path() / "cmdline");
    out.push_back(p);
  }
  return out;
}

// The Chromium the client `client` started (the leader of its own process
// group), -1 when there is none.
inline pid_t ChromiumOf(pid_t client) {
  for (const Process& p : Processes()) {
    if (p.parent == client &&
        p.cmdline.find("--remote-debugging-pipe") != std::string::npos)
      return p.pid;
  }
  return -1;
}

// Processes of the group `group` that still run (not zombies).
inline int LiveInGroup(pid_t group) {
  int live = 0;
  for (const Process& p : Processes())
    live += p.group == group && p.state != 'Z';
  return live;
}

// Chromium's renderer processes in the group `group`.
inline std::vector<pid_t> RenderersIn(pid_t group) {
  std::vector<pid_t> out;
  for (const Process& p : Processes()) {
    if (p.group == group && p.state != 'Z' &&
        p.cmdline.find("--type=renderer") != std::string::npos)
      out.push_back(p.pid);
  }
  return out;
}

// A page with a text field at its top left that posts what it holds to
// /typed/<text>, a file field beside it and a link below them.
inline std::string TypingPage() {
  return "<!DOCTYPE html><html><body style='margin:0;background:#3a7bd5'>"
         "<input id=field style='position:absolute;left:10px;top:10px;"
         "width:300px;height:30px'><input type=file style='position:"
         "absolute;left:400px;top:10px;width:300px;height:30px'>"
         "<a href='/linked.html' "
         "style='position:absolute;left:10px;top:100px;font-size:40px'>"
         "link</a><script>\n"
         "function post(p) { return fetch(p, {method: 'POST'}); }\n"
         "field.addEventListener('input', function() {\n"
         "  post('/typed/' + field.value); });\n"
         "post('/ready/typing');\n</script></body></html>";
}

// The client's window with the page (more than 100 pixels wide), also
// inside a window manager's frame.
inline Window ClientWindowOf(Display* d, Window in, pid_t pid, int depth = 0) {
  for (Window w : Children(d, in)) {
    XWindowAttributes a;
    if (Cardinal(d, w, "_NET_WM_PID") == pid &&
        XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
        a.width > 100)
      return w;
    if (depth < 2) {
      if (Window inner = ClientWindowOf(d, w, pid, depth + 1))
        return inner;
    }
  }
  return 0;
}

inline bool Inside(Display* d, Window w, Window ancestor) {
  while (w && w != DefaultRootWindow(d)) {
    if (w == ancestor)
      return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
      return false;
    if (children)
      XFree(children);
    w = parent;
  }
  return false;
}

// The first name found in `w` or its windows below.
inline std::string NameIn(Display* d, Window w, int depth = 0) {
  std::string name = Utf8(d, w, "_NET_WM_NAME");
  if (!name.empty() || depth > 2)
    return name;
  for (Window c : Children(d, w)) {
    name = NameIn(d, c, depth + 1);
    if (!name.empty())
      return name;
  }
  return name;
}

// What a user would see besides the client: viewable top-levels (frames of
// a window manager included) that do not hold the client's window.
inline std::vector<std::string> Strangers(Display* d, Window client) {
  std::vector<std::string> out;
  for (Window w : Children(d, DefaultRootWindow(d))) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable ||
        a.width <= 1 || a.height <= 1 || Inside(d, client, w))
      continue;
    std::string name = NameIn(d, w);
    out.push_back(name.empty() ? "(no name)" : name);
  }
  return out;
}

// Viewable top-levels that are not the client's windows, by name.
inline std::vector<std::string> OthersThan(Display* d, pid_t client) {
  std::vector<std::string> out;
  for (Window w : Children(d, DefaultRootWindow(d))) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable ||
        a.width <= 1 || a.height <= 1 ||
        Cardinal(d, w, "_NET_WM_PID") == client)
      continue;
    std::string name = Utf8(d, w, "_NET_WM_NAME");
    out.push_back(name.empty() ? "(no name)" : name);
  }
  return out;
}

inline std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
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
    server_.SetResponse("/typing.html",
                        HttpTestResponse::Make(200, TypingPage(), "text/html"));
    server_.SetResponse(
        "/linked.html",
        HttpTestResponse::Make(200,
                               "<!DOCTYPE html><body><script>fetch('/ready/"
                               "linked', {method: 'POST'});</script></body>",
                               "text/html"));
  }
  void TearDown() override {
    child_.Terminate(std::chrono::milliseconds(0), SIGKILL);
    wm_.Terminate(std::chrono::milliseconds(0), SIGKILL);
    if (display_)
      XCloseDisplay(display_);
    server_.Stop();
  }

  void Start(const std::vector<std::string>& args) {
    const std::string origin =
        server_.url("").substr(0, server_.url("").size() - 1);
    lorvan::SpawnOptions options;
    options.env = lorvan::ClientEnv(xvfb_.name(), home_, origin);
    options.env.insert(options.env.end(), extra_env_.begin(), extra_env_.end());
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

  // openbox on the display, once it manages windows.
  bool StartWindowManager() {
    lorvan::SpawnOptions options;
    options.end_with_parent = true;
    options.env = {"DISPLAY=" + xvfb_.name(), "HOME=" + home_,
                   "XDG_CONFIG_HOME=" + home_ + "/config"};
    lorvan::SpawnResult wm = lorvan::Spawn({"openbox"}, options);
    if (!wm.started)
      return false;
    wm_ = lorvan::ChildProcess(wm.pid);
    return WaitUntil(
        [&] {
          return Cardinal(display_, DefaultRootWindow(display_),
                          "_NET_SUPPORTING_WM_CHECK") > 0;
        },
        kBound);
  }

  // The client's window once the page shows in it.
  Window WaitForWindow(const std::string& ready, int top) {
    Window window = 0;
    WaitUntil(
        [&] {
          window = ClientWindowOf(display_, DefaultRootWindow(display_), pid_);
          return window && Count(ready) > 0 &&
                 PageRowsFrom(display_, OnScreen(display_, window), top) > 0;
        },
        kBound);
    return window;
  }

  // The client on the typing page; its window once the page shows.
  Window StartOnTypingPage() {
    Start({"--url=" + server_.url("/typing.html")});
    return WaitForWindow("/ready/typing", 150);
  }

  // openbox, then the client on the server's `page` until it posts `ready`
  // and shows from `top` down; its window, 0 when it did not show.
  Window StartFramedOn(const std::string& page,
                       const std::string& ready,
                       int top = 0) {
    if (!StartWindowManager()) {
      ADD_FAILURE() << "openbox did not come up";
      return 0;
    }
    Start({"--url=" + server_.url(page)});
    return HasFatalFailure() ? 0 : WaitForWindow(ready, top);
  }

  // The window that has the X input focus.
  Window Focused() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return w;
  }

  // A click at (x, y) of the window |g| and a key, as the user gives them.
  void Click(const Geometry& g, int x, int y) {
    XTestFakeMotionEvent(display_, -1, g.x + x, g.y + y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  // Clicks the page at (x, y) of |g| until |chromium| has the X focus, as a
  // user clicks again when the first click is taken by the window manager.
  bool ClickUntilFocused(const Geometry& g, int x, int y, Window chromium) {
    return WaitUntil(
        [&] {
          Click(g, x, y);
          return WaitUntil([&] { return Focused() == chromium; },
                           std::chrono::seconds(1));
        },
        kBound);
  }
  // `sym` with the modifier keys `held` pressed.
  void Chord(const std::vector<KeySym>& held, KeySym sym) {
    for (KeySym m : held)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True,
                        CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto m = held.rbegin(); m != held.rend(); ++m)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False,
                        CurrentTime);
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

  // The client on /<name>.html: a page in the page's colour that posts
  // each press to /pressed and then runs `on_press` (a counter n starts at
  // 0), after running `at_load` once. Chromium's window's place once the
  // page shows, empty when it does not.
  Geometry StartOnPressingPage(const std::string& name,
                               const std::string& at_load,
                               const std::string& on_press) {
    server_.SetResponse(
        "/" + name + ".html",
        HttpTestResponse::Make(
            200,
            "<!DOCTYPE html><html><body style='margin:0;background:#3a7bd5'>"
            "<script>\nvar n = 0;\n" +
                at_load +
                "addEventListener('mousedown', function() {\n"
                "  fetch('/pressed', {method: 'POST'});\n  " +
                on_press + " });\nfetch('/ready/" + name +
                "', {method: 'POST'});\n</script></body></html>",
            "text/html"));
    Start({"--url=" + server_.url("/" + name + ".html")});
    const Window window = WaitForWindow("/ready/" + name, 0);
    const Window chromium = window ? ForeignInside(display_, window, pid_) : 0;
    return chromium ? OnScreen(display_, chromium) : Geometry{};
  }

  // Files in the client's own folder of downloads under way.
  std::vector<std::string> LeftDownloading() {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().parent_path().filename() == "lorvan-downloads")
        left.push_back(it->path().filename().string());
    }
    return left;
  }

  // The system's browser for the next Start: an xdg-open that notes each
  // address it gets, one a line, in the file it answers.
  fs::path StandInSystemBrowser() {
    const fs::path bin = temp_.path() / "bin";
    fs::create_directories(bin);
    const fs::path opened = temp_.path() / "opened.txt";
    {
      std::ofstream script(bin / "xdg-open");
      script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string()
             << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = getenv("PATH");
    extra_env_ = {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin")};
    return opened;
  }

  lorvan::desktop::testing::VirtualDisplay xvfb_;
  Display* display_ = nullptr;
  lorvan::HttpTestServer server_;
  lorvan::TempDir temp_{"lorvan_room_window"};
  const std::string home_ = temp_.str();
  lorvan::ChildProcess child_;
  lorvan::ChildProcess wm_;
  pid_t pid_ = -1;                      // the client's, for its windows
  std::vector<std::string> extra_env_;  // for the next Start
};

}  // namespace class_room

#endif  // LORVAN_DEMO_CLASS_ROOM_WINDOW_FIXTURE_H_
