// The class-room window's operations on the client's real GTK window, on
// Xvfb with a minimal window manager: what the X server then holds (mapping,
// WM_STATE, _NET_WM_STATE, geometry, size hints) after show modes,
// minimising, hiding, full screen, bounds and compact mode.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/browser/window/main_message_loop_gtk.h"
#include "host/browser/window/native_window_gtk.h"
#include "host/browser/window/root_window_linux.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/runtime/cef_task.h"
#include "platform/desktop/testing/mini_window_manager.h"
#include "platform/desktop/testing/test_support.h"

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef RootWindow

namespace client {
namespace {

// Sets the size of the virtual screen, and Matches works out centred positions from it, so both
// follow a change made here.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// Xvfb and the window manager for the whole program: GTK opens its display
// once.
class DisplayEnvironment : public ::testing::Environment {
 public:
  // The order matters: the window manager needs the display, and GTK needs it to open. If a step
  // fails, started stays false and the tests act on that in their SetUp.
  void SetUp() override {
    if (!xvfb.Start(std::to_string(kScreenWidth) + "x" +
                    std::to_string(kScreenHeight) + "x24"))
      return;
    started = wm.Start() && MainMessageLoopGtk::InitializeGtk();
  }
  lorvan::desktop::testing::VirtualDisplay xvfb;
  lorvan::desktop::testing::MiniWindowManager wm;
  bool started = false;
};
// Registered during static initialisation, before the tests run. gtest owns the object and deletes
// it; this pointer only gives the tests access.
DisplayEnvironment* const g_display = static_cast<DisplayEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment));

// What the X server says about a top-level.
struct Seen {
  bool viewable = false;
  long wm_state = 0;  // 0 none (withdrawn), 1 normal, 3 iconic
  bool maximized = false, fullscreen = false;
  int x = 0, y = 0, width = 0, height = 0;
  int min_width = 0, max_width = 0, min_height = 0, max_height = 0;
};

// Reads everything from the X server and nothing from GTK, so a test sees what really took effect.
// If the attributes cannot be read, the result keeps its defaults, which look like a withdrawn
// window.
Seen Look(Display* d, Window w) {
  Seen s;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a))
    return s;
  s.viewable = a.map_state == IsViewable;
  s.width = a.width;
  s.height = a.height;
  Window child;
  // A window manager may put the window inside a frame of its own, which makes the attributes' x
  // and y relative to that frame. Translating the origin gives screen coordinates.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &s.x, &s.y, &child);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  // Xlib returns 32-bit properties as an array of long, even where long has 64 bits, hence the
  // cast. The first item is the state. A window without the property keeps 0.
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format,
                         &n, &after, &data) == Success &&
      data && n >= 1)
    s.wm_state = reinterpret_cast<long*>(data)[0];
  if (data)
    XFree(data);
  // Cleared after the free, so that a failed second read cannot lead to freeing the same block
  // twice.
  data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 16,
                         False, XA_ATOM, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    // The property is a list of atoms in no fixed order, so all of them are looked at. The
    // vertical atom alone decides maximized.
    for (unsigned long i = 0; i < n; ++i) {
      const Atom atom = reinterpret_cast<Atom*>(data)[i];
      s.maximized |=
          atom == XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
      s.fullscreen |= atom == XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    }
  }
  if (data)
    XFree(data);
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(d, w, &hints, &supplied)) {
    // The size fields mean something only when their flag is set; otherwise the limits stay 0.
    if (hints.flags & PMinSize)
      s.min_width = hints.min_width, s.min_height = hints.min_height;
    if (hints.flags & PMaxSize)
      s.max_width = hints.max_width, s.max_height = hints.max_height;
  }
  return s;
}

// How a window should look; -1 for "any".
struct Expect {
  bool viewable;
  long wm_state;
  bool maximized, fullscreen;
  int width, height;
  bool centred;
};

// Size and place are compared only for a viewable window, so the zeros in the minimised and hidden
// expectations are never checked. When centred is asked for, an 800x600 window must be at (1600 -
// 800) / 2 = 400 and (1000 - 600) / 2 = 200.
bool Matches(const Seen& s, const Expect& e) {
  const bool place = !e.viewable || !e.centred ||
                     (s.x == (kScreenWidth - e.width) / 2 &&
                      s.y == (kScreenHeight - e.height) / 2);
  return s.viewable == e.viewable && s.wm_state == e.wm_state &&
         s.maximized == e.maximized && s.fullscreen == e.fullscreen &&
         (!e.viewable || (s.width == e.width && s.height == e.height)) && place;
}

// Text for a failed step, for example "viewable 1 WM_STATE 1 max 0 full 0 800x600+400+200".
std::string Describe(const Seen& s) {
  return "viewable " + std::to_string(s.viewable) + " WM_STATE " +
         std::to_string(s.wm_state) + " max " + std::to_string(s.maximized) +
         " full " + std::to_string(s.fullscreen) + " " +
         std::to_string(s.width) + "x" + std::to_string(s.height) + "+" +
         std::to_string(s.x) + "+" + std::to_string(s.y);
}

class RootWindowX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The loop object lives for the whole suite but is not run here; Pump does the work instead.
    cef_runtime::StartThreads();
    loop_ = new MainMessageLoopStd();
  }
  static void TearDownTestSuite() {
    delete loop_;
    cef_runtime::StopThreads();
  }
  void SetUp() override {
    LORVAN_REQUIRE_OR_SKIP(g_display->started,
                           "Xvfb, its window manager or GTK did not start");
    // A second connection, separate from GTK's, so the checks do not lean on what GTK believes
    // about its window.
    display_ = XOpenDisplay(g_display->xvfb.name().c_str());
    ASSERT_NE(display_, nullptr);
    // The window is owned by whoever called the factory; the fixture keeps a bare pointer to reach
    // the GTK widgets. The lambda captures the fixture, so TearDown has to take the factory away
    // again.
    SetNativeWindowFactoryForTesting([this] {
      auto window = std::make_unique<GtkNativeWindow>(true);
      gtk_window_ = window.get();
      return window;
    });
    // With false, closing the last window posts no quit.
    manager_ = std::make_unique<RootWindowManager>(false);
  }
  // Also runs after a skipped or failed SetUp, so the window and the display may be null.
  void TearDown() override {
    if (root_)
      root_->Close(true);
    root_ = nullptr;
    // A bound of zero gives exactly one round, which carries out work left by the close while the
    // manager still exists.
    Pump([] { return false; }, std::chrono::milliseconds(0));
    SetNativeWindowFactoryForTesting(nullptr);
    manager_.reset();
    if (display_)
      XCloseDisplay(display_);
  }

  void Open(bool with_controls) {
    RootWindowConfig config;
    config.with_controls = with_controls;
    config.url = "about:blank";
    CefRefPtr<RootWindow> window = manager_->CreateRootWindow(config);
    root_ = static_cast<RootWindowLinux*>(window.get());
    ASSERT_NE(gtk_window_, nullptr);
    // The server's id of the top-level, which Look uses on the other connection.
    top_ = gdk_x11_window_get_xid(gtk_widget_get_window(gtk_window_->window()));
  }

  // Runs GTK's and the UI's work until `done` holds or `bound` passes.
  bool Pump(const std::function<bool()>& done,
            std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // Each round empties GTK's queue without blocking, runs CEF's tasks and then tests the
    // condition. The condition comes before the deadline, so there is always one full round and a
    // success in the last one still counts.
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      CefDoMessageLoopWork();
      if (done())
        return true;
      if (std::chrono::steady_clock::now() >= end)
        return false;
      // Nothing of ours is due: the X server and the manager are working.
      g_usleep(2000);
    }
  }

  // Runs `op` and waits for the window to look as `e` says.
  void Step(const char* name,
            const std::function<void(RootWindowLinux*)>& op,
            const Expect& e) {
    // The operation runs once and the result is polled, because the window manager answers in its
    // own time. The last state seen stays in `seen` and goes into the failure message.
    op(root_.get());
    Seen seen;
    Pump([&] {
      // Waits until the server has handled this connection's requests; False keeps its queued
      // events.
      XSync(display_, False);
      seen = Look(display_, top_);
      return Matches(seen, e);
    });
    EXPECT_TRUE(Matches(seen, e)) << name << ": " << Describe(seen);
  }

  static MainMessageLoopStd* loop_;
  Display* display_ = nullptr;
  std::unique_ptr<RootWindowManager> manager_;
  CefRefPtr<RootWindowLinux> root_;
  // Not owned; valid only while the root window keeps its native window.
  GtkNativeWindow* gtk_window_ = nullptr;
  Window top_ = 0;
};

MainMessageLoopStd* RootWindowX11Test::loop_ = nullptr;

TEST_F(RootWindowX11Test, ShowModesMinimiseHideFullScreenAndCompact) {
  Open(false);
  constexpr long kNormal = 1, kIconic = 3, kWithdrawn = 0;
  // The default size, centred: its origin must be 400, 200 on this screen.
  const Expect normal{true, kNormal, false, false, 800, 600, true};
  // Fills the screen. Position is not compared for this one or for full screen.
  const Expect zoomed{true,         kNormal,       true, false,
                      kScreenWidth, kScreenHeight, false};
  const Expect minimised{false, kIconic, false, false, 0, 0, false};
  const Expect full{true,         kNormal,       false, true,
                    kScreenWidth, kScreenHeight, false};
  // The steps are a chain: each starts from the state the one before it left, so moving or
  // dropping one changes what later ones test. "normal on zoomed" needs the maximised window, and
  // "shown again" needs the minimised one. Centring follows each size: 640x480 must sit at 480,
  // 260 and the compact 300x400 at 650, 300.
  struct {
    const char* name;
    std::function<void(RootWindowLinux*)> op;
    Expect expect;
  } steps[] = {
      {"created", [](RootWindowLinux*) {}, normal},
      {"maximised",
       [](RootWindowLinux* w) { w->Show(RootWindow::ShowMaximized); }, zoomed},
      // Already visible: a normal show changes nothing.
      {"normal on zoomed",
       [](RootWindowLinux* w) { w->Show(RootWindow::ShowNormal); }, zoomed},
      // Un-zoomed first, then minimised.
      {"minimised", [](RootWindowLinux* w) { w->SetMinimize(); }, minimised},
      {"shown again",
       [](RootWindowLinux* w) { w->Show(RootWindow::ShowNormal); }, normal},
      // The requested origin does not last: centred.
      {"bounds",
       [](RootWindowLinux* w) { w->SetBounds(5, 5, 640, 480); },
       {true, kNormal, false, false, 640, 480, true}},
      {"bounds back", [](RootWindowLinux* w) { w->SetBounds(0, 0, 800, 600); },
       normal},
      {"full screen", [](RootWindowLinux* w) { w->ToggleFullscreen(true); },
       full},
      {"full screen twice",
       [](RootWindowLinux* w) { w->ToggleFullscreen(true); }, full},
      {"full screen off",
       [](RootWindowLinux* w) { w->ToggleFullscreen(false); }, normal},
      // Really hidden, not minimised.
      {"hidden",
       [](RootWindowLinux* w) { w->Hide(); },
       {false, kWithdrawn, false, false, 0, 0, false}},
      {"no-activate show",
       [](RootWindowLinux* w) { w->Show(RootWindow::ShowNoActivate); }, normal},
      {"compact",
       [](RootWindowLinux* w) { w->NotifyWindowChange(true); },
       {true, kNormal, false, false, 300, 400, true}},
      {"compact left", [](RootWindowLinux* w) { w->NotifyWindowChange(false); },
       zoomed},
  };
  for (const auto& step : steps) {
    Step(step.name, step.op, step.expect);
    // Equal minimum and maximum sizes are what pin a window in X11, so both limits are read back
    // for both directions.
    if (std::string(step.name) == "compact") {
      // Pinned: the window manager may not resize it.
      const Seen s = Look(display_, top_);
      EXPECT_EQ(s.min_width, 300);
      EXPECT_EQ(s.max_width, 300);
      EXPECT_EQ(s.min_height, 400);
      EXPECT_EQ(s.max_height, 400);
    }
  }
  // The manager heard each change once, in order: a request for the state
  // the window is in sends none.
  const std::vector<std::string> wanted = {"maximize+",   "maximize-",
                                           "iconify",     "fullscreen+",
                                           "fullscreen-", "maximize+"};
  std::vector<std::string> states;
  // Map and activate requests come with ordinary showing and are left out, so only changes of
  // state are compared.
  for (const std::string& r : g_display->wm.requests()) {
    if (r != "map" && r != "activate")
      states.push_back(r);
  }
  EXPECT_EQ(states, wanted);
}

// The bar adds 32 to both heights: 600 becomes 632 and 400 becomes 432. The widths stay 800 and
// 300.
TEST_F(RootWindowX11Test, ControlsBarComesOnTopAndCompactStaysResizable) {
  Open(true);
  constexpr long kNormal = 1;
  Step("created", [](RootWindowLinux*) {},
       {true, kNormal, false, false, 800, 632, true});
  Step("compact", [](RootWindowLinux* w) { w->NotifyWindowChange(true); },
       {true, kNormal, false, false, 300, 432, true});
  const Seen s = Look(display_, top_);
  // With the bar, compact mode does not fix the maximum width at 300 as it does without it.
  EXPECT_NE(s.max_width, 300);
  // The page area under the bar is what Chromium's window is held in.
  GtkAllocation area;
  // GTK assigns sizes during its own layout pass, which can come after the X window has its new
  // size, so the allocation is polled. The condition runs at least once, which also means `area`
  // is filled before the checks read it.
  Pump([&] {
    gtk_widget_get_allocation(gtk_window_->page_area(), &area);
    return area.height == 432 - RootWindowLinux::kControlsHeight;
  });
  // The page starts right below the bar and takes the remaining height, so bar and page together
  // make 432.
  EXPECT_EQ(area.y, RootWindowLinux::kControlsHeight);
  EXPECT_EQ(area.height, 432 - RootWindowLinux::kControlsHeight);
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(gtk_window_->control(i), nullptr) << i;
  // Controls are found by index, so these two labels fix the order: 0 is Back and 3 is Stop.
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_window_->control(0))),
               "Back");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(gtk_window_->control(3))),
               "Stop");
}

}  // namespace
}  // namespace client
