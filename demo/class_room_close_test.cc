// The class-room window's close during a class, with the built client on
// our own Xvfb (and openbox): signals, a renderer that died, reload and
// back (never a close), a page busy for a while or showing an alert, and a
// page whose script never yields.
#include <algorithm>

#include "demo/class_room_window_fixture.h"

namespace class_room {
namespace {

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

// Under a window manager, in class: reload and back, by key or by the
// mouse's back button, are no close of the window, and Chromium's own
// close keys do nothing in its app mode. The page is never told to shut
// down by a key or button; the window's close still tells it, once.
TEST_F(ClassRoomWindowTest, ReloadAndBackInClassAreNoClose) {
  const Window window = StartFramedOn("/room.html?class", "/ready/class");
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
      {"Ctrl+W", {kCtrl}, XK_w},
      {"Ctrl+F4", {kCtrl}, XK_F4},
      {"Ctrl+Shift+W", {kCtrl, kShift}, XK_w},
      {"Ctrl+Q", {kCtrl}, XK_q},
      {"Ctrl+Shift+Q", {kCtrl, kShift}, XK_q},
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
  const Window window = StartFramedOn("/typing.html", "/ready/typing", 150);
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

// Out of class, a page whose own "leave page?" objects while its text
// area holds text: F5 shows the page's prompt in the client, and the
// user's answer decides. Staying keeps what was typed; leaving reloads.
TEST_F(ClassRoomWindowTest, APagesOwnLeavePromptIsAskedAndTheUserDecides) {
  server_.SetResponse(
      "/unload.html",
      HttpTestResponse::Make(
          200,
          "<!DOCTYPE html><html><body style='margin:0;background:#3a7bd5'>"
          "<textarea id=t style='position:absolute;left:10px;top:10px;"
          "width:300px;height:100px'></textarea><script>\n"
          "addEventListener('beforeunload', function(e) {\n"
          "  if (t.value) { e.preventDefault(); e.returnValue = ''; } });\n"
          "t.addEventListener('input', function() {\n"
          "  fetch('/typed/' + t.value, {method: 'POST'}); });\n"
          "fetch('/ready/unload', {method: 'POST'});\n"
          "</script></body></html>",
          "text/html"));
  const Window window = StartFramedOn("/unload.html", "/ready/unload");
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  ASSERT_TRUE(WaitUntil(
      [&] {
        Click(g, 100, 50);
        Key(XK_x);
        return WaitUntil([&] { return Count("/typed/x") > 0; },
                         std::chrono::seconds(1));
      },
      kBound));
  // Chromium shows the prompt inside its window, over the top of the page
  // (which is all the page's colour there but for the text area).
  const Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  const Geometry page = OnScreen(display_, chromium);
  const Geometry strip{page.x + page.width / 2 - 50, page.y, 100, 300};
  auto prompt_up = [&] { return PageRowsFrom(display_, strip, 0) < 300; };
  ASSERT_FALSE(prompt_up());
  auto prompt_shows = [&] {
    return WaitUntil(prompt_up, std::chrono::seconds(10));
  };
  // Stay: the page and its text remain.
  Key(XK_F5);
  ASSERT_TRUE(prompt_shows()) << "no prompt";
  EXPECT_EQ(Count("/ready/unload"), 1u) << "reloaded without asking";
  Key(XK_Escape);
  EXPECT_TRUE(WaitUntil([&] { return !prompt_up(); }, kBound));
  ASSERT_TRUE(WaitUntil(
      [&] {
        Click(g, 200, 50);
        Key(XK_y);
        return WaitUntil([&] { return Count("/typed/xy") > 0; },
                         std::chrono::seconds(1));
      },
      kBound));
  EXPECT_EQ(Count("/ready/unload"), 1u);
  // Leave: the page reloads.
  Key(XK_F5);
  ASSERT_TRUE(prompt_shows()) << "no prompt";
  Key(XK_Return);
  EXPECT_TRUE(WaitUntil([&] { return Count("/ready/unload") == 2; }, kBound));
}

}  // namespace
}  // namespace class_room
