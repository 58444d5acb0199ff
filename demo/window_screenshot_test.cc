// With a display the demo opens in a real window: the client's on our own
// Xvfb with a window manager. A screenshot of the screen shows the demo's
// banner with its title text and the whiteboard's dark page inside the
// page's green frame.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/spawn.h"
#include "base/testing/build_paths.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/mini_window_manager.h"
#include "platform/desktop/testing/test_support.h"

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using lorvan::desktop::testing::TopLevelOf;

// demo.css's banner and board frame, and the board's page.
constexpr unsigned long kBannerBlue = 0x1f6feb;
constexpr unsigned long kFrameGreen = 0x2da44e;
constexpr unsigned long kBoardPage = 0x1b1a1a;
constexpr unsigned long kPen = 0xffd400;  // demo.js's pen

struct ScreenLook {
  int blue_rows = 0;        // rows with a long run of the banner's blue
  int white_in_banner = 0;  // white pixels on those rows: the title text
  // Rows with a long run of the board's page colour between pixels of the
  // frame's green: the page's CSS has no such colour, the plug-in draws it.
  int board_rows = 0;
  int board_top = -1, board_left = 0, board_right = 0;  // of the last row
  int pen_pixels = 0;  // the pen's colour inside the frame
};

bool Near(int r, int g, int b, unsigned long rgb) {
  return std::abs(r - static_cast<int>((rgb >> 16) & 0xff)) < 12 &&
         std::abs(g - static_cast<int>((rgb >> 8) & 0xff)) < 12 &&
         std::abs(b - static_cast<int>(rgb & 0xff)) < 12;
}

ScreenLook LookAtScreen(Display* display) {
  ScreenLook look;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width,
                            attributes.height, AllPlanes, ZPixmap);
  if (!image)
    return look;
  for (int y = 0; y < image->height; ++y) {
    int run = 0, best = 0, white = 0;
    int board_run = 0, board_best = 0, board_end = 0;
    int first_green = image->width, last_green = -1;
    int first_pen = image->width, last_pen = -1, pen = 0;
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      run = Near(r, g, b, kBannerBlue) ? run + 1 : 0;
      best = std::max(best, run);
      if (r > 235 && g > 235 && b > 235)
        ++white;
      board_run = Near(r, g, b, kBoardPage) ? board_run + 1 : 0;
      if (board_run > board_best) {
        board_best = board_run;
        board_end = x;
      }
      if (Near(r, g, b, kPen)) {
        first_pen = std::min(first_pen, x);
        last_pen = x;
        ++pen;
      }
      if (Near(r, g, b, kFrameGreen)) {
        first_green = std::min(first_green, x);
        last_green = x;
      }
    }
    if (best >= 200) {
      ++look.blue_rows;
      look.white_in_banner += white;
    }
    if (board_best >= 400 && first_green < board_end - board_best &&
        last_green > board_end) {
      ++look.board_rows;
      if (look.board_top < 0)
        look.board_top = y;
      look.board_left = board_end - board_best + 1;
      look.board_right = board_end;
    }
    if (pen && first_green < first_pen && last_pen < last_green)
      look.pen_pixels += pen;
  }
  XDestroyImage(image);
  return look;
}

// The client on the demo class room on `display`, its folders below `home`.
lorvan::SpawnResult StartDemo(const std::string& display,
                              const std::string& home) {
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.env = lorvan::ClientEnv(display, home);
  return lorvan::Spawn({lorvan::ClientProgram(),
                        "--url=https://lorvan.internal/demo/index.html"},
                       options);
}

TEST(WindowScreenshotTest, DemoWindowShowsItsPage) {
  ASSERT_TRUE(fs::exists(lorvan::ClientProgram()));
  lorvan::desktop::testing::VirtualDisplay xvfb;
  ASSERT_TRUE(xvfb.Start("1280x800x24"));
  // A desktop's window manager: the class-room window comes up maximised.
  lorvan::desktop::testing::MiniWindowManager wm;
  ASSERT_TRUE(wm.Start());
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);

  lorvan::TempDir temp("lorvan_window");
  ASSERT_FALSE(temp.path().empty());
  const std::string home = temp.str();
  lorvan::SpawnResult client = StartDemo(xvfb.name(), home);
  ASSERT_TRUE(client.started);
  lorvan::ChildProcess process(client.pid);

  // The window takes a moment to appear and paint, the board to come up
  // after the engine's answers; look until both have.
  ScreenLook look;
  lorvan::desktop::testing::WaitUntil(
      [&] {
        look = LookAtScreen(display);
        return look.blue_rows >= 20 && look.white_in_banner >= 50 &&
               look.board_rows >= 100;
      },
      std::chrono::seconds(60));
  EXPECT_GE(look.blue_rows, 20) << look.white_in_banner;
  EXPECT_GE(look.white_in_banner, 50);
  EXPECT_GE(look.board_rows, 100);

  // A stroke with the mouse across the board's middle shows in the pen's
  // colour: the pen is chosen and the board takes the window's input. Each
  // move waits for the stroke to grow, else the browser would join them
  // into one.
  if (look.board_rows >= 100) {
    EXPECT_EQ(look.pen_pixels, 0);
    const int y = look.board_top + 50;
    const int from = look.board_left + 50, to = look.board_right - 50;
    XTestFakeMotionEvent(display, -1, from, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    for (int x = from + 40; x <= to; x += 40) {
      const int drawn = look.pen_pixels;
      XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
      XFlush(display);
      if (!lorvan::desktop::testing::WaitUntil(
              [&] {
                look = LookAtScreen(display);
                return look.pen_pixels > drawn;
              },
              std::chrono::seconds(10)))
        break;
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    // A line some pixels thick along the way.
    EXPECT_GE(look.pen_pixels, 2 * (to - from));
  }

  // Without a class the window closes on request and the client ends.
  lorvan::ExitStatus ended = process.Terminate(std::chrono::seconds(60));
  EXPECT_EQ(ended.code, 0) << ended.ShellCode();
  XCloseDisplay(display);
}

}  // namespace

namespace {

// Without a window manager the window keeps its 800 x 600, and the demo
// fits it: the banner reaches the right edge (no vertical scroll bar there)
// and the bottom row is the page's white (no horizontal one).
TEST(WindowScreenshotTest, DemoFitsTheWindowWithoutScrollBars) {
  ASSERT_TRUE(fs::exists(lorvan::ClientProgram()));
  // Windows come and go while the test looks at them.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  lorvan::desktop::testing::VirtualDisplay xvfb;
  ASSERT_TRUE(xvfb.Start("1280x800x24"));
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  lorvan::TempDir temp("lorvan_window");
  ASSERT_FALSE(temp.path().empty());
  lorvan::SpawnResult client = StartDemo(xvfb.name(), temp.str());
  ASSERT_TRUE(client.started);
  lorvan::ChildProcess process(client.pid);

  Window window = 0;
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] {
        window = TopLevelOf(display, client.pid);
        return window && LookAtScreen(display).blue_rows >= 20;
      },
      std::chrono::seconds(60)));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display, window, &a));
  EXPECT_EQ(a.width, 800);
  EXPECT_EQ(a.height, 600);
  // Along the right edge at the banner's height, and up the bottom edge at
  // the left: 'b' banner blue, 'w' white, '?' anything else (a scroll
  // bar's grey).
  std::string right, bottom;
  auto look = [&] {
    XImage* image =
        XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image)
      return false;
    auto at = [&](int x, int y) {
      const unsigned long p = XGetPixel(image, x, y);
      if (Near((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff, kBannerBlue))
        return 'b';
      return (p & 0xffffff) == 0xffffff ? 'w' : '?';
    };
    right.clear();
    bottom.clear();
    for (int x = a.width - 16; x < a.width; x += 3)
      right += at(x, 18);
    for (int y = a.height - 16; y < a.height; y += 3)
      bottom += at(4, y);
    XDestroyImage(image);
    return right == std::string(right.size(), 'b') &&
           bottom == std::string(bottom.size(), 'w');
  };
  // The page may still be laying out.
  EXPECT_TRUE(
      lorvan::desktop::testing::WaitUntil(look, std::chrono::seconds(20)))
      << "right edge " << right << ", bottom edge " << bottom;

  lorvan::ExitStatus ended = process.Terminate(std::chrono::seconds(60));
  EXPECT_EQ(ended.code, 0) << ended.ShellCode();
  XCloseDisplay(display);
}

}  // namespace
