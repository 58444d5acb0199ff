// With a display the demo opens in a real window: Chromium on our own Xvfb,
// a screenshot of the screen shows the demo's banner with its title text.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/spawn.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

std::string Program() {
  const char* build = getenv("LORVAN_BUILD_DIR");
  return std::string(build ? build : ".") + "/Lorvan.app/Contents/MacOS/Lorvan";
}

struct BannerLook {
  int blue_rows = 0;        // rows with a long run of the banner's blue
  int white_in_banner = 0;  // white pixels on those rows: the title text
};

BannerLook LookAtScreen(Display* display) {
  BannerLook look;
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width,
                            attributes.height, AllPlanes, ZPixmap);
  if (!image)
    return look;
  for (int y = 0; y < image->height; ++y) {
    int run = 0, best = 0, white = 0;
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
      bool blue = std::abs(r - 0x1f) < 12 && std::abs(g - 0x6f) < 12 &&
                  std::abs(b - 0xeb) < 12;
      run = blue ? run + 1 : 0;
      best = std::max(best, run);
      if (r > 235 && g > 235 && b > 235)
        ++white;
    }
    if (best >= 200) {
      ++look.blue_rows;
      look.white_in_banner += white;
    }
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

  // The window takes a moment to appear and paint; look until it has.
  BannerLook look;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
    look = LookAtScreen(display);
    if (look.blue_rows >= 20 && look.white_in_banner >= 50)
      break;
  }
  EXPECT_GE(look.blue_rows, 20) << look.white_in_banner;
  EXPECT_GE(look.white_in_banner, 50);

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
