/*
 * Checks the switches the browser process adds to a command line, the user agent text, and the
 * gate that holds work back for the launch cookies. The fixture builds a bundle with three
 * one-byte plug-in files in a temporary folder and points the process-wide bundle path at it. The
 * switch tests hand a parsed command line to a fresh application object and read the same command
 * line back, since processing changes it in place. Processing also moves the working directory,
 * which the fixture restores. The gate test does without the bundle.
 */
#include "host/browser/start/client_app_browser.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "host/browser/start/client_app.h"
#include "host/browser/start/main_context_impl.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// Parses `argv` with the program as its first element, so a list of one yields a command line
// without switches.
CefRefPtr<CefCommandLine> CommandLine(const std::vector<std::string>& argv) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(argv);
  return command_line;
}

// A bundle in a folder whose name needs quoting; the working directory is
// put back afterwards.
class ClientAppBrowserTest : public testing::Test {
 protected:
  // A failed assertion in here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    bundle_ = dir_ + "/Lorvan.app";
    fs::create_directories(bundle_ + "/Contents/Frameworks/plugins");
    for (const char* name :
         {"libppapi-render.so", "libppapi-board.so", "libzorplayer.so"}) {
      std::string path = bundle_ + "/Contents/Frameworks/plugins/" + name;
      std::ofstream(path) << "x";
      // Starts without execute permission, so the 0755 seen later can only come from the
      // processing under test.
      chmod(path.c_str(), 0600);
    }
    SetMainBundlePathForTesting(bundle_);
    cwd_ = fs::current_path();
  }
  // The fixture's members are destroyed after this, so the process leaves the temporary folder
  // before temp_ goes away.
  void TearDown() override {
    fs::current_path(cwd_);
    SetMainBundlePathForTesting("");
  }
  lorvan::TempDir temp_{"app browser \"q' "};
  // Initialised from temp_, so it has to stay declared after it: members are built in declaration
  // order.
  const std::string dir_ = temp_.str();
  std::string bundle_;
  fs::path cwd_;
};

TEST_F(ClientAppBrowserTest, UserAgentText) {
  EXPECT_EQ(
      ClientAppBrowser::UserAgent(10, 15, 7),
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
      "(KHTML, like Gecko) Chrome/63.0.3239.18 Safari/537.36 "
      "(TessavoClient-Mac OS-Lorvan-8.8.9)");
  // The 46 characters are 39 before the version, 5 for 0_0_0 and 2 for the bracket and blank. Zero
  // parts are printed, not dropped.
  EXPECT_EQ(ClientAppBrowser::UserAgent(0, 0, 0).substr(0, 46),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 0_0_0) ");
}

// An empty process type means the browser process. The expected list is exact: a missing, extra or
// reordered switch fails, so a new default switch has to be added here at its place.
TEST_F(ClientAppBrowserTest, SwitchListOfTheBrowserProcess) {
  CefRefPtr<ClientAppBrowser> app = new ClientAppBrowser;
  CefRefPtr<CefCommandLine> command_line = CommandLine({"Lorvan"});
  app->OnBeforeCommandLineProcessing("", command_line);

  std::vector<CefString> argv;
  command_line->GetArgv(argv);
  std::vector<std::string> names;
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string element = argv[i].ToString();
    // Cuts a switch before its value: --lang=zh-CN gives --lang. Without an equals sign find
    // returns npos and substr keeps the whole text, as for --no-sandbox.
    names.push_back(element.substr(0, element.find('=')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "--disable-gpu-shader-disk-cache", "--use-mock-keychain",
                       "--no-sandbox", "--process-per-site",
                       "--enable-speech-input", "--enable-media-stream",
                       "--autoplay-policy", "--ppapi-out-of-process",
                       "--register-pepper-plugins", "--user-agent", "--lang"}));
  EXPECT_EQ(command_line->GetSwitchValue("autoplay-policy"),
            "no-user-gesture-required");
  EXPECT_EQ(command_line->GetSwitchValue("lang"), "zh-CN");
  // The paths begin with the bundle's own folder name, so the blanks and quotes of the folder
  // above it stay out of the value.
  EXPECT_EQ(command_line->GetSwitchValue("register-pepper-plugins"),
            "Lorvan.app/Contents/Frameworks/plugins/libppapi-render.so;"
            "application/x-ppapi-release,"
            "Lorvan.app/Contents/Frameworks/plugins/libppapi-board.so;"
            "application/x-ppapi-board,"
            "Lorvan.app/Contents/Frameworks/plugins/libzorplayer.so;"
            "application/x-zorplayer");
  // The registered paths work from the new working directory, whose name
  // has blanks and quotes, and the plug-ins are 0755 now.
  EXPECT_EQ(fs::current_path(), fs::path(dir_));
  for (const char* name :
       {"libppapi-render.so", "libppapi-board.so", "libzorplayer.so"}) {
    std::string relative =
        std::string("Lorvan.app/Contents/Frameworks/plugins/") + name;
    struct stat st;
    ASSERT_EQ(stat(relative.c_str(), &st), 0) << name;
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
  }
  EXPECT_EQ(command_line->GetSwitchValue("user-agent")
                .ToString()
                .find("Mozilla/5.0 (Macintosh; Intel Mac OS X "),
            0u);
}

// Off-screen rendering alone brings disable-surfaces and both GPU switches. With --enable-gpu and
// --disable-extensions added none of the three appears; with --disable-pdf-extension instead,
// disable-gpu stays but disable-surfaces does not.
TEST_F(ClientAppBrowserTest, ConditionalSwitches) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {{"Lorvan", "--off-screen-rendering-enabled"},
       {"disable-surfaces", "disable-gpu", "disable-gpu-compositing"},
       {}},
      {{"Lorvan", "--off-screen-rendering-enabled", "--enable-gpu",
        "--disable-extensions"},
       {},
       {"disable-surfaces", "disable-gpu", "disable-gpu-compositing"}},
      {{"Lorvan", "--off-screen-rendering-enabled", "--disable-pdf-extension"},
       {"disable-gpu"},
       {"disable-surfaces"}},
      {{"Lorvan", "--cache-path=/x"}, {}, {"disable-gpu-shader-disk-cache"}},
      {{"Lorvan", "--disable-gpu"},
       {"disable-gpu-shader-disk-cache"},
       {"top-chrome-md"}},
      {{"Lorvan", "--use-views"}, {"top-chrome-md"}, {}},
  };
  for (const Case& c : cases) {
    CefRefPtr<ClientAppBrowser> app = new ClientAppBrowser;
    CefRefPtr<CefCommandLine> command_line = CommandLine(c.argv);
    app->OnBeforeCommandLineProcessing("", command_line);
    // Taken after processing, so a failure message shows the switches as they ended up.
    std::string text = command_line->GetCommandLineString().ToString();
    for (const std::string& name : c.present)
      EXPECT_TRUE(command_line->HasSwitch(name)) << text << " lacks " << name;
    for (const std::string& name : c.absent)
      EXPECT_FALSE(command_line->HasSwitch(name)) << text << " has " << name;
  }
  // The table only asks whether a switch exists; this checks the value that --use-views leads to.
  CefRefPtr<ClientAppBrowser> app = new ClientAppBrowser;
  CefRefPtr<CefCommandLine> views = CommandLine({"Lorvan", "--use-views"});
  app->OnBeforeCommandLineProcessing("", views);
  EXPECT_EQ(views->GetSwitchValue("top-chrome-md"), "non-material");
}

// A non-empty process type names a child process. Its command line starts with the program alone,
// so a single added switch would make HasSwitches true.
TEST_F(ClientAppBrowserTest, OtherProcessesGetNoSwitches) {
  for (const char* type : {"renderer", "gpu-process", "ppapi"}) {
    CefRefPtr<ClientAppBrowser> app = new ClientAppBrowser;
    CefRefPtr<CefCommandLine> command_line = CommandLine({"Lorvan"});
    app->OnBeforeCommandLineProcessing(type, command_line);
    EXPECT_FALSE(command_line->HasSwitches()) << type;
  }
}

// The touch setting goes in through the main context's command line, while the processed one holds
// only the program. A touch-events switch found there must have come from the context, by way of
// the browser delegate.
TEST_F(ClientAppBrowserTest, TouchEventsFromTheMainContext) {
  lorvan::ScopedEnv no_domain_conf("LORVAN_DOMAIN_CONF_HOSTS", "");
  for (bool touch : {false, true}) {
    std::vector<std::string> argv = {"Lorvan"};
    if (touch)
      argv.push_back("--touch-events=enabled");
    // Has to exist before the processing call, in which the delegate looks the context up. It ends
    // with each pass, so the next pass makes its own.
    MainContextImpl context(CommandLine(argv), true);
    CefRefPtr<ClientAppBrowser> app = new ClientAppBrowser;
    CefRefPtr<CefCommandLine> processed = CommandLine({"Lorvan"});
    app->OnBeforeCommandLineProcessing("", processed);
    EXPECT_EQ(processed->GetSwitchValue("touch-events"),
              touch ? "enabled" : "");
  }
}

// Uses a gate of its own, not the shared one from Get(), so no held state reaches other code.
TEST(LaunchCookieGateTest, HeldWorkWaitsForTheCookies) {
  LaunchCookieGate gate;
  std::vector<std::string> ran;
  // Notes the hand-over and then runs the task in place, so `ran` shows that each task went
  // through its poster, and in which order.
  auto post = [&ran](std::function<void()> task) {
    ran.push_back("posted");
    task();
  };
  // Even an open gate goes through the poster instead of calling the task directly.
  gate.RunWhenOpen([&ran] { ran.push_back("open"); }, post);
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "open"}));

  ran.clear();
  gate.Hold();
  gate.RunWhenOpen([&ran] { ran.push_back("window"); }, post);
  gate.RunWhenOpen([&ran] { ran.push_back("second"); }, post);
  EXPECT_TRUE(ran.empty());
  gate.Release();
  EXPECT_EQ(ran,
            (std::vector<std::string>{"posted", "window", "posted", "second"}));
  // Released once: later work is not held again.
  ran.clear();
  // Nothing waits any more, so this second call must not post the two earlier tasks again.
  gate.Release();
  gate.RunWhenOpen([&ran] { ran.push_back("late"); }, post);
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "late"}));
}

}  // namespace
}  // namespace client
