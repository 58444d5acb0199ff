/*
 * Runs the start-up helpers against input the tests make up and compares the results with texts,
 * paths and lists written out here. Command lines are built from an argument list by one helper,
 * and the function under test changes that same object, which the test then reads back. Files and
 * cache folders lie under temporary directories, and host settings come from environment variables
 * set for a scope. Whole texts are compared where order counts, so a moved field or switch fails a
 * test.
 */
#include "host/browser/start/startup.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "host/browser/start/client_app.h"
#include "host/browser/update/update_check.h"

namespace client {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Only the permission bits are kept. A path that cannot be read gives 0, so a missing folder fails
// a comparison with 0700 instead of passing unseen.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

CefRefPtr<CefCommandLine> CommandLine(const std::vector<std::string>& argv) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(argv);
  return command_line;
}

TEST(StartupTest, ClickReportKeepsFactsWithTheirLineEnds) {
  EXPECT_EQ(partnerid_map["Lorvan"], 53865096);
  DeviceFacts facts{"aa:bb:cc:dd:ee:ff\n", "Intel(R) Xeon(R) CPU @ 2.20GHz\n",
                    " 16 GB\n"};
  // The start time goes in twice, as "time" and as "play_index". Each fact's line end stays in
  // front of the next "&".
  std::string query = ClickReportQuery(53865096, "1700000000", facts);
  EXPECT_EQ(query,
            "partner_id=53865096&client_type=5&time=1700000000&device_id="
            "aa:bb:cc:dd:ee:ff\n&pc_version=8.8.9&sdk_version=0&user_number=0&"
            "info_type=86&type=0&cpu=Intel(R) Xeon(R) CPU @ 2.20GHz\n&ram= 16 "
            "GB\n&play_index=1700000000");
  // Escaping happens here and not in the query: the memory fact " 16 GB\n" turns into
  // "%2016%20GB%0A", while "(", "@" and "/" pass unchanged.
  std::string url = ClickReportURL("http://log.test/video/info",
                                   "Debian GNU/Linux12(6.1.0)", query);
  EXPECT_EQ(url,
            "http://log.test/video/info?os=Debian%20GNU/Linux12(6.1.0)&"
            "partner_id=53865096&client_type=5&time=1700000000&device_id="
            "aa:bb:cc:dd:ee:ff%0A&pc_version=8.8.9&sdk_version=0&user_number=0&"
            "info_type=86&type=0&cpu=Intel(R)%20Xeon(R)%20CPU%20@%202.20GHz%0A&"
            "ram=%2016%20GB%0A&play_index=1700000000");
}

TEST(StartupTest, ClickReportTextIsNotCutWhenFactsAreLong) {
  // Three facts of 1023 characters make 3069 before any field name is added. "&play_index=2" is 13
  // characters long and follows the last fact, so it is the first part lost if the text were cut.
  DeviceFacts facts{std::string(1023, 'a'), std::string(1023, 'b'),
                    std::string(1023, 'c')};
  std::string query = ClickReportQuery(1, "2", facts);
  EXPECT_GT(query.size(), 3 * 1023u);
  EXPECT_EQ(query.substr(query.size() - 13), "&play_index=2");
}

TEST(StartupTest, EscapesWhatAnUrlCannotHold) {
  // "%" is escaped too, so escaping a text twice would turn "%20" into "%2520". A character of
  // several bytes is escaped byte by byte, as the two-byte UTF-8 case shows. The last case holds
  // only delimiters and plain characters and comes back unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b", "a%20b"},
      {"x\r\n", "x%0D%0A"},
      {"100%", "100%25"},
      {"<\">{|}\\^`", "%3C%22%3E%7B%7C%7D%5C%5E%60"},
      {"\xC3\xA9", "%C3%A9"},
      {"http://h:1/p?a=b&c=d;e#f", "http://h:1/p?a=b&c=d;e#f"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EscapeURL(c.in), c.out) << c.in;
}

TEST(StartupTest, ClickReportEndpointFollowsItsSetting) {
  {
    // The inner block ends this setting before the same variable is set again below.
    lorvan::ScopedEnv host("LORVAN_CLICK_REPORT_HOST", "127.0.0.1:9");
    EXPECT_EQ(ClickReportEndpoint(), "http://127.0.0.1:9/video/info");
  }
  lorvan::ScopedEnv off("LORVAN_CLICK_REPORT_HOST", "");
  EXPECT_EQ(ClickReportEndpoint(), "");
}

TEST(StartupTest, CrashReporterFileHasSevenLinesAndIsRewritten) {
  lorvan::ScopedEnv host("LORVAN_CRASH_REPORT_HOST", "crash.test");
  lorvan::TempDir dir("startup_test");
  std::string resources = dir.str() + "/Lorvan.app/Contents/Resources";
  // The folder has to exist beforehand, because the writer does not create it, as the last check
  // of this test shows.
  fs::create_directories(resources);
  std::string file = resources + "/crash_reporter.cfg";
  // The unnamed stream closes at the end of the statement, so the old text is in the file before
  // the rewrite. The full comparison below would fail if any of it were left.
  std::ofstream(file) << "an older and much longer file\n\n\n\n\n\n\n\n\n";

  ASSERT_TRUE(WriteCrashReporterConfig(dir.str(), "1700000001"));
  const std::string indent(16, ' ');
  EXPECT_EQ(ReadAll(file), "[Config]\n" + indent + "ProductName=Lorvan\n" +
                               indent + "ProductVersion=8.8.9\n" + indent +
                               "FirstLoginTime=1700000001\n" + indent +
                               "ServerURL=http://crash.test/crashReport\n" +
                               indent + "RateLimitEnabled=false\n" + indent +
                               "AppName=Lorvan.app\n");
  ASSERT_TRUE(WriteCrashReporterConfig(dir.str(), "1700000002"));
  EXPECT_NE(ReadAll(file).find("FirstLoginTime=1700000002\n"),
            std::string::npos);

  // A bundle of another name has no such folder: nothing is written.
  lorvan::TempDir other("startup_test");
  fs::create_directories(other.str() + "/Other.app/Contents/Resources");
  EXPECT_FALSE(WriteCrashReporterConfig(other.str(), "1"));
}

TEST(StartupTest, CacheFolderIsMadeOwnerOnlyAndExistingOnesAreAccepted) {
  lorvan::TempDir dir("startup_test");
  // Neither "deep" nor "cache home" exists yet, so the parents must be made as well.
  std::string xdg = dir.str() + "/deep/cache home";
  CacheFolderEnv env;
  env.xdg_cache_home = xdg.c_str();
  // A home that could not serve shows that an absolute XDG folder is taken first.
  env.home = "/nonexistent";
  std::string cache = PrepareCacheFolder(env);
  EXPECT_EQ(cache, xdg + "/Lorvan/cache");
  EXPECT_EQ(ModeOf(xdg + "/Lorvan"), 0700u);
  EXPECT_EQ(ModeOf(cache), 0700u);
  EXPECT_EQ(ModeOf(xdg), 0700u);
  // Everything exists now: the same folder again.
  EXPECT_EQ(PrepareCacheFolder(env), cache);

  // A file where "Lorvan" should be: no cache folder.
  std::string blocked = dir.str() + "/blocked";
  // The base folder is fine here and only the name "Lorvan" is taken. A regular file can hold no
  // subfolder, so accepting "already exists" for it must not lead to a path being answered.
  fs::create_directories(blocked);
  std::ofstream(blocked + "/Lorvan") << "x";
  std::string inside = blocked + "/Lorvan/cache";
  env.xdg_cache_home = blocked.c_str();
  EXPECT_EQ(PrepareCacheFolder(env), "");
}

TEST(StartupTest, CacheFolderWithoutXdgOrHome) {
  lorvan::TempDir dir("startup_test");
  struct Case {
    const char* xdg;
    bool home_set;
    std::string expected_base;
  } cases[] = {
      // No XDG folder: the home's .cache.
      {nullptr, true, dir.str() + "/home/.cache"},
      // A relative XDG folder is not used.
      {"relative/cache", true, dir.str() + "/home/.cache"},
      // HOME unset: the password database's home.
      {nullptr, false, dir.str() + "/pw/.cache"},
  };
  // Neither home folder is created by the test; making them is left to the function, along with
  // ".cache".
  std::string home = dir.str() + "/home";
  std::string pw_home = dir.str() + "/pw";
  for (const Case& c : cases) {
    CacheFolderEnv env;
    env.xdg_cache_home = c.xdg;
    env.home = c.home_set ? home.c_str() : nullptr;
    // Given in every case, so the first two also show that a set HOME goes before the password
    // database.
    env.password_home = [pw_home] { return pw_home; };
    EXPECT_EQ(PrepareCacheFolder(env), c.expected_base + "/Lorvan/cache");
  }
  // Both pointers stay null and the password database names no home, so there is no base folder to
  // build on.
  CacheFolderEnv none;
  none.password_home = [] { return std::string(); };
  EXPECT_EQ(PrepareCacheFolder(none), "");
}

TEST(StartupTest, StartSwitches) {
  CefRefPtr<CefCommandLine> command_line = CommandLine({"Lorvan", "--a=1"});
  AppendStartSwitches(command_line);
  // The program's own "--a=1" keeps its place and the added switches follow in a fixed order.
  EXPECT_EQ(command_line->GetCommandLineString().ToString(),
            "Lorvan --a=1 --no-sandbox --process-per-site "
            "--autoplay-policy=no-user-gesture-required");
}

TEST(StartupTest, ControlsFollowIsAdminAnywhere) {
  struct Case {
    std::vector<std::string> argv;
    bool controls;
  } cases[] = {
      {{"Lorvan"}, false},
      {{"Lorvan", "--url=https://h.test/?IsAdmin"}, true},
      {{"Lorvan", "urlpath=https://h.test/?a=1&IsAdmin=1"}, true},
      {{"Lorvan", "--x=aIsAdminb"}, true},
      // Switch names are read in lower case.
      {{"Lorvan", "--IsAdmin"}, false},
      {{"Lorvan", "isadmin"}, false},
      // An explicit switch hides them even for an administrator.
      {{"Lorvan", "--hide-controls", "IsAdmin"}, false},
  };
  // The search minds case and looks at the joined text, so "aIsAdminb" inside a value counts and
  // "isadmin" does not.
  for (const Case& c : cases) {
    CefRefPtr<CefCommandLine> command_line = CommandLine(c.argv);
    EXPECT_EQ(ApplyControlsSwitch(command_line), c.controls) << c.argv.back();
    // The answer and the switch must agree: controls are shown exactly when "hide-controls" is
    // absent, whether it was added here or given by the caller.
    EXPECT_EQ(command_line->HasSwitch("hide-controls"), !c.controls);
  }
}

TEST(StartupTest, CustomUrlArgumentsLeaveTheCommandLine) {
  std::vector<std::string> argv = {"lorvn://x",
                                   "--url=lorvn://in-a-switch",
                                   "lorvn://a?IsAdmin&IsTest",
                                   "plain",
                                   "LORVN://b",
                                   "lorvn:/c",
                                   "lorvnx://d"};
  std::vector<std::string> taken = TakeCustomUrlArguments(argv, "lorvn");
  EXPECT_EQ(taken, (std::vector<std::string>{"lorvn://a?IsAdmin&IsTest",
                                             "LORVN://b"}));
  EXPECT_EQ(argv,
            (std::vector<std::string>{"lorvn://x", "--url=lorvn://in-a-switch",
                                      "plain", "lorvn:/c", "lorvnx://d"}));

  // A crafted link turns on neither the controls nor the test endpoint.
  std::vector<std::string> launch = {"Lorvan",
                                     "lorvn://urlpath=IsAdmin-IsTest"};
  // Links have to be taken out before the command line is built, since both checks below read that
  // object.
  TakeCustomUrlArguments(launch, LaunchScheme());
  CefRefPtr<CefCommandLine> command_line = CommandLine(launch);
  EXPECT_FALSE(ApplyControlsSwitch(command_line));
  EXPECT_EQ(ChooseUpdateURL(command_line), UpdateConfigURL("", std::tm{}));
  EXPECT_EQ(LaunchScheme(), "lorvn");
}

TEST(StartupTest, LastParsableUrlpathWins) {
  CefRefPtr<CefCommandLine> command_line =
      CommandLine({"Lorvan", "urlpath=https://a.test/r?token=Zmlyc3Q&sid=czE",
                   "--url=https://ignored.test/",
                   "urlpath=https://b.test/r?token=c2Vjb25k&sid=czI",
                   "urlpath=ftp://c.test/r?token=dGhpcmQ&sid=czM",
                   "urlpath=https://d.test/r"});
  // Of the five arguments two are stored, those for a.test and b.test. The "--url=" switch, the
  // ftp address and the address without token and sid yield nothing. A store that keeps the latest
  // therefore ends with b.test, although it is not the last argument.
  std::vector<LaunchParams> stored;
  int count = TakeLaunchParams(command_line, [&](const LaunchParams& p) {
    stored.push_back(p);
    return true;
  });
  ASSERT_EQ(count, 2);
  EXPECT_EQ(stored.back().url, "https://b.test/r?token=c2Vjb25k&sid=czI");
  // The url is kept as given, while token and sid are stored decoded: "c2Vjb25k" arrives as
  // "second".
  EXPECT_EQ(stored.back().token, "second");
  EXPECT_EQ(stored.back().sid, "s2");

  // Without a bridge the walk stops at the first one.
  EXPECT_EQ(
      TakeLaunchParams(command_line, [](const LaunchParams&) { return false; }),
      0);
}

TEST(StartupTest, ProcessType) {
  // The presence of "--type" decides, not its value: with nothing after "=" the process still does
  // not count as the browser process.
  struct Case {
    std::vector<std::string> argv;
    ClientApp::ProcessType type;
  } cases[] = {
      {{"Lorvan"}, ClientApp::BrowserProcess},
      {{"Lorvan", "--type=renderer"}, ClientApp::RendererProcess},
      {{"Lorvan", "--type=gpu-process"}, ClientApp::OtherProcess},
      {{"Lorvan", "--type="}, ClientApp::OtherProcess},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClientApp::GetProcessType(CommandLine(c.argv)), c.type);
}

}  // namespace
}  // namespace client
