#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/browser/chromium_process.h"

namespace lorvan::cef {
namespace {

bool Has(const std::vector<std::string>& argv, const std::string& arg) {
  return std::find(argv.begin(), argv.end(), arg) != argv.end();
}

TEST(ChromiumArgumentsTest, HostSwitchesPassThroughButOwnedOnesAreDecidedHere) {
  ChromiumLaunchOptions options;
  options.program = "/usr/bin/chromium";
  options.switches = {{"no-sandbox", ""},
                      {"process-per-site", ""},
                      {"--autoplay-policy", "no-user-gesture-required"},
                      {"user-data-dir", "/elsewhere"},
                      {"remote-debugging-pipe", ""},
                      {"lang", "zh-CN"},
                      {"user-agent", "A B (C)"}};
  LaunchEnvironment user{/*running_as_root=*/false, /*has_display=*/true};
  auto argv = BuildChromiumArguments(options, "/profile", user);
  EXPECT_EQ("/usr/bin/chromium", argv[0]);
  EXPECT_TRUE(Has(argv, "--remote-debugging-pipe"));
  EXPECT_EQ(1, std::count(argv.begin(), argv.end(), "--remote-debugging-pipe"));
  EXPECT_TRUE(Has(argv, "--user-data-dir=/profile"));
  EXPECT_FALSE(Has(argv, "--user-data-dir=/elsewhere"));
  EXPECT_TRUE(Has(argv, "--process-per-site"));
  EXPECT_TRUE(Has(argv, "--autoplay-policy=no-user-gesture-required"));
  EXPECT_TRUE(Has(argv, "--lang=zh-CN"));
  EXPECT_TRUE(Has(argv, "--user-agent=A B (C)"));
  // The sandbox stays on for an ordinary user whatever the host asked.
  EXPECT_FALSE(Has(argv, "--no-sandbox"));
  EXPECT_FALSE(Has(argv, "--headless"));
  for (const char* off :
       {"--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-first-run"})
    EXPECT_TRUE(Has(argv, off)) << off;
  EXPECT_EQ("about:blank", argv.back());

  LaunchEnvironment root{/*running_as_root=*/true, /*has_display=*/true};
  EXPECT_TRUE(Has(BuildChromiumArguments(options, "/p", root), "--no-sandbox"));
}

TEST(ChromiumArgumentsTest, HeadlessWithoutDisplayOrWhenAsked) {
  ChromiumLaunchOptions options;
  options.program = "chromium";
  options.app_window = true;
  LaunchEnvironment no_display{false, false};
  auto argv = BuildChromiumArguments(options, "/p", no_display);
  EXPECT_TRUE(Has(argv, "--headless"));
  EXPECT_EQ("about:blank", argv.back());  // no app window headless

  LaunchEnvironment display{false, true};
  argv = BuildChromiumArguments(options, "/p", display);
  EXPECT_FALSE(Has(argv, "--headless"));
  EXPECT_EQ("--app=about:blank", argv.back());

  options.switches = {{"headless", ""}};
  argv = BuildChromiumArguments(options, "/p", display);
  EXPECT_EQ(1, std::count(argv.begin(), argv.end(), "--headless"));
}

TEST(ChromiumArgumentsTest, FindChromiumFollowsTheSetting) {
  setenv("LORVAN_CHROMIUM", "/nonexistent/chromium", 1);
  EXPECT_EQ("", FindChromium());
  setenv("LORVAN_CHROMIUM", "/bin/sh", 1);
  EXPECT_EQ("/bin/sh", FindChromium());
  setenv("LORVAN_CHROMIUM", "sh", 1);  // a bare name is looked up on PATH
  EXPECT_NE(std::string::npos, FindChromium().find("/sh"));
  unsetenv("LORVAN_CHROMIUM");
}

}  // namespace
}  // namespace lorvan::cef
