// With a display the demo opens in a real window: Chromium on our own Xvfb,
// a screenshot of the screen shows the demo's banner with its title text and
// the whiteboard's dark page inside the page's green frame.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/spawn.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

// demo.css's banner and board frame, and the board's page.
constexpr unsigned long kBannerBlue = 0x1f6feb;
constexpr unsigned long kFrameGreen = 0x2da44e;
constexpr unsigned long kBoardPage = 0x1b1a1a;

std::string Program() {
  const char* build = getenv("LORVAN_BUILD_DIR");
  return std::string(build ? build : ".") + "/Lorvan.app/Contents/MacOS/Lorvan";
}

struct ScreenLook {
  int blue_rows = 0;        // rows with a long run of the banner's blue
  int white_in_banner = 0;  // white pixels on those rows: the title text
  // Rows with a long run of the board's page colour between pixels of the
  // frame's green: the page's CSS has no such colour, the plug-in draws it.
  int board_rows = 0;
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
        last_green > board_end)
      ++look.board_rows;
  }
  XDestroyImage(image);
  return look;
}

TEST(WindowScreenshotTest, DemoWindowShowsItsPage) {
  ASSERT_TRUE(fs::exists(Program()));
  lorvan::desktop::testing::VirtualDisplay xvfb;
  ASSERT_TRUE(xvfb.Start("1280x800x24"));
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);

  char pattern[] = "/tmp/lorvan_window_XXXXXX";
  std::string home = mkdtemp(pattern);
  lorvan::SpawnOptions options;
  options.env = {
      "DISPLAY=" + xvfb.name(),          "WAYLAND_DISPLAY=",
      "LORVAN_CLICK_REPORT_HOST=",       "LORVAN_UPDATE_HOST=",
      "LORVAN_DOMAIN_CONF_HOSTS=",       "XDG_CACHE_HOME=" + home + "/cache",
      "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + home};
  lorvan::SpawnResult client = lorvan::Spawn(
      {Program(), "--url=https://lorvan.internal/demo/index.html"}, options);
  ASSERT_TRUE(client.started);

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

  // Without a class the window closes on request and the client ends.
  kill(client.pid, SIGTERM);
  auto status = std::async(std::launch::async, [pid = client.pid] {
    int s = 0;
    waitpid(pid, &s, 0);
    return s;
  });
  if (status.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    kill(client.pid, SIGKILL);
  int s = status.get();
  EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << s;
  XCloseDisplay(display);
  fs::remove_all(home);
}

}  // namespace
