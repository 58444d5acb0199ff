/*
 * Checks the updater window's logic without a real window or download. The parser and text tests
 * call their functions directly, while the UpdaterWinTest cases run whole sessions: Make builds a
 * window whose factory hands out FakeAttempts, the test sets their fields and calls onUpdateTimer
 * or btnPress itself, then reads what RecordingView kept. The package is a real file in the
 * fixture's folder, so the MD5 checks run on actual bytes. It has to be written before Make to
 * count as already there, and after Make to count as downloaded.
 */
#include "zorUpdater/updater_win.h"

#include <cerrno>

#include <filesystem>

#include <optional>

#include "base/testing/scoped_env.h"
#include "gtest/gtest.h"
#include "zorUpdater/file_logger.h"
#include "zorUpdater/md5.h"
#include "zorUpdater/testdata/bundle_fixture.h"

namespace {
namespace fs = std::filesystem;
using zor::UpdaterWin;

// The updater's bundle sits in the client's Contents/Frameworks/temp, so getAppDir ends at temp
// and the parser's three cuts from there reach /A/Lorvan.app.
constexpr const char* kExe =
    "/A/Lorvan.app/Contents/Frameworks/temp/zorUpdater.app/Contents/MacOS/"
    "zorUpdater";

// The view and the factory can be null because parserCmd uses neither. The config is returned by
// value, as the window it belongs to ends with this call.
zor::ZipDwCfg Parse(std::vector<std::string> args, bool* ok) {
  UpdaterWin win(nullptr, std::move(args), kExe, nullptr);
  *ok = win.parserCmd();
  return win.config();
}

TEST(ParserCmdTest, ReadsEntriesByPosition) {
  bool ok;
  zor::ZipDwCfg cfg = Parse({"p", "-url=http://h/u.zip", "-md5=abc",
                             "-pagecallparam=", "-forcedupdate=0"},
                            &ok);
  ASSERT_TRUE(ok);
  // The MD5 is appended to the address as its query.
  EXPECT_EQ(cfg.zipUrl, "http://h/u.zip?abc");
  EXPECT_EQ(cfg.zipMd5, "abc");
  EXPECT_EQ(cfg.zipPath, "/A/Lorvan.app/Contents/Frameworks/temp/update.zip");
  EXPECT_EQ(cfg.clientExePath, "/A/Lorvan.app");
  EXPECT_EQ(cfg.clientDic, "/A/Lorvan.app/");
  EXPECT_EQ(cfg.appName, "Lorvan");
  EXPECT_EQ(cfg.pageCallParam, "");
  EXPECT_EQ(cfg.forcedUpdate, 0);

  // The last case has four entries, one too few: parserCmd returns false and the fields keep their
  // initial values, which is why even the address is empty, without the "?" of the case before it.
  const struct {
    std::vector<std::string> args;
    bool ok;
    int forced;
    std::string url, md5, param;
  } kCases[] = {
      {{"p", "-url=u", "-md5=m", "-pagecallparam=x y", "-forcedupdate=1x"},
       true,
       1,
       "u?m",
       "m",
       "x y"},
      {{"p", "-url=u", "-md5=m", "-pagecallparam=", "-forcedupdate="},
       true,
       0,
       "u?m",
       "m",
       ""},
      // Prefixes are cut by length, never compared.
      {{"p", "+URL+u", "#MD5#m", "123456789012345q", "abcdefghijklmn7"},
       true,
       7,
       "u?m",
       "m",
       "q"},
      // Shorter than the prefix: nothing from beyond its end.
      {{"p", "-u", "-m", "-p", "-f"}, true, 0, "?", "", ""},
      {{"p", "-url=u", "-md5=m", "-pagecallparam="}, false, 0, "", "", ""},
  };
  for (const auto& c : kCases) {
    cfg = Parse(c.args, &ok);
    EXPECT_EQ(ok, c.ok) << c.args[1];
    EXPECT_EQ(cfg.forcedUpdate, c.forced) << c.args[1];
    EXPECT_EQ(cfg.zipUrl, c.url) << c.args[1];
    EXPECT_EQ(cfg.zipMd5, c.md5) << c.args[1];
    EXPECT_EQ(cfg.pageCallParam, c.param) << c.args[1];
  }
}

TEST(ParserCmdTest, AppDirIsCutAtTheUpdaterBundle) {
  std::string dir;
  // The empty argument list shows that the folder comes from the program's path alone, with no
  // parserCmd call before it.
  UpdaterWin(nullptr, {}, kExe, nullptr).getAppDir(dir);
  EXPECT_EQ(dir, "/A/Lorvan.app/Contents/Frameworks/temp");
  // No zorUpdater.app in the path, so there is no tail to cut: dropping "prog" and "MacOS" and
  // adding "/Resources" is the whole result.
  UpdaterWin(nullptr, {}, "/x/y/MacOS/prog", nullptr).getAppDir(dir);
  EXPECT_EQ(dir, "/x/y/Resources");
}

// A download driven by its fields: tests set total, received, fails, complete and outcome, and
// read the counters. Failure is not overridden, so ticks get the base class's answer, and the
// texts expected below hold only while that is kNone.
struct FakeAttempt : zor::DownloadAttempt {
  // Only counts the call. No thread runs, so nothing changes between ticks unless the test changes
  // it.
  bool StartThread() override {
    ++started;
    return true;
  }
  void GetDownloadInfo(uint64_t* t, uint64_t* r) override {
    *t = total;
    *r = received;
  }
  bool IsDownComplete() override { return complete; }
  int ConnectFailCount() override { return fails; }
  zor::InstallOutcome DoInstall() override {
    ++installs;
    return outcome;
  }
  void StartOldClient() override { ++old_client_starts; }
  zor::InstallOutcome outcome;
  int started = 0, installs = 0, fails = 0, old_client_starts = 0;
  uint64_t total = 0, received = 0;
  bool complete = false;
};

// Keeps the last value of each call. The starting values are ones the window does not send
// ("initial", progress -1, quit -1), so a test can tell that a call was never made.
struct RecordingView : zor::UpdaterView {
  void SetText(const std::string& t) override { text = t; }
  void SetProgress(int p) override { progress = p; }
  void ShowButton(const std::string& t) override { button = t; }
  void StartTimer(double s) override { timers.push_back(s); }
  void StopTimer() override { ++stops; }
  void Quit(int status) override { quit = status; }
  std::string text = "initial", button;
  int progress = -1, stops = 0, quit = -1;
  // Every start is kept with its interval, so a test sees both how often the timer was started and
  // how fast it was.
  std::vector<double> timers;
};

class UpdaterWinTest : public ::testing::Test {
 protected:
  UpdaterWinTest()
      : exe_((fixture_.updater_dir() /
              "zorUpdater.app/Contents/MacOS/zorUpdater")
                 .string()) {}
  // The window comes back after awakeFromNib, so the check of the fixture's package and the
  // decision to download have already been made with this MD5.
  std::unique_ptr<UpdaterWin> Make(const std::string& md5) {
    auto win = std::make_unique<UpdaterWin>(
        &view_,
        std::vector<std::string>{"p", "-url=http://127.0.0.1:9/u.zip",
                                 "-md5=" + md5,
                                 "-pagecallparam=", "-forcedupdate=0"},
        exe_, [this](const zor::ZipDwCfg&, const std::string& dir) {
          // Runs for retries as well as the first attempt, so each one is checked to get the
          // updater's folder.
          EXPECT_EQ(dir, fixture_.updater_dir().string());
          auto a = std::make_unique<FakeAttempt>();
          // The raw pointer is taken before ownership goes to the window.
          attempts_.push_back(a.get());
          return a;
        });
    win->awakeFromNib();
    return win;
  }
  // Has to stay above exe_: members are initialised in the order they are declared, and exe_ is
  // built from the fixture's folder.
  zor_test::BundleFixture fixture_;
  std::string exe_;
  RecordingView view_;
  // Not owned. The pointers are valid only while the window from Make lives, so tests that call
  // Make in a loop clear the list first.
  std::vector<FakeAttempt*> attempts_;
};

TEST_F(UpdaterWinTest, ProgressTexts) {
  auto win = Make("m");
  ASSERT_EQ(attempts_.size(), 1u);
  EXPECT_EQ(attempts_[0]->started, 1);
  EXPECT_EQ(view_.timers, std::vector<double>{0.3});
  win->onUpdateTimer();
  EXPECT_EQ(view_.text, "initial");  // length not known yet
  attempts_[0]->total = 200;
  attempts_[0]->received = 50;
  win->onUpdateTimer();
  EXPECT_EQ(view_.text, "下载进度:25%");
  EXPECT_EQ(view_.progress, 25);
  attempts_[0]->fails = 3;
  win->onUpdateTimer();
  EXPECT_EQ(view_.text, "下载进度(重试第3次):25%");
  // One byte more than the total: the percentage falls to 0 instead of passing 100.
  attempts_[0]->received = 201;
  win->onUpdateTimer();
  EXPECT_EQ(view_.progress, 0);
  EXPECT_TRUE(win->has_timer());
  // Equals kNetworkFailures, so the limit itself already counts. The same tick first writes the
  // progress text, then replaces it with the network text and stops the timer.
  attempts_[0]->fails = 10;
  win->onUpdateTimer();
  EXPECT_EQ(view_.text, UpdaterWin::kNetworkText);
  EXPECT_EQ(view_.progress, 0);
  EXPECT_FALSE(win->has_timer());
}

// A failed download's or install's reason as the window says it: in
// Chinese like the rest of the window, the server's status where it
// answered with one.
TEST(UpdaterWinTextTest, FailureTextsAreTheWindowsOwn) {
  using Kind = zor::DownloadFailure::Kind;
  // The reason in English is never part of the text shown; kind, status and error choose it. The
  // 60 comes from the downloader's stall_seconds, not from the reason, so changing that setting
  // fails the first two cases. Status 200 adds nothing because only 300 and up is shown.
  const struct {
    zor::DownloadFailure failure;
    const char* shown;
  } kCases[] = {
      {{Kind::kStalled, "nothing for 60 s, last: the server answered 502", 502},
       "60秒内没有收到数据（服务器返回 502）"},
      {{Kind::kStalled, "nothing for 60 s, last: Couldn't connect"},
       "60秒内没有收到数据"},
      {{Kind::kNotThere, "the server answered 404 Not Found", 404},
       "服务器上没有更新包（服务器返回 404）"},
      {{Kind::kNotThere, "the server answered 200 OK with no content", 200},
       "服务器上没有更新包"},
      {{Kind::kNotWritable, "cannot write x: No space left", 0, ENOSPC},
       "磁盘空间不足，更新包无法保存"},
      {{Kind::kNotWritable, "cannot write x: Permission denied", 0, EACCES},
       "更新包无法写入磁盘"},
      {{Kind::kNoRoom, "the package's 9 bytes are more than the 1 free"},
       "磁盘空间不足，放不下更新包"},
      {{Kind::kNoZip, "no zip"}, "服务器返回的不是更新包"},
      {{Kind::kWrongAnswer, "a byte range with the whole file"},
       "服务器返回的数据不对"},
      {{Kind::kGaveUp, "gave up after 501 tries, last: 503", 503},
       "多次重试仍未成功（服务器返回 503）"},
      {{Kind::kCannotStart, "cannot make a transfer"}, "下载无法开始"},
  };
  for (const auto& c : kCases) {
    // Names the failing case by its reason.
    SCOPED_TRACE(c.failure.why);
    EXPECT_EQ(UpdaterWin::FailureText(c.failure), c.shown);
  }
  using zor::InstallResult;
  // Here the reason does count: kUnpackFailed appears twice and gives two texts, as only one of
  // its reasons starts with "no space left on".
  const struct {
    zor::InstallOutcome outcome;
    const char* shown;
  } kInstalls[] = {
      {{InstallResult::kUnpackFailed, "no space left on /a (unpacking /b)"},
       "磁盘空间不足"},
      {{InstallResult::kCopyFailed, "no space left on /a (copying /c)"},
       "磁盘空间不足"},
      {{InstallResult::kUnpackFailed, "unzip ended with 9"}, "更新包无法解压"},
      {{InstallResult::kBadPackage, "package refused: a link leads out"},
       "更新包的内容不安全，已拒绝"},
      {{InstallResult::kCannotLock, "cannot lock /a/.L.lock: Permission"},
       "无法锁定客户端的安装"},
  };
  for (const auto& c : kInstalls) {
    SCOPED_TRACE(c.outcome.why);
    EXPECT_EQ(UpdaterWin::InstallFailureText(c.outcome), c.shown);
  }
}

TEST_F(UpdaterWinTest, CompletionStates) {
  const std::string data = "package bytes";
  const std::string md5 = zor::Md5::HexOf(data);
  // The same digest in capitals has to count as a mismatch, so the comparison is case-sensitive.
  std::string upper = md5;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    bool present;
    std::string expected_md5;
    std::string text;
    int progress;
    std::string button;
  } kCases[] = {
      {"missing", false, md5, UpdaterWin::kMissingText, 0, ""},
      {"mismatch", true, "0123", UpdaterWin::kCheckFailedText, 100, "确定"},
      {"upper case", true, upper, UpdaterWin::kCheckFailedText, 100, "确定"},
      {"match", true, md5, UpdaterWin::kReadyText, 100, "使用新版本"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    view_ = RecordingView();
    attempts_.clear();
    // Without this the "match" case would find the package left by "upper case", and Make would
    // skip the download that the next assertion expects.
    fs::remove(fixture_.zip());
    auto win = Make(c.expected_md5);
    ASSERT_EQ(attempts_[0]->started, 1);
    // Written after Make, as a download would, so the check at the start finds no file.
    if (c.present)
      zor_test::WriteFile(fixture_.zip(), data);
    // With all 13 bytes received the tick first shows 100%, then the completion check replaces
    // text and progress. That is why "missing" ends at 0.
    attempts_[0]->total = attempts_[0]->received = data.size();
    attempts_[0]->complete = true;
    win->onUpdateTimer();
    EXPECT_EQ(view_.text, c.text);
    EXPECT_EQ(view_.progress, c.progress);
    EXPECT_EQ(view_.button, c.button);
    EXPECT_FALSE(win->has_timer());
    EXPECT_EQ(win->ready(), c.text == UpdaterWin::kReadyText);
  }
}

TEST_F(UpdaterWinTest, MatchingPackageIsReadyWithoutADownload) {
  const std::string data = "already here";
  zor_test::WriteFile(fixture_.zip(), data);
  auto win = Make(zor::Md5::HexOf(data));
  // The attempt exists but was not started; the press below still needs it for the install.
  EXPECT_EQ(attempts_[0]->started, 0);
  EXPECT_EQ(view_.timers, std::vector<double>{0.3});
  // The button appears only with this first tick, which also stops the timer.
  win->onUpdateTimer();
  EXPECT_EQ(view_.text, UpdaterWin::kReadyText);
  EXPECT_EQ(view_.button, "使用新版本");
  EXPECT_FALSE(win->has_timer());
  win->btnPress();
  // The outcome was left at its default, which has to mean kInstalled for the quit with 0 below.
  EXPECT_EQ(attempts_[0]->installs, 1);
  EXPECT_EQ(view_.quit, 0);
}

TEST_F(UpdaterWinTest, ButtonAfterFailedCheckStartsANewAttempt) {
  // Present before Make but with another MD5, so the first attempt is started all the same.
  zor_test::WriteFile(fixture_.zip(), "bad");
  auto win = Make("0123");
  attempts_[0]->complete = true;
  win->onUpdateTimer();
  ASSERT_EQ(view_.text, UpdaterWin::kCheckFailedText);
  win->btnPress();
  ASSERT_EQ(attempts_.size(), 2u);
  EXPECT_EQ(attempts_[0]->installs, 0);
  EXPECT_EQ(attempts_[1]->started, 1);
  // The failed check stopped the first timer, so the press can start a second one at the shorter
  // retry interval.
  EXPECT_EQ(view_.timers, (std::vector<double>{0.3, 0.1}));
  EXPECT_EQ(view_.quit, -1);
}

// An install that fails shows why, with the check-failed button, and
// starts nothing; the button then ends the updater with the old client
// started again. A busy lock leaves the package ready instead.
TEST_F(UpdaterWinTest, AFailedInstallShowsWhyAndTheButtonEnds) {
  const std::string data = "already here";
  zor_test::WriteFile(fixture_.zip(), data);
  const struct {
    const char* name;
    zor::InstallResult result;
    std::string text;
    // -1 is the view's starting value: the updater has not quit.
    int quit_after_second_press;
  } kCases[] = {
      {"cannot lock", zor::InstallResult::kCannotLock,
       std::string(UpdaterWin::kInstallFailedText) + "无法锁定客户端的安装", 1},
      {"not writable", zor::InstallResult::kNotWritable,
       std::string(UpdaterWin::kInstallFailedText) +
           "客户端所在的文件夹无法写入",
       1},
      {"busy", zor::InstallResult::kBusy, UpdaterWin::kBusyText, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    view_ = RecordingView();
    attempts_.clear();
    auto win = Make(zor::Md5::HexOf(data));
    win->onUpdateTimer();
    ASSERT_EQ(view_.text, UpdaterWin::kReadyText);
    // Set on the attempt Make created. Neither press creates another, so the counters below cover
    // both presses.
    attempts_[0]->outcome = {c.result, "why"};
    win->btnPress();
    EXPECT_EQ(view_.text, c.text);
    // The first press only shows the reason; quitting and starting the old client wait for the
    // second.
    EXPECT_EQ(view_.quit, -1);
    EXPECT_EQ(attempts_[0]->old_client_starts, 0);
    if (c.result != zor::InstallResult::kBusy) {
      EXPECT_EQ(view_.button, UpdaterWin::kCheckFailedButton);
    }
    win->btnPress();
    EXPECT_EQ(view_.quit, c.quit_after_second_press);
    EXPECT_EQ(attempts_[0]->old_client_starts,
              c.result == zor::InstallResult::kBusy ? 0 : 1);
    // Busy: the second press tried the install again.
    EXPECT_EQ(attempts_[0]->installs,
              c.result == zor::InstallResult::kBusy ? 2 : 1);
  }
}

// A failure's reason of any length goes whole into the log, in pieces the
// log does not cut, beside what the window says.
TEST_F(UpdaterWinTest, ALongFailureTextGoesWholeIntoTheLog) {
  // Set before the log starts, so that its files land in the fixture's folder, where the search
  // below looks for them.
  lorvan::ScopedEnv data_home("XDG_DATA_HOME",
                              (fixture_.root() / "data").c_str());
  zor::StartUpdaterLog();
  const std::string data = "already here";
  zor_test::WriteFile(fixture_.zip(), data);
  auto win = Make(zor::Md5::HexOf(data));
  win->onUpdateTimer();
  std::string why = "/tmp";
  // Over 3,000 bytes need at least four pieces of at most 900. The three-byte characters give the
  // cuts sequences to avoid, and the growing numbers make every part different, so a lost or
  // swapped piece shows.
  while (why.size() < 3000)
    why += "/文件夹-" + std::to_string(why.size());
  why += "/end";
  attempts_[0]->outcome = {zor::InstallResult::kNotWritable, why};
  win->btnPress();
  const std::string text = std::string(UpdaterWin::kInstallFailedText) +
                           "客户端所在的文件夹无法写入";
  EXPECT_EQ(view_.text, text);
  // The files are read only once the log is idle; otherwise the last pieces might not be in them
  // yet.
  ASSERT_TRUE(
      zor::FileLogger::Instance()->core().WaitIdle(std::chrono::seconds(30)));
  std::string log;
  for (const auto& e :
       fs::recursive_directory_iterator(fixture_.root() / "data")) {
    // Every file under the folder is read, so the test does not depend on the log's file name.
    if (e.is_regular_file())
      log += zor_test::ReadFile(e.path());
  }
  // The pieces, joined, are the whole text.
  auto joined = [&log](const std::string& label) {
    std::string whole;
    const std::string mark = "|" + label + ": ";
    // Each piece runs from behind "|label: " to the end of its line, and the search goes on from
    // there. This works because neither text contains a line break.
    for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos;) {
      at += mark.size();
      size_t end = log.find('\n', at);
      whole += log.substr(at, end - at);
      at = end;
    }
    return whole;
  };
  // Equality, not just a match of the ends: a dropped, repeated or split character at a cut would
  // fail here.
  EXPECT_EQ(joined("why"), why);
  // Short enough for a single piece, and the same text the window showed.
  EXPECT_EQ(joined("shown"), text);
}

}  // namespace
