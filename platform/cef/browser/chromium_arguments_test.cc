#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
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
  // Nothing of Chromium's own over the page.
  for (const char* quiet :
       {"--test-type", "--disable-features=Translate",
        "--hide-crash-restore-bubble", "--no-default-browser-check"})
    EXPECT_TRUE(Has(argv, quiet)) << quiet;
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

  // An app window starts on a page of its own (about:blank would give a
  // tabbed window) whose title carries the token; X11 windows when there is
  // an X display, so that the host can hold them.
  options.window_token = "lorvanwin12ab";
  LaunchEnvironment wayland{false, true, false};
  argv = BuildChromiumArguments(options, "/p", wayland);
  EXPECT_FALSE(Has(argv, "--headless"));
  EXPECT_FALSE(Has(argv, "--ozone-platform=x11"));
  EXPECT_EQ("--app=data:text/html,<title>lorvanwin12ab</title>", argv.back());
  LaunchEnvironment display{false, true, true};
  argv = BuildChromiumArguments(options, "/p", display);
  EXPECT_TRUE(Has(argv, "--ozone-platform=x11"));
  EXPECT_EQ("--app=data:text/html,<title>lorvanwin12ab</title>", argv.back());
  // Chromium's app mode, which drops its browser keys and status bubble.
  EXPECT_TRUE(Has(argv, "--force-app-mode"));

  options.switches = {{"headless", ""}};
  argv = BuildChromiumArguments(options, "/p", display);
  EXPECT_EQ(1, std::count(argv.begin(), argv.end(), "--headless"));
}

// The profile's own prompts are off; what else it holds stays, and a broken
// file is replaced.
TEST(ChromiumArgumentsTest, ProfilePreferencesTurnChromiumsPromptsOff) {
  const TempDir temp("lorvan_prefs");
  const std::filesystem::path& dir = temp.path();
  const auto file = dir / "Default" / "Preferences";
  for (const char* before :
       {"", "{\"homepage\":\"x\",\"profile\":{\"name\":\"P\"}}", "{broken"}) {
    std::filesystem::create_directories(file.parent_path());
    if (*before)
      std::ofstream(file) << before;
    else
      std::filesystem::remove(file);
    QuietProfilePreferences(dir.string());
    std::ifstream in(file);
    Json prefs = Json::parse(in, nullptr, false);
    ASSERT_TRUE(prefs.is_object()) << before;
    EXPECT_EQ(false, prefs["credentials_enable_service"]) << before;
    EXPECT_EQ(false, prefs["profile"]["password_manager_enabled"]);
    EXPECT_EQ("Normal", prefs["profile"]["exit_type"]);
    EXPECT_EQ(false, prefs["translate"]["enabled"]);
    if (std::string(before).find("homepage") != std::string::npos) {
      EXPECT_EQ("x", prefs["homepage"]);
      EXPECT_EQ("P", prefs["profile"]["name"]);
    }
  }
}

TEST(ChromiumArgumentsTest, FindChromiumFollowsTheSetting) {
  {
    const ScopedEnv chromium("LORVAN_CHROMIUM", "/nonexistent/chromium");
    EXPECT_EQ("", FindChromium());
  }
  {
    const ScopedEnv chromium("LORVAN_CHROMIUM", "/bin/sh");
    EXPECT_EQ("/bin/sh", FindChromium());
  }
  // A bare name is looked up on PATH.
  const ScopedEnv chromium("LORVAN_CHROMIUM", "sh");
  EXPECT_NE(std::string::npos, FindChromium().find("/sh"));
}

}  // namespace
}  // namespace lorvan::cef
