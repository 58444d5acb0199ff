// Windowed Chromium on our own Xvfb: browsers created as children of X
// windows of ours have Chromium's windows taken into them, the first one
// (the start window) and later ones (app popups) alike, without Chromium's
// tab strip or toolbar; a held window that goes away with Chromium is
// forgotten.
#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/chromium_window.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/desktop/testing/test_support.h"

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

constexpr unsigned long kPageColour = 0x3a7bd5;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(xvfb.Start("1280x800x24"));
    windowed_.emplace("LORVAN_TEST_WINDOWED", "1");
    no_wayland_.emplace("WAYLAND_DISPLAY", nullptr);
    ASSERT_TRUE(testing::StartFramework());
  }
  void TearDown() override {
    testing::StopFramework();
    no_wayland_.reset();
    windowed_.reset();
  }
  lorvan::desktop::testing::VirtualDisplay xvfb;

 private:
  std::optional<lorvan::ScopedEnv> windowed_;
  std::optional<lorvan::ScopedEnv> no_wayland_;
};
Environment* const g_environment = static_cast<Environment*>(
    ::testing::AddGlobalTestEnvironment(new Environment));

long PidOf(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1,
                         False, AnyPropertyType, &type, &format, &n, &after,
                         &data) == Success &&
      data && n == 1)
    pid = *reinterpret_cast<long*>(data);
  if (data)
    XFree(data);
  return pid;
}

// The children of `w` and their WM_CLASS instance names.
std::vector<std::pair<Window, std::string>> ChildrenOf(Display* d, Window w) {
  std::vector<std::pair<Window, std::string>> out;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n))
    return out;
  for (unsigned int i = 0; i < n; ++i) {
    XClassHint hint{};
    std::string instance;
    if (XGetClassHint(d, children[i], &hint)) {
      instance = hint.res_name ? hint.res_name : "";
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    out.emplace_back(children[i], instance);
  }
  XFree(children);
  return out;
}

// Rows from the top of `w` in the page's colour all across.
int PageRows(Display* d, Window w, int width, int height) {
  return lorvan::desktop::testing::RowsOfColour(
      XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap), kPageColour);
}

TEST(EmbeddedWindowTest, StartAndLaterWindowsAreHeldWithoutBrowserUi) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(g_environment->xvfb.name().c_str());
  ASSERT_NE(d, nullptr);
  HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse(
      "/p.html", HttpTestResponse::Make(200,
                                        "<style>html,body{margin:0;height:100%;"
                                        "background:#3a7bd5}</style>",
                                        "text/html"));
  const long chromium = BrowserProcess::Get()->chromium_pid();
  // A stranger's window titled like ours is never taken.
  Window stranger =
      XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XStoreName(d, stranger, "lorvanwin");
  XMapWindow(d, stranger);

  struct Held {
    Window parent;
    CefRefPtr<RecordingClient> client;
    Window chromium_window = 0;
    std::string instance;
  };
  std::vector<Held> held;
  for (int i = 0; i < 2; ++i) {
    Held h;
    h.parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 20 + i * 450, 40,
                                   420, 320, 0, 0, 0);
    XMapWindow(d, h.parent);
    XSync(d, False);
    h.client = new RecordingClient();
    CefWindowInfo info;
    info.SetAsChild(h.parent, 0, 0, 420, 320);
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(
        info, h.client.get(), server.url("/p.html"), CefBrowserSettings(),
        nullptr, nullptr));
    ASSERT_TRUE(RunUntil([&] {
      return h.client->browser && IsEmbedded(h.client->browser) &&
             h.client->Has("LoadEnd:" + server.url("/p.html") + ":200");
    })) << i;
    for (const auto& [w, instance] : ChildrenOf(d, h.parent)) {
      if (PidOf(d, w) == chromium)
        h.chromium_window = w, h.instance = instance;
    }
    ASSERT_NE(h.chromium_window, 0u) << i;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, h.chromium_window, &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, 420) << i;
    EXPECT_EQ(a.height, 320) << i;
    // The page from the top row: no tabs, no address bar.
    EXPECT_TRUE(RunUntil([&] {
      return PageRows(d, h.parent, 420, 320) >= 310;
    })) << i
        << ": " << PageRows(d, h.parent, 420, 320);
    held.push_back(h);
  }
  // Both are app windows of the same start page (a tabbed window's instance
  // is Chromium's own name).
  EXPECT_EQ(held[0].instance, held[1].instance);
  EXPECT_NE(held[0].instance.find("lorvanwin"), std::string::npos);
  EXPECT_TRUE(ChildrenOf(d, stranger).empty());

  // Following the host's area.
  ResizeEmbeddedWindow(held[1].client->browser, 300, 200);
  EXPECT_TRUE(RunUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(d, held[1].chromium_window, &a) &&
           a.width == 300 && a.height == 200;
  }));

  // Chromium going away leaves no window id behind.
  kill(static_cast<pid_t>(chromium), SIGKILL);
  EXPECT_TRUE(RunUntil([&] {
    return !IsEmbedded(held[0].client->browser) &&
           !IsEmbedded(held[1].client->browser);
  }));
  XCloseDisplay(d);
}

}  // namespace
}  // namespace lorvan::cef
