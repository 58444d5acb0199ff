/*
 * Checks how command-line switches end up in the context's getters and in the three settings
 * objects it fills. Most tests build a context from a short list of switches, call a Populate
 * method on a fresh or deliberately preset object and compare the fields. Presets show which
 * fields are overwritten and which are left alone. The last tests replace the framework's backend,
 * which is shared by the process, to follow Initialize and Shutdown without a real browser.
 */
#include "host/browser/start/main_context_impl.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

// Every context starts the domain-configuration download; with no hosts it
// does nothing, so these tests never reach for the network.
const lorvan::ScopedEnv kNoDomainConfHosts("LORVAN_DOMAIN_CONF_HOSTS", "");

// The first element stands for the program path, so the given switches begin at index 1 as they
// would in a real start.
CefRefPtr<CefCommandLine> Line(const std::vector<std::string>& switches) {
  std::vector<std::string> argv = {"/opt/Lorvan.app/Contents/MacOS/Lorvan"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(argv);
  return cl;
}

TEST(MainContextTest, RegistersWhileAlive) {
  // The inner scope ends the context's life before the last check, so registration is seen to
  // begin with construction and to end with destruction.
  EXPECT_EQ(MainContext::Get(), nullptr);
  {
    MainContextImpl context(Line({}), true);
    EXPECT_EQ(MainContext::Get(), &context);
    EXPECT_FALSE(context.UseViews());
    EXPECT_EQ(context.GetRootWindowManager(), nullptr);
    EXPECT_EQ(context.GetDownloadPath("file.txt"), "");
  }
  EXPECT_EQ(MainContext::Get(), nullptr);
}

TEST(MainContextTest, DefaultMainUrlUsesTheWebHostSettingAndStartTime) {
  // Held in an optional so that the variable can be withdrawn before the URL is read. The URL must
  // still carry the host that was set at construction.
  std::optional<lorvan::ScopedEnv> web_host(std::in_place, "LORVAN_WEB_HOST",
                                            "127.0.0.1:8443");
  // The clock is read on both sides of the constructor, because the second may change in between.
  // The number in the URL has to lie within the two readings.
  const int64_t before = std::time(nullptr);
  // The switch is present but empty, which must lead to the built URL just as a missing switch
  // does.
  MainContextImpl context(Line({"--url="}), true);
  const int64_t after = std::time(nullptr);
  web_host.reset();

  std::smatch m;
  const std::string url = context.GetMainURL();
  ASSERT_TRUE(std::regex_match(
      url, m, std::regex(R"(https://127\.0\.0\.1:8443/cweb\?v=(\d+)/#/)")))
      << url;
  const int64_t seconds = std::stoll(m[1]);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // Settled once.
  EXPECT_EQ(context.GetMainURL(), url);
}

TEST(MainContextTest, UrlSwitchGivesTheMainUrl) {
  MainContextImpl context(Line({"--url=https://example.test/room?a=1"}), true);
  EXPECT_EQ(context.GetMainURL(), "https://example.test/room?a=1");
}

TEST(MainContextTest, BackgroundColourNames) {
  // Mixed case shows that names are matched without regard to it. "purple" and the empty name both
  // parse to 0 and so come out as opaque white.
  const std::pair<const char*, cef_color_t> cases[] = {
      {"Green", 0xFF00FF00}, {"BLACK", 0xFF000000}, {"blue", 0xFF0000FF},
      {"rEd", 0xFFFF0000},   {"white", 0xFFFFFFFF}, {"purple", 0xFFFFFFFF},
      {"", 0xFFFFFFFF},
  };
  for (auto [name, colour] : cases) {
    SCOPED_TRACE(name);
    MainContextImpl context(Line({std::string("--background-color=") + name}),
                            true);
    EXPECT_EQ(context.GetBackgroundColor(), colour);
    // Transparent painting is off here, so the browser settings must carry the same colour as the
    // getter.
    CefBrowserSettings browser;
    context.PopulateBrowserSettings(&browser);
    EXPECT_EQ(browser.background_color, colour);
  }
  // No switch at all takes the same path to white as an unknown name.
  MainContextImpl none(Line({}), true);
  EXPECT_EQ(none.GetBackgroundColor(), 0xFFFFFFFFu);
}

TEST(MainContextTest, FrameRateRules) {
  struct Case {
    std::vector<std::string> switches;
    bool windowless;
    int rate;
  };
  // The second row gives a rate without off-screen rendering, so 60 is ignored. "45fps" keeps its
  // leading digits, while "fast", -5 and 0 yield no positive number and fall back to 30.
  const Case cases[] = {
      {{}, false, 30},
      {{"--off-screen-frame-rate=60"}, false, 30},
      {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=60"},
       true,
       60},
      {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=45fps"},
       true,
       45},
      {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=fast"},
       true,
       30},
      {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=-5"},
       true,
       30},
      {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=0"},
       true,
       30},
      {{"--off-screen-rendering-enabled"}, true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.switches));
    MainContextImpl context(Line(c.switches), true);
    EXPECT_EQ(context.UseWindowlessRendering(), c.windowless);
    // The rate must reach both the browser settings and the off-screen renderer's settings, since
    // the two are filled by separate methods.
    CefBrowserSettings browser;
    context.PopulateBrowserSettings(&browser);
    EXPECT_EQ(browser.windowless_frame_rate, c.rate);
    OsrRendererSettings osr;
    context.PopulateOsrSettings(&osr);
    EXPECT_EQ(osr.begin_frame_rate, c.rate);
    CefSettings settings;
    context.PopulateSettings(&settings);
    // The context only ever writes 1 to this field, so the 0 expected for windowed cases is the
    // value a fresh CefSettings starts with.
    EXPECT_EQ(settings.windowless_rendering_enabled, c.windowless ? 1 : 0);
  }
}

TEST(MainContextTest, TransparentPaintingLeavesFrameworkColoursAlone) {
  MainContextImpl context(
      Line({"--off-screen-rendering-enabled", "--transparent-painting-enabled",
            "--background-color=red"}),
      true);
  // The getter still reports red: transparency holds the colour back from the settings objects,
  // not from callers who ask for it.
  EXPECT_EQ(context.GetBackgroundColor(), 0xFFFF0000u);
  CefSettings settings;
  // An arbitrary preset that no switch could produce. Finding it unchanged proves that the field
  // was not written, which a default value could not show.
  settings.background_color = 0x12345678;
  context.PopulateSettings(&settings);
  EXPECT_EQ(settings.background_color, 0x12345678u);
  CefBrowserSettings browser;
  browser.background_color = 0x01020304;
  context.PopulateBrowserSettings(&browser);
  EXPECT_EQ(browser.background_color, 0x01020304u);
  OsrRendererSettings osr;
  context.PopulateOsrSettings(&osr);
  // This is the value a fresh OsrRendererSettings holds. Red here would mean that the colour had
  // been copied despite transparent painting.
  EXPECT_EQ(osr.background_color, 0xFFFFFFFFu);

  // Without windowless rendering the switch is not read.
  MainContextImpl windowed(
      Line({"--transparent-painting-enabled", "--background-color=red"}), true);
  CefSettings windowed_settings;
  windowed.PopulateSettings(&windowed_settings);
  EXPECT_EQ(windowed_settings.background_color, 0xFFFF0000u);
}

TEST(MainContextTest, OsrSettingsFromSwitches) {
  MainContextImpl osr_context(
      Line({"--off-screen-rendering-enabled", "--external-begin-frame-enabled",
            "--show-update-rect", "--background-color=blue"}),
      true);
  OsrRendererSettings osr;
  // Preset to true so that a stray write of false would be noticed.
  osr.shared_texture_enabled = true;
  osr_context.PopulateOsrSettings(&osr);
  EXPECT_TRUE(osr.show_update_rect);
  EXPECT_TRUE(osr.external_begin_frame_enabled);
  EXPECT_TRUE(osr.shared_texture_enabled);  // never written
  EXPECT_EQ(osr.background_color, 0xFF0000FFu);

  // The begin-frame switch is given without off-screen rendering, so the constructor never reads
  // it and the setting must come out false.
  MainContextImpl windowed(Line({"--external-begin-frame-enabled"}), true);
  OsrRendererSettings plain;
  windowed.PopulateOsrSettings(&plain);
  EXPECT_FALSE(plain.external_begin_frame_enabled);
  EXPECT_FALSE(plain.show_update_rect);
}

TEST(MainContextTest, GlobalSettingsFromSwitches) {
  MainContextImpl pump(
      Line({"--external-message-pump", "--cache-path=/home/u/.cache/Lorvan"}),
      true);
  CefSettings settings;
  pump.PopulateSettings(&settings);
  EXPECT_EQ(settings.external_message_pump, 1);
  EXPECT_EQ(settings.cache_path, "/home/u/.cache/Lorvan");
  EXPECT_EQ(settings.background_color, 0xFFFFFFFFu);

  CefSettings threaded;
  // With the multi-threaded loop on, the pump switch must not take effect, although the same
  // context set the field to 1 just above.
  threaded.multi_threaded_message_loop = 1;
  threaded.external_message_pump = 0;
  pump.PopulateSettings(&threaded);
  EXPECT_EQ(threaded.external_message_pump, 0);

  MainContextImpl plain(Line({"--cache-path="}), true);
  CefSettings cleared;
  // Both fields start with leftovers. An empty cache path and a missing pump switch must overwrite
  // them rather than keep them.
  cleared.cache_path = "/stale";
  cleared.external_message_pump = 1;
  plain.PopulateSettings(&cleared);
  EXPECT_EQ(cleared.cache_path, "");
  EXPECT_EQ(cleared.external_message_pump, 0);
}

TEST(MainContextTest, TouchEventsNeedTheExactValue) {
  // The comparison is exact: another case or a switch without a value does not turn touch events
  // on.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"--touch-events=enabled"}, true},
      {{"--touch-events=Enabled"}, false},
      {{"--touch-events"}, false},
      {{}, false},
  };
  for (const auto& [switches, enabled] : cases) {
    SCOPED_TRACE(testing::PrintToString(switches));
    MainContextImpl context(Line(switches), true);
    EXPECT_EQ(context.TouchEventsEnabled(), enabled);
  }
}

// Changes the working directory for one test and restores it.
class WorkingDirectoryTest : public ::testing::Test {
 protected:
  // The old directory is saved before a test can change it, since TearDown needs it for the way
  // back.
  void SetUp() override {
    char buffer[4096];
    ASSERT_TRUE(getcwd(buffer, sizeof(buffer)));
    saved_ = buffer;
    ASSERT_FALSE(temp_.path().empty());
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time temp_ goes.
  void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }
  std::string saved_;
  lorvan::TempDir temp_{"lorvan_cwd"};
  // Must stay below temp_: members are initialised in order of declaration, and this one reads the
  // directory's path.
  const std::string root_ = temp_.str();
};

TEST_F(WorkingDirectoryTest, WorkingDirectoryAndConsoleLog) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  MainContextImpl context(Line({}), true);
  // The directory is asked for at each call, not stored at construction, which is why the same
  // context can be used again after the second chdir.
  EXPECT_EQ(context.GetAppWorkingDirectory(), root_ + "/");
  EXPECT_EQ(context.GetConsoleLogPath(), root_ + "/console.log");

  // A directory whose path does not fit the 255 usable bytes.
  std::string deep = root_;
  // One level is made at a time because mkdir needs an existing parent. Each level adds 27
  // characters, so a root of 30 characters reaches 300 after ten rounds.
  while (deep.size() < 300) {
    deep += "/abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  EXPECT_EQ(context.GetAppWorkingDirectory(), "");
  // With no directory to put in front, the log path shrinks to the bare file name.
  EXPECT_EQ(context.GetConsoleLogPath(), "console.log");
}

// Overrides nothing; it is there because Initialize takes an application object.
class FakeApp : public CefApp {
  IMPLEMENT_REFCOUNTING(FakeApp);
};

TEST(MainContextInitTest, FailedInitializeCreatesNoRootWindowManager) {
  // An empty backend has no initialize function, and the test relies on CefInitialize failing in
  // that state.
  cef_runtime::SetBackend({});
  MainContextImpl context(Line({}), true);
  CefSettings settings;
  context.PopulateSettings(&settings);
  EXPECT_FALSE(
      context.Initialize(CefMainArgs(), settings, new FakeApp, nullptr));
  EXPECT_EQ(context.GetRootWindowManager(), nullptr);
  EXPECT_FALSE(cef_runtime::ThreadsRunning());
}

TEST(MainContextInitTest, InitializeAndShutdownOwnTheRootWindowManager) {
  int initialized = 0, shut_down = 0;
  cef_runtime::Backend backend;
  backend.initialize = [&](const CefMainArgs&, const CefSettings& s,
                           CefRefPtr<CefApp>) {
    ++initialized;
    // Success depends on the cache path, so the ASSERT on Initialize also proves that the value
    // travelled from the switch through PopulateSettings to the backend.
    return s.cache_path == "/c";
  };
  backend.shutdown = [&] { ++shut_down; };
  cef_runtime::SetBackend(backend);

  MainContextImpl context(Line({"--cache-path=/c"}), true);
  CefSettings settings;
  context.PopulateSettings(&settings);
  ASSERT_TRUE(
      context.Initialize(CefMainArgs(), settings, new FakeApp, nullptr));
  EXPECT_EQ(initialized, 1);
  EXPECT_NE(context.GetRootWindowManager(), nullptr);
  EXPECT_TRUE(cef_runtime::ThreadsRunning());
  context.Shutdown();
  EXPECT_EQ(context.GetRootWindowManager(), nullptr);
  EXPECT_EQ(shut_down, 1);
  EXPECT_FALSE(cef_runtime::ThreadsRunning());
  // The backend's functions refer to this test's local counters, so it is taken out before they go
  // out of scope.
  cef_runtime::SetBackend({});
}

}  // namespace
}  // namespace client
