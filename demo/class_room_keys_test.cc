// The class-room window keeps the class room to itself, with the built
// client on our own Xvfb (and openbox): no key shows a window of
// Chromium's own, the keyboard stays in (and comes back to) the page, a
// link opened in a new tab opens a window of the client, the page's file
// chooser stays, no status bubble, and popups go to the system's browser.
#include <algorithm>

#include "demo/class_room_window_fixture.h"

namespace class_room {
namespace {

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
  const Window window = StartFramedOn("/room.html?class", "/ready/class");
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  auto focus_in_client = [&] { return Inside(display_, Focused(), window); };
  // The keyboard in the page, as the student has it, and staying there
  // for a second (past the window manager's late take-focus).
  auto on_chromium = [&] {
    Window chromium = ForeignInside(display_, window, pid_);
    return chromium && Focused() == chromium;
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
  const Window window = StartFramedOn("/room.html", "/ready/");
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  const Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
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
    ASSERT_TRUE(ClickUntilFocused(g, 400, 300, chromium));
    if (c.title_bar) {
      Click(g, g.width / 2, -5);
    } else {
      lorvan::desktop::testing::SendWmProtocol(display_, window,
                                               "WM_TAKE_FOCUS");
    }
    // Once the focus moved.
    WaitUntil([&] { return false; }, std::chrono::milliseconds(500));
    Key(c.letter);
    const std::string path = std::string("/key/") + XKeysymToString(c.letter);
    EXPECT_TRUE(
        WaitUntil([&] { return Count(path) > 0; }, std::chrono::seconds(3)));
  }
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
  const fs::path opened = StandInSystemBrowser();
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

// Clicks on a page that opens a popup at each of them all reach the page,
// 50 ms apart as a hurried user gives them: deciding on a popup never holds
// the renderer it shares with its opener. The popups still go to the
// system's browser unfetched.
TEST_F(ClassRoomWindowTest, ClicksReachThePageWhilePopupsAreDecidedOn) {
  const fs::path opened = StandInSystemBrowser();
  const Geometry page = StartOnPressingPage(
      "opening", "",
      "if (open('/pop/' + n++)) fetch('/opened', {method: 'POST'});");
  ASSERT_GT(page.width, 0);
  constexpr size_t kClicks = 40;
  for (size_t i = 0; i < kClicks; ++i) {
    Click(page, 200 + 10 * static_cast<int>(i % 20), 200);
    usleep(50 * 1000);
  }
  // A loaded machine may be slow to tell, never to take them.
  WaitUntil(
      [&] {
        return Count("/pressed") >= kClicks && Count("/opened") >= kClicks;
      },
      std::chrono::seconds(20));
  // Every click arrives and opened its popup.
  EXPECT_EQ(Count("/pressed"), kClicks);
  EXPECT_EQ(Count("/opened"), kClicks);
  // Each went to the system's browser, none was fetched.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string list = lorvan::desktop::testing::ReadFile(opened);
        return static_cast<size_t>(std::count(list.begin(), list.end(),
                                              '\n')) == Count("/opened");
      },
      std::chrono::seconds(3)))
      << Count("/opened")
      << " opened: " << lorvan::desktop::testing::ReadFile(opened);
  size_t fetched = 0;
  for (size_t i = 0; i < kClicks; ++i)
    fetched += Count("/pop/" + std::to_string(i));
  EXPECT_EQ(fetched, 0u);
  const Window window =
      ClientWindowOf(display_, DefaultRootWindow(display_), pid_);
  EXPECT_TRUE(Strangers(display_, window).empty())
      << Joined(Strangers(display_, window));
}

// Under a window manager, the address field of the controls bar (IsAdmin)
// keeps the keyboard it was clicked for, also well after the click (the
// window manager's own focus comes late): the page hears none of what is
// typed there. A click back in the page takes the keyboard back.
TEST_F(ClassRoomWindowTest, UnderAWindowManagerTheAddressFieldKeepsItsKeys) {
  ASSERT_TRUE(StartWindowManager());
  Start({"--url=" + server_.url("/room.html"), "--role=IsAdmin"});
  const Window window = WaitForWindow("/ready/", 32);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  const Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  // The key soon after the click, as a quick hand gives it, or well after
  // it (past the window manager's late focus).
  const struct {
    KeySym field, page;
    std::chrono::milliseconds wait;
  } kTries[] = {
      {XK_a, XK_f, std::chrono::milliseconds(300)},
      {XK_b, XK_g, std::chrono::milliseconds(1500)},
      {XK_c, XK_h, std::chrono::milliseconds(300)},
      {XK_d, XK_i, std::chrono::milliseconds(1500)},
  };
  for (const auto& t : kTries) {
    SCOPED_TRACE(XKeysymToString(t.field));
    // The page has the keyboard, as the user had it.
    ASSERT_TRUE(ClickUntilFocused(g, 400, 300, chromium));
    WaitUntil([&] { return false; }, std::chrono::milliseconds(500));
    Click(g, 304 + 100, 16);
    WaitUntil([&] { return false; }, t.wait);
    Key(t.field);
    const std::string field_key =
        std::string("/key/") + XKeysymToString(t.field);
    EXPECT_FALSE(WaitUntil([&] { return Count(field_key) > 0; },
                           std::chrono::seconds(1)))
        << "the page got what was typed into the field";
    // A click in the page, and its keys are the page's again.
    Click(g, 400, 300);
    EXPECT_TRUE(WaitUntil([&] { return Focused() == chromium; }, kBound));
    Key(t.page);
    const std::string page_key = std::string("/key/") + XKeysymToString(t.page);
    EXPECT_TRUE(WaitUntil([&] { return Count(page_key) > 0; }, kBound));
  }
}

// A popup Chromium blocks (the second window.open of one click, one at
// load without a click) opens nothing, and every later click still opens
// its own page: the system's browser gets each link of a click, in order,
// and never one the page was refused.
TEST_F(ClassRoomWindowTest, ABlockedPopupOpensNothingAndShiftsNoLaterLink) {
  const fs::path opened = StandInSystemBrowser();
  const Geometry page =
      StartOnPressingPage("blocked", "open('/L');\n",
                          "if (n++ == 0) { open('/G1'); open('/G2'); }\n"
                          "  else open('/H' + (n - 1));");
  ASSERT_GT(page.width, 0);
  std::vector<std::string> expected;
  auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(lorvan::desktop::testing::ReadFile(opened));
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  };
  for (const char* link : {"/G1", "/H1", "/H2", "/H3"}) {
    SCOPED_TRACE(link);
    const size_t pressed = Count("/pressed");
    Click(page, 300, 300);
    ASSERT_TRUE(WaitUntil([&] { return Count("/pressed") > pressed; }, kBound));
    expected.push_back(server_.url(link));
    // Each click's own link, before the next click.
    EXPECT_TRUE(WaitUntil([&] { return lines() == expected; },
                          std::chrono::seconds(10)))
        << Joined(lines());
    expected = lines();
  }
  // Nothing more comes later.
  WaitUntil([&] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(Joined(lines()), Joined({server_.url("/G1"), server_.url("/H1"),
                                     server_.url("/H2"), server_.url("/H3")}));
}

}  // namespace
}  // namespace class_room
