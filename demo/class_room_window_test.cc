// The built client's class-room window on our own Xvfb: the client's own
// top-level holding Chromium's app window. Its title, its centred 800 x 600
// content showing the page from the top row down, the close decision of a
// class, and the controls bar with IsAdmin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_util.h"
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
// when the client tells it to shut down, as a class-room page does. With
// ?deaf it enters the class and never leaves it; with ?hang it enters the
// class and then its script never yields. With ?busy it enters the class
// and the key 'b' keeps its script busy for 4 s; with ?alert, in class,
// the key 'a' shows an alert.
std::string RoomPage() {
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

// A process as /proc shows it.
struct Process {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  std::string cmdline;  // arguments separated by NUL
};

std::vector<Process> Processes() {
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
pid_t ChromiumOf(pid_t client) {
  for (const Process& p : Processes()) {
    if (p.parent == client &&
        p.cmdline.find("--remote-debugging-pipe") != std::string::npos)
      return p.pid;
  }
  return -1;
}

// Processes of the group `group` that still run (not zombies).
int LiveInGroup(pid_t group) {
  int live = 0;
  for (const Process& p : Processes())
    live += p.group == group && p.state != 'Z';
  return live;
}

// Chromium's renderer processes in the group `group`.
std::vector<pid_t> RenderersIn(pid_t group) {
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
std::string TypingPage() {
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

// A page that opens popups on clicks in its five rows (70 px apart from
// y = 30): a link with target=_blank, window.open plain, with features and
// with noopener (the popups' addresses are /pop/<row>), and window.open of
// a link of the client's own scheme.
std::string PopupPage() {
  return "<!DOCTYPE html><html><body style='margin:0;background:#3a7bd5;"
         "font-size:30px'>"
         "<a href='/pop/link' target=_blank style='position:absolute;"
         "left:10px;top:10px;height:50px'>link</a>"
         "<button id=plain style='position:absolute;left:10px;top:80px;"
         "height:50px'>plain</button>"
         "<button id=features style='position:absolute;left:10px;top:150px;"
         "height:50px'>features</button>"
         "<button id=noopener style='position:absolute;left:10px;top:220px;"
         "height:50px'>noopener</button>"
         "<button id=custom style='position:absolute;left:10px;top:290px;"
         "height:50px'>custom</button><script>\n"
         "plain.onclick = function() { open('/pop/plain'); };\n"
         "features.onclick = function() {\n"
         "  open('/pop/features', 'f', 'width=300,height=200'); };\n"
         "noopener.onclick = function() {\n"
         "  open('/pop/noopener', '_blank', 'noopener'); };\n"
         "custom.onclick = function() { open('lorvn://pop'); };\n"
         "addEventListener('mousedown', function() {\n"
         "  fetch('/pressed', {method: 'POST'}); });\n"
         "fetch('/ready/popups', {method: 'POST'});\n"
         "</script></body></html>";
}

// The client's window with the page (more than 100 pixels wide), also
// inside a window manager's frame.
Window ClientWindowOf(Display* d, Window in, pid_t pid, int depth = 0) {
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

bool Inside(Display* d, Window w, Window ancestor) {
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
std::string NameIn(Display* d, Window w, int depth = 0) {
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
std::vector<std::string> Strangers(Display* d, Window client) {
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
std::vector<std::string> OthersThan(Display* d, pid_t client) {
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

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

// An X display that answers late: a TCP display on 127.0.0.1 whose every
// connection reaches the real server (a local display ":N") only after a
// delay, as a loaded or distant server does.
class LateDisplay {
 public:
  ~LateDisplay() {
    state_->stop = true;
    if (listener_ >= 0)
      shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      close(listener_);
  }

  bool Start(const std::string& server, std::chrono::milliseconds delay) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (number_ = 60; number_ < 100; ++number_) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(6000 + number_));
      if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
        break;
    }
    if (number_ >= 100 || listen(listener_, 16) != 0)
      return false;
    const std::string path = "/tmp/.X11-unix/X" + server.substr(1);
    std::shared_ptr<State> state = state_;
    const int listener = listener_;
    thread_ = std::thread([state, listener, path, delay] {
      for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 || state->stop) {
          if (client >= 0)
            close(client);
          return;
        }
        std::thread(Forward, state, client, path, delay).detach();
      }
    });
    return true;
  }

  std::string name() const { return "127.0.0.1:" + std::to_string(number_); }

 private:
  struct State {
    std::atomic<bool> stop{false};
  };

  static void Forward(std::shared_ptr<State> state,
                      int client,
                      std::string path,
                      std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      char buffer[65536];
      bool open = true;
      while (open && !state->stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
          continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (!fds[i].revents)
            continue;
          const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
          open = n > 0 &&
                 lorvan::WriteFully(fds[1 - i].fd, std::string_view(buffer, n));
        }
      }
    }
    close(server);
    close(client);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  int listener_ = -1;
  int number_ = 0;
  std::thread thread_;
};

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

  // A click at (x, y) of the window |g| and a key, as the user gives them.
  void Click(const Geometry& g, int x, int y) {
    XTestFakeMotionEvent(display_, -1, g.x + x, g.y + y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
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

// A signal is the system's (log-out, a service manager) or the terminal's,
// not the user's close: the page is told to shut down, but a page that
// keeps its class does not keep the client. It ends after a grace of 5 s,
// or at once on a second signal, and nothing of Chromium stays.
TEST_F(ClassRoomWindowTest, SignalsEndAClientInClassWhosePageKeepsTheClass) {
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    int first, second;   // second 0: none
    milliseconds bound;  // from the first signal
  } kCases[] = {
      {"SIGTERM, the grace runs out", SIGTERM, 0, milliseconds(6000)},
      {"SIGINT, then SIGINT", SIGINT, SIGINT, milliseconds(2000)},
      {"SIGTERM, then SIGINT", SIGTERM, SIGINT, milliseconds(2000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    Start({"--url=" + server_.url("/room.html?deaf")});
    ASSERT_NE(WaitForWindow("/ready/deaf", 0), 0u);
    const pid_t chromium = ChromiumOf(pid_);
    ASSERT_GT(chromium, 0);
    const auto signalled = std::chrono::steady_clock::now();
    child_.Signal(c.first);
    // The page hears of it first.
    ASSERT_TRUE(WaitUntil([&] { return ShutdownEvents() == 1; }, c.bound));
    if (c.second)
      child_.Signal(c.second);
    const auto left =
        c.bound - std::chrono::duration_cast<milliseconds>(
                      std::chrono::steady_clock::now() - signalled);
    std::optional<lorvan::ExitStatus> status =
        child_.WaitFor(std::max(left, milliseconds(0)));
    EXPECT_TRUE(status.has_value());
    if (!status) {
      child_.Terminate(milliseconds(0), SIGKILL);
      kill(-chromium, SIGKILL);
      continue;
    }
    EXPECT_TRUE(WaitUntil([&] { return LiveInGroup(chromium) == 0; },
                          std::chrono::seconds(5)))
        << LiveInGroup(chromium) << " of Chromium's processes still run";
    EXPECT_EQ(ShutdownEvents(), 1u);
  }
}

// A renderer that dies in class leaves no page to decide about the close:
// the window's close is the user's again.
TEST_F(ClassRoomWindowTest, CloseEndsAClientInClassAfterItsRendererDied) {
  Start({"--url=" + server_.url("/room.html?deaf")});
  Window window = WaitForWindow("/ready/deaf", 0);
  ASSERT_NE(window, 0u);
  const pid_t chromium = ChromiumOf(pid_);
  ASSERT_GT(chromium, 0);
  const std::vector<pid_t> renderers = RenderersIn(chromium);
  ASSERT_FALSE(renderers.empty());
  for (pid_t renderer : renderers)
    kill(renderer, SIGKILL);
  // The user closes the window once it shows the crash, as often as it
  // takes within 5 s.
  std::optional<lorvan::ExitStatus> status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!status && std::chrono::steady_clock::now() < until) {
    lorvan::desktop::testing::SendWindowDelete(display_, window);
    status = child_.WaitFor(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ShellCode(), 0);
  EXPECT_TRUE(WaitUntil([&] { return LiveInGroup(chromium) == 0; },
                        std::chrono::seconds(5)));
}

// No key brings up Chromium's own browser: its new tabs and windows, its
// pages (history, downloads, bookmarks, settings), its task manager and
// developer tools are gone again at once, in class or not; the page still
// takes what is typed.
TEST_F(ClassRoomWindowTest, NoKeyOpensAWindowOfChromiumsOwn) {
  const Window window = StartOnTypingPage();
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  constexpr KeySym kCtrl = XK_Control_L, kShift = XK_Shift_L, kAlt = XK_Alt_L;
  const struct {
    const char* name;
    std::vector<KeySym> held;
    KeySym key;
  } kKeys[] = {
      {"Ctrl+T new tab", {kCtrl}, XK_t},
      {"Ctrl+N new window", {kCtrl}, XK_n},
      {"Ctrl+Shift+N incognito window", {kCtrl, kShift}, XK_n},
      {"Ctrl+H history", {kCtrl}, XK_h},
      {"Ctrl+J downloads", {kCtrl}, XK_j},
      {"Ctrl+Shift+O bookmarks manager", {kCtrl, kShift}, XK_o},
      {"Ctrl+Shift+Delete clear browsing data", {kCtrl, kShift}, XK_Delete},
      {"Ctrl+Shift+T reopen closed tab", {kCtrl, kShift}, XK_t},
      {"Shift+Esc task manager", {kShift}, XK_Escape},
      {"F12 developer tools", {}, XK_F12},
      {"Ctrl+Shift+I developer tools", {kCtrl, kShift}, XK_i},
      {"Ctrl+Shift+J console", {kCtrl, kShift}, XK_j},
      {"Ctrl+U view source", {kCtrl}, XK_u},
      {"Ctrl+O open file", {kCtrl}, XK_o},
      {"Ctrl+S save page", {kCtrl}, XK_s},
      {"Alt+F menu", {kAlt}, XK_f},
      {"F10 menu", {}, XK_F10},
      {"Alt+Home home page", {kAlt}, XK_Home},
      {"Ctrl+Shift+B bookmarks bar", {kCtrl, kShift}, XK_b},
      // Print preview shows inside the window, as the page's own printing
      // does; Esc leaves it (below).
      {"Ctrl+P print", {kCtrl}, XK_p},
  };
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.name);
    // The keyboard in the page's field, as the user has it.
    Click(g, 50, 25);
    Chord(k.held, k.key);
    const auto pressed = std::chrono::steady_clock::now();

    // Whatever it opens shows within a moment, and is gone 3 s after the
    // key.
    WaitUntil([&] { return !OthersThan(display_, pid_).empty(); },
              std::chrono::milliseconds(1500));
    const auto left =
        std::chrono::seconds(3) - (std::chrono::steady_clock::now() - pressed);
    EXPECT_TRUE(WaitUntil(
        [&] { return OthersThan(display_, pid_).empty(); },
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                 std::chrono::milliseconds(0))))
        << Joined(OthersThan(display_, pid_));
    ASSERT_EQ(TopLevelOf(display_, pid_), window);
    // Typing into the page still works (Esc first: it leaves print
    // preview).
    const char letter = static_cast<char>('a' + (&k - kKeys));
    EXPECT_TRUE(WaitUntil(
        [&] {
          Chord({}, XK_Escape);
          Click(g, 50, 25);
          Chord({kCtrl}, XK_a);
          Chord({}, static_cast<KeySym>(letter));
          return WaitUntil(
              [&] { return Count(std::string("/typed/") + letter) > 0; },
              std::chrono::seconds(1));
        },
        std::chrono::seconds(10)));
  }
}

// A link the user has Chromium open in a new tab (middle button, Ctrl+click)
// opens a window of the client on it, not a browser window of Chromium's.
TEST_F(ClassRoomWindowTest, ALinkOpenedInANewTabOpensAWindowOfTheClient) {
  const Window window = StartOnTypingPage();
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  // The middle button opens a link in a new tab.
  XTestFakeMotionEvent(display_, -1, g.x + 30, g.y + 125, CurrentTime);
  XTestFakeButtonEvent(display_, 2, True, CurrentTime);
  XTestFakeButtonEvent(display_, 2, False, CurrentTime);
  XFlush(display_);
  ASSERT_TRUE(WaitUntil([&] { return Count("/ready/linked") > 0; }, kBound));
  auto client_windows = [&] {
    int n = 0;
    for (Window w : Children(display_, DefaultRootWindow(display_))) {
      XWindowAttributes a;
      n += XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable &&
           a.width > 100 && Cardinal(display_, w, "_NET_WM_PID") == pid_;
    }
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return client_windows() == 2; }, kBound))
      << Joined(OthersThan(display_, pid_));
  EXPECT_TRUE(WaitUntil([&] { return OthersThan(display_, pid_).empty(); },
                        std::chrono::seconds(3)))
      << Joined(OthersThan(display_, pid_));
}

// A dialog the page opens (its file chooser) is the page's: it stays until
// the user is done with it.
TEST_F(ClassRoomWindowTest, ThePagesFileChooserStays) {
  const Window window = StartOnTypingPage();
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  ASSERT_TRUE(WaitUntil(
      [&] {
        Click(g, 450, 25);
        return WaitUntil([&] { return !OthersThan(display_, pid_).empty(); },
                         std::chrono::seconds(2));
      },
      kBound));
  // Well past the moment a window of Chromium's own would have gone.
  EXPECT_FALSE(WaitUntil([&] { return OthersThan(display_, pid_).empty(); },
                         std::chrono::milliseconds(1500)));
  Chord({}, XK_Escape);
  EXPECT_TRUE(
      WaitUntil([&] { return OthersThan(display_, pid_).empty(); }, kBound))
      << Joined(OthersThan(display_, pid_));
}

// Under a window manager, which frames and focuses every window that maps:
// none of Chromium's keys brings up a window of Chromium's own (its new
// tabs and windows, its pages, task manager, developer tools, menus, full
// screen), not even for a moment, so the keyboard stays in the class room
// and the page is never told the student left it. The screen is looked at
// every 10 ms, during the keys and after the last.
TEST_F(ClassRoomWindowTest, UnderAWindowManagerNoKeyShowsChromiumsOwnWindows) {
  ASSERT_TRUE(StartWindowManager());
  Start({"--url=" + server_.url("/room.html?class")});
  const Window window = WaitForWindow("/ready/class", 0);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  auto focus_in_client = [&] {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return Inside(display_, w, window);
  };
  // The keyboard in the page, as the student has it, and staying there
  // for a second (past the window manager's late take-focus).
  auto on_chromium = [&] {
    Window chromium = ForeignInside(display_, window, pid_);
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return chromium && w == chromium;
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        Click(g, 400, 300);
        if (!WaitUntil(on_chromium, std::chrono::seconds(1)))
          return false;
        return !WaitUntil([&] { return !on_chromium(); },
                          std::chrono::seconds(1));
      },
      kBound));
  const std::string reports = ForeReports();

  constexpr KeySym kCtrl = XK_Control_L, kShift = XK_Shift_L, kAlt = XK_Alt_L;
  const struct {
    const char* name;
    std::vector<KeySym> held;
    KeySym key;
    int times;
  } kKeys[] = {
      {"Ctrl+T new tab", {kCtrl}, XK_t, 1},
      {"Ctrl+N new window, 30 at once", {kCtrl}, XK_n, 30},
      {"Ctrl+Shift+N incognito window", {kCtrl, kShift}, XK_n, 1},
      {"Ctrl+H history", {kCtrl}, XK_h, 1},
      {"Ctrl+J downloads", {kCtrl}, XK_j, 1},
      {"Ctrl+Shift+O bookmarks", {kCtrl, kShift}, XK_o, 1},
      {"Ctrl+Shift+Delete clear data", {kCtrl, kShift}, XK_Delete, 1},
      {"Ctrl+U view source", {kCtrl}, XK_u, 1},
      {"Shift+Esc task manager", {kShift}, XK_Escape, 1},
      {"F12 developer tools", {}, XK_F12, 1},
      {"Ctrl+Shift+I developer tools", {kCtrl, kShift}, XK_i, 1},
      {"Ctrl+Shift+J console", {kCtrl, kShift}, XK_j, 1},
      {"Ctrl+Shift+C inspect", {kCtrl, kShift}, XK_c, 1},
      {"Alt+F menu", {kAlt}, XK_f, 1},
      {"F11 full screen", {}, XK_F11, 1},
  };
  std::vector<std::string> seen;
  auto look = [&](const char* after, std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& name : Strangers(display_, window))
        seen.push_back(std::string(after) + ": " + name);
      if (!focus_in_client())
        seen.push_back(std::string(after) + ": the focus left the client");
      usleep(10 * 1000);
    }
  };
  for (const auto& k : kKeys) {
    for (int i = 0; i < k.times; ++i)
      Chord(k.held, k.key);
    look(k.name, std::chrono::milliseconds(400));
  }
  look("after the last key", std::chrono::seconds(2));
  // Each name once.
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_TRUE(seen.empty()) << Joined(seen);
  EXPECT_EQ(ForeReports(), reports) << "the page heard of leaving the class";
  // The page still has the keyboard.
  Key(XK_q);
  EXPECT_TRUE(WaitUntil([&] { return Count("/key/q") > 0; }, kBound));
}

// Under a window manager, the page keeps the keyboard when the X focus
// lands on the client's own window: a click on its title bar, or the
// window manager's take-focus (openbox's, late after a window maps).
TEST_F(ClassRoomWindowTest, UnderAWindowManagerTheOwnWindowsFocusIsThePages) {
  ASSERT_TRUE(StartWindowManager());
  Start({"--url=" + server_.url("/room.html")});
  const Window window = WaitForWindow("/ready/", 0);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  const Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  auto focused = [&] {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return w;
  };
  const struct {
    const char* name;
    bool title_bar;  // else take-focus
    KeySym letter;
  } kCases[] = {
      {"a click on the title bar", true, XK_k},
      {"the window manager's take-focus", false, XK_m},
      {"the title bar again", true, XK_p},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click(g, 400, 300);
          return WaitUntil([&] { return focused() == chromium; },
                           std::chrono::seconds(1));
        },
        kBound));
    if (c.title_bar) {
      Click(g, g.width / 2, -5);
    } else {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window;
      e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = XInternAtom(display_, "WM_TAKE_FOCUS", False);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, window, False, NoEventMask, &e);
      XFlush(display_);
    }
    // Once the focus moved.
    WaitUntil([&] { return false; }, std::chrono::milliseconds(500));
    Key(c.letter);
    const std::string path = std::string("/key/") + XKeysymToString(c.letter);
    EXPECT_TRUE(
        WaitUntil([&] { return Count(path) > 0; }, std::chrono::seconds(3)));
  }
}

// Under a window manager, in class: reload and back, by key or by the
// mouse's back button, are no close of the window. The page is never told
// to shut down by them; the window's close still tells it, once.
TEST_F(ClassRoomWindowTest, ReloadAndBackInClassAreNoClose) {
  ASSERT_TRUE(StartWindowManager());
  Start({"--url=" + server_.url("/room.html?class")});
  const Window window = WaitForWindow("/ready/class", 0);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  constexpr KeySym kCtrl = XK_Control_L, kShift = XK_Shift_L, kAlt = XK_Alt_L;
  const struct {
    const char* name;
    std::vector<KeySym> held;
    KeySym key;  // 0: the mouse's back button
  } kCases[] = {
      {"F5", {}, XK_F5},
      {"Ctrl+R", {kCtrl}, XK_r},
      {"Ctrl+Shift+R", {kCtrl, kShift}, XK_r},
      {"Shift+F5", {kShift}, XK_F5},
      {"Alt+Left", {kAlt}, XK_Left},
      {"the mouse's back button", {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A click first: Chromium asks only a page the user has touched.
    const size_t pressed = Count("/key/Shift");
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click(g, 400, 300);
          Key(XK_Shift_L);
          return WaitUntil([&] { return Count("/key/Shift") > pressed; },
                           std::chrono::seconds(1));
        },
        kBound));
    if (c.key) {
      Chord(c.held, c.key);
    } else {
      XTestFakeButtonEvent(display_, 8, True, CurrentTime);
      XTestFakeButtonEvent(display_, 8, False, CurrentTime);
      XFlush(display_);
    }
    EXPECT_FALSE(WaitUntil([&] { return ShutdownEvents() > 0; },
                           std::chrono::milliseconds(1500)));
    ASSERT_EQ(ClientWindowOf(display_, DefaultRootWindow(display_), pid_),
              window);
  }
  EXPECT_EQ(ShutdownEvents(), 0u);
  // The page (reloaded, maybe) is in class again; the window's close tells
  // it to shut down.
  ASSERT_TRUE(WaitUntil([&] { return Count("/ready/class") > 0; }, kBound));
  lorvan::desktop::testing::SendWindowDelete(display_, window);
  EXPECT_TRUE(WaitUntil([&] { return ShutdownEvents() == 1; }, kBound));
  EXPECT_EQ(ClientWindowOf(display_, DefaultRootWindow(display_), pid_),
            window);
}

// Out of class, a link in the page goes to its page, and back (Alt+Left)
// comes back to the first; back again stays there: the client's blank
// start page is no place to go back to.
TEST_F(ClassRoomWindowTest, BackNeverReachesTheBlankStartPage) {
  ASSERT_TRUE(StartWindowManager());
  const Window window = StartOnTypingPage();
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  ASSERT_TRUE(WaitUntil(
      [&] {
        Click(g, 30, 125);
        return WaitUntil([&] { return Count("/ready/linked") > 0; },
                         std::chrono::seconds(2));
      },
      kBound));
  // The linked page is white: the page's colour is gone.
  ASSERT_TRUE(
      WaitUntil([&] { return PageRowsFrom(display_, g, 150) == 0; }, kBound));
  ASSERT_EQ(ClientWindowOf(display_, DefaultRootWindow(display_), pid_),
            window);
  Chord({XK_Alt_L}, XK_Left);
  ASSERT_TRUE(
      WaitUntil([&] { return PageRowsFrom(display_, g, 150) > 0; }, kBound));
  Chord({XK_Alt_L}, XK_Left);
  EXPECT_FALSE(WaitUntil([&] { return PageRowsFrom(display_, g, 150) == 0; },
                         std::chrono::milliseconds(2000)))
      << "back went on to a page without the first page's colour";
  EXPECT_EQ(ClientWindowOf(display_, DefaultRootWindow(display_), pid_),
            window);
}

// Hovering a link shows nothing of Chromium's over the page (its status
// bubble with the link's address at the bottom left).
TEST_F(ClassRoomWindowTest, NoStatusBubbleOverALink) {
  const Window window = StartOnTypingPage();
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  const Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  const Geometry page = OnScreen(display_, chromium);
  // The bottom left corner, where the bubble shows.
  const Geometry corner{page.x, page.y + page.height - 30, 300, 30};
  ASSERT_EQ(PageRowsFrom(display_, corner, 0), 30);
  XTestFakeMotionEvent(display_, -1, g.x + 40, g.y + 125, CurrentTime);
  XFlush(display_);
  EXPECT_FALSE(WaitUntil([&] { return PageRowsFrom(display_, corner, 0) < 30; },
                         std::chrono::milliseconds(2000)));
}

// A page's popups (a link with target=_blank, window.open with and
// without features, with noopener) go to the system's browser without the
// client loading them first: their address is never fetched, no window of
// Chromium's shows, and the system's browser gets each address.
TEST_F(ClassRoomWindowTest, PopupsGoToTheSystemBrowserUnfetched) {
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
  server_.SetResponse("/popups.html",
                      HttpTestResponse::Make(200, PopupPage(), "text/html"));
  Start({"--url=" + server_.url("/popups.html")});
  const Window window = WaitForWindow("/ready/popups", 0);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  const Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  const Geometry page = OnScreen(display_, chromium);
  const char* kRows[] = {"link", "plain", "features", "noopener"};
  std::vector<std::string> seen;
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(kRows[row]);
    const std::string url = server_.url(std::string("/pop/") + kRows[row]);
    // Clicked again should the page have missed it (its renderer waits for
    // a moment while a popup of the same renderer is decided on).
    const size_t pressed = Count("/pressed");
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click({page.x, page.y, page.width, page.height}, 40, 35 + 70 * row);
          return WaitUntil([&] { return Count("/pressed") > pressed; },
                           std::chrono::seconds(1));
        },
        kBound));
    const auto until = std::chrono::steady_clock::now() + kBound;
    bool handed = false;
    while (!handed && std::chrono::steady_clock::now() < until) {
      for (const std::string& name : Strangers(display_, window))
        seen.push_back(std::string(kRows[row]) + ": " + name);
      handed = lorvan::desktop::testing::ReadFile(opened).find(url + "\n") !=
               std::string::npos;
      usleep(10 * 1000);
    }
    EXPECT_TRUE(handed) << lorvan::desktop::testing::ReadFile(opened);
  }
  // A link of the client's scheme: no window, and nothing hands it to the
  // system (neither the client, which opens web addresses only, nor
  // Chromium).
  {
    const size_t pressed = Count("/pressed");
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click({page.x, page.y, page.width, page.height}, 40, 35 + 70 * 4);
          return WaitUntil([&] { return Count("/pressed") > pressed; },
                           std::chrono::seconds(1));
        },
        kBound));
  }
  // Well after the last, nothing was fetched and nothing showed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& name : Strangers(display_, window))
      seen.push_back(std::string("after") + ": " + name);
    usleep(10 * 1000);
  }
  (void)g;
  for (const char* row : kRows) {
    std::string who;
    for (const auto& r : server_.RequestsFor(std::string("/pop/") + row))
      who += r.head;
    EXPECT_EQ(Count(std::string("/pop/") + row), 0u) << row << " " << who;
  }
  EXPECT_EQ(lorvan::desktop::testing::ReadFile(opened).find("lorvn:"),
            std::string::npos);
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_TRUE(seen.empty()) << Joined(seen);
}

// A display that answers, however late, gets the class-room window: the
// client never runs headless while the display it was given answers.
TEST_F(ClassRoomWindowTest, ADisplayThatAnswersLateStillGetsTheWindow) {
  LateDisplay late;
  ASSERT_TRUE(late.Start(xvfb_.name(), std::chrono::milliseconds(2500)));
  extra_env_ = {"DISPLAY=" + late.name()};
  Start({"--url=" + server_.url("/room.html")});
  const Window window = WaitForWindow("/ready/", 0);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(Utf8(display_, window, "_NET_WM_NAME"), kTitle);
}

// Two links served as attachments of the same name: each download gets a
// name of its own in the user's download folder, and the file the user
// had there under that name is left as it was.
TEST_F(ClassRoomWindowTest, DownloadsNeverOverwriteAFile) {
  const fs::path downloads = temp_.path() / "Downloads";
  fs::create_directories(downloads);
  {
    std::ofstream mine(downloads / "f.bin");
    mine << "the user's own";
  }
  extra_env_ = {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config"};
  for (const char* n : {"1", "2"}) {
    HttpTestResponse r = HttpTestResponse::Make(
        200, std::string("download ") + n, "application/octet-stream");
    r.headers.push_back({"Content-Disposition", "attachment; filename=f.bin"});
    server_.SetResponse(std::string("/f") + n, r);
  }
  server_.SetResponse(
      "/links.html",
      HttpTestResponse::Make(
          200,
          "<!DOCTYPE html><body style='margin:0;background:#3a7bd5;"
          "font-size:40px'><a href='/f1' style='position:absolute;left:10px;"
          "top:10px'>one</a><a href='/f2' style='position:absolute;"
          "left:10px;top:200px'>two</a><script>fetch('/ready/links', "
          "{method: 'POST'});</script></body>",
          "text/html"));
  Start({"--url=" + server_.url("/links.html")});
  const Window window = WaitForWindow("/ready/links", 300);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  const struct {
    const char* link;
    int y;
    const char* saved_as;
  } kLinks[] = {{"/f1", 35, "f (1).bin"}, {"/f2", 225, "f (2).bin"}};
  for (const auto& l : kLinks) {
    SCOPED_TRACE(l.link);
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click(g, 30, l.y);
          return WaitUntil([&] { return Count(l.link) > 0; },
                           std::chrono::seconds(2));
        },
        kBound));
    EXPECT_TRUE(
        WaitUntil([&] { return fs::exists(downloads / l.saved_as); }, kBound));
  }
  using lorvan::desktop::testing::ReadFile;
  EXPECT_EQ(ReadFile(downloads / "f.bin"), "the user's own");
  EXPECT_EQ(ReadFile(downloads / "f (1).bin"), "download 1");
  EXPECT_EQ(ReadFile(downloads / "f (2).bin"), "download 2");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(downloads))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 3);
}

// A page in class that is busy for a while, or shows an alert, is alive:
// the user's close tells it to shut down once it can hear, and the window
// stays until the page has left the class.
TEST_F(ClassRoomWindowTest, ABusyPageOrOneShowingAnAlertGetsItsShutdown) {
  const struct {
    const char* mode;
    KeySym key;
    std::chrono::milliseconds dismiss_after;  // 0: nothing to dismiss
  } kCases[] = {
      {"busy", XK_b, std::chrono::milliseconds(0)},
      {"alert", XK_a, std::chrono::milliseconds(7000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    server_.ClearRequests();
    Start({"--url=" + server_.url(std::string("/room.html?") + c.mode)});
    const Window window = WaitForWindow(std::string("/ready/") + c.mode, 0);
    ASSERT_NE(window, 0u);
    const Geometry g = OnScreen(display_, window);
    const std::string key = std::string("/key/") + XKeysymToString(c.key);
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click(g, 400, 300);
          Key(c.key);
          return WaitUntil([&] { return Count(key) > 0; },
                           std::chrono::seconds(1));
        },
        kBound));
    WaitUntil([&] { return false; }, std::chrono::milliseconds(300));
    lorvan::desktop::testing::SendWindowDelete(display_, window);
    if (c.dismiss_after.count()) {
      // Well past the bound for a page that never answers.
      EXPECT_FALSE(child_.WaitFor(c.dismiss_after).has_value())
          << "the close did not wait for the alert";
      Key(XK_Return);
    }
    EXPECT_TRUE(WaitUntil([&] { return Count("/left") == 1; }, kBound));
    EXPECT_EQ(ShutdownEvents(), 1u);
    EXPECT_EQ(TopLevelOf(display_, pid_), window);
    // Out of class now: the close ends the client.
    lorvan::desktop::testing::SendWindowDelete(display_, window);
    EXPECT_EQ(WaitForExit(), 0);
  }
}

// A page in class whose script never yields can neither leave the class
// nor object: the user's close ends the client (no dialog) once the page
// failed to answer for a few seconds, and nothing of Chromium stays.
TEST_F(ClassRoomWindowTest, AHungPageInClassDoesNotKeepTheWindowOpen) {
  Start({"--url=" + server_.url("/room.html?hang")});
  const Window window = WaitForWindow("/ready/hang", 0);
  ASSERT_NE(window, 0u);
  const pid_t chromium = ChromiumOf(pid_);
  ASSERT_GT(chromium, 0);
  // Well into the endless loop.
  WaitUntil([&] { return false; }, std::chrono::seconds(1));
  std::optional<lorvan::ExitStatus> status;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!status && std::chrono::steady_clock::now() < until) {
    lorvan::desktop::testing::SendWindowDelete(display_, window);
    status = child_.WaitFor(std::chrono::seconds(1));
  }
  ASSERT_TRUE(status.has_value()) << "the close was refused for 20 s";
  EXPECT_EQ(status->ShellCode(), 0);
  EXPECT_EQ(ShutdownEvents(), 0u);  // the page never ran again
  EXPECT_TRUE(WaitUntil([&] { return LiveInGroup(chromium) == 0; },
                        std::chrono::seconds(5)));
}

}  // namespace
