/*
 * Runs the logger against real files in a temporary data home, with a fake clock that makes file
 * names and time stamps predictable. The fixture redirects XDG_DATA_HOME and the clock before it
 * makes a logger, then undoes this in reverse order. Most tests log a few lines, wait until the
 * core is idle and compare the whole file with text built from the same second. Others look at the
 * folders, the deletion of old files, and the use of the logger behind the base logging interface.
 */
#include "platform/ppapi/plugin_log/file_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr auto kWait = std::chrono::seconds(30);
constexpr int64_t kNow = 1'800'000'000;  // whole seconds

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BoardFileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before XDG_DATA_HOME could be set to an empty path.
    ASSERT_FALSE(home_.empty());
    data_home_.emplace("XDG_DATA_HOME", home_.c_str());
    lorvan::Clock::SetForTesting(&clock_);
    logger_ = FileLogger::MakeForTesting(FileLogger::kSizeCap);
  }
  void TearDown() override {
    // The logger goes first because it depends on the clock and the data home. The clock pointer
    // is then reset before the clock_ member it refers to is destroyed.
    logger_.reset();
    lorvan::Clock::SetForTesting(nullptr);
    data_home_.reset();
  }
  fs::path Folder(const std::string& name) {
    return fs::path(MakeLogFolder(name));
  }
  fs::path FileOf(const std::string& name, int64_t second) {
    return Folder(name) / (std::to_string(second) + ".log");
  }
  // Logging only queues a line, so the file is read once the writer is idle. After a rotation this
  // returns the newest file alone.
  std::string Written() {
    EXPECT_TRUE(logger_->core().WaitIdle(kWait));
    return Read(logger_->core().CurrentPath());
  }
  // Makes the same local-time conversion as the logger, so the expected text matches in any time
  // zone.
  static std::string CtimeOf(int64_t second) {
    time_t t = static_cast<time_t>(second);
    char text[64];
    ctime_r(&t, text);
    std::string s = text;
    s.back() = ' ';
    return s;
  }

  // Must stay ahead of home_, which is initialised from it.
  lorvan::TempDir temp_{"board_log_test"};
  const fs::path home_ = temp_.path();
  std::optional<lorvan::ScopedEnv> data_home_;
  // The wall time is in milliseconds: 1,800,000,000,000 here, which the logger divides by 1000 to
  // get kNow back.
  lorvan::FakeClock clock_{1000, kNow * 1000};
  std::unique_ptr<FileLogger> logger_;
};

TEST_F(BoardFileLoggerTest, LinesBeforeInitLeaveNoTraceAndLaterOnesAreWritten) {
  // The core is not open yet, so this line is dropped rather than kept for the file that Init
  // opens.
  logger_->Log(4, "a.cc", 1, "F", "before");
  logger_->Init("board-test");
  ASSERT_TRUE(logger_->core().IsOpen());
  EXPECT_EQ(logger_->core().CurrentPath(), FileOf("board-test", kNow));
  logger_->Log(4, "a.cc", 2, "F", "after");
  EXPECT_EQ(Written(), CtimeOf(kNow) + "|4|a.cc|2|F|after\n");
}

TEST_F(BoardFileLoggerTest, LevelFilter) {
  // With an exact level of -1 the maximum decides: under 7, level 4 passes and 8 does not. With an
  // exact level of 2 only level 2 passes, though 1 and 3 are also below the maximum. A maximum of
  // -1 blocks even level -1, yet an exact level of 5 still lets 5 through.
  struct Row {
    int maximum, exact, level;
    bool passes;
  } rows[] = {
      {7, -1, 4, true},   {7, -1, 8, false}, {7, -1, -3, true},
      {4, -1, 5, false},  {4, -1, 4, true},  {7, 2, 2, true},
      {7, 2, 3, false},   {7, 2, 1, false},  {-1, -1, -1, false},
      {-1, -1, 0, false}, {-1, 5, 5, true},
  };
  EXPECT_TRUE(logger_->EvalLogLevel(7));  // the initial filter
  EXPECT_FALSE(logger_->EvalLogLevel(8));
  logger_->Init("levels");
  for (const Row& row : rows) {
    logger_->SetLevel(row.maximum, row.exact);
    EXPECT_EQ(logger_->EvalLogLevel(row.level), row.passes)
        << row.maximum << " " << row.exact << " " << row.level;
    // Logged under the row's own filter, so the file must show the same decisions as EvalLogLevel.
    // The filter applies at the call, and later changes do not affect lines already queued.
    logger_->Log(row.level, "f.cc", 1, "F", "%d %d %d", row.maximum, row.exact,
                 row.level);
  }
  std::string expected;
  for (const Row& row : rows) {
    if (row.passes)
      expected += CtimeOf(kNow) + "|" + std::to_string(row.level) +
                  "|f.cc|1|F|" + std::to_string(row.maximum) + " " +
                  std::to_string(row.exact) + " " + std::to_string(row.level) +
                  "\n";
  }
  EXPECT_EQ(Written(), expected);
}

TEST_F(BoardFileLoggerTest, LineFormatFileArgumentsCutAndLineBreaks) {
  logger_->Init("format");
  // Longer than the message limit, so 1022 of the 2000 letters should remain.
  const std::string long_text(2000, 'm');
  logger_->Log(4, __FILE__, __LINE__, __FUNCTION__, "%d, text:%s", 7, "page");
  logger_->Log(4, "plain.cc", 10, "Plain", "%s", "whole");
  // Nothing follows the last slash, so the file field comes out empty.
  logger_->Log(4, "dir/", 11, "Dir", "%s", "empty file field");
  logger_->Log(4, "/a/b/c.cc", 12, "Deep", "%s", long_text.c_str());
  logger_->Log(4, "n.cc", 13, "Breaks", "%s", "one\r\ntwo\nthree");
  // A null format must give an empty message and still produce a complete line.
  logger_->Log(4, "null.cc", 14, "Null", nullptr);
  std::string text = Written();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u) << text;
  // The first line is matched by pattern because its line number moves whenever this file is
  // edited. GoogleTest puts a test's code in a method named TestBody, which is what __FUNCTION__
  // yields.
  std::regex shape(
      R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d{2}:\d{2}:\d{2} \d{4} )"
      R"(\|4\|file_logger_test\.cc\|\d+\|TestBody\|7, text:page$)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
  const std::string stamp = CtimeOf(kNow);
  EXPECT_EQ(lines[1], stamp + "|4|plain.cc|10|Plain|whole");
  EXPECT_EQ(lines[2], stamp + "|4||11|Dir|empty file field");
  EXPECT_EQ(lines[3], stamp + "|4|c.cc|12|Deep|" + std::string(1022, 'm'));
  EXPECT_EQ(lines[4], stamp + "|4|n.cc|13|Breaks|one  two three");
  EXPECT_EQ(lines[5], stamp + "|4|null.cc|14|Null|");
}

TEST_F(BoardFileLoggerTest, CapFitsExactlyThenRotatesIntoTheNextSecond) {
  // The line has 25 bytes of stamp, 9 of fields and 5 of message, 39 in all, so the cap becomes
  // 78. Two such lines fill it exactly, and the third, of 36 bytes, no longer fits.
  const std::string first = CtimeOf(kNow) + "|4|f|1|F|" + "aaaa\n";
  logger_ = FileLogger::MakeForTesting(first.size() * 2);
  logger_->Init("cap");
  logger_->Log(4, "f", 1, "F", "aaaa");
  logger_->Log(4, "f", 1, "F", "aaaa");  // exactly the cap: still here
  ASSERT_TRUE(logger_->core().WaitIdle(kWait));
  // File names count whole seconds, so without this step the next path would be the file that is
  // already full.
  clock_.Advance(1000);
  logger_->Log(4, "f", 1, "F", "b");  // one over: a new file first
  ASSERT_TRUE(logger_->core().WaitIdle(kWait));
  EXPECT_EQ(Read(FileOf("cap", kNow)), first + first);
  EXPECT_EQ(Read(FileOf("cap", kNow + 1)), CtimeOf(kNow + 1) + "|4|f|1|F|b\n");
  EXPECT_EQ(logger_->core().CurrentPath(), FileOf("cap", kNow + 1));
}

TEST_F(BoardFileLoggerTest, AnOpeningInTheSameSecondAppends) {
  logger_->Init("same");
  logger_->Log(4, "f", 1, "F", "first run");
  ASSERT_TRUE(logger_->core().WaitIdle(kWait));
  logger_->Terminate();
  // The clock has not moved, so this opens the same path again, and the first line survives
  // because the core appends.
  logger_->Init("");  // keeps the name
  logger_->Log(4, "f", 2, "F", "second run");
  EXPECT_EQ(Written(), CtimeOf(kNow) + "|4|f|1|F|first run\n" + CtimeOf(kNow) +
                           "|4|f|2|F|second run\n");
}

TEST_F(BoardFileLoggerTest, TerminateWritesOutWhatIsQueued) {
  // The lines a process logs as it ends are still on their way at exit.
  logger_->Init("paused");
  // With the writer held, both lines are still in the queue when Terminate is called, so their
  // presence in the file shows that Terminate wrote them.
  logger_->core().PauseWriterForTesting(true);
  logger_->Log(4, "f", 1, "F", "queued");
  logger_->Log(4, "f", 2, "F", "queued too");
  logger_->Terminate();
  EXPECT_FALSE(logger_->core().IsOpen());
  EXPECT_EQ(Read(FileOf("paused", kNow)), CtimeOf(kNow) + "|4|f|1|F|queued\n" +
                                              CtimeOf(kNow) +
                                              "|4|f|2|F|queued too\n");
  logger_->Log(4, "f", 3, "F", "after");  // dropped, no crash
}

TEST_F(BoardFileLoggerTest, FoldersAreOwnerOnlyAndUnknownExecutableIsLogTemp) {
  // Passing the executable's path keeps the result independent of where the test program itself
  // lies.
  std::string known = MakeLogFolder("name", "/usr/lib/x/pepper_host");
  EXPECT_EQ(known, home_.string() + "/vrnd/logs/name/pepper_host/");
  for (const char* level :
       {"vrnd", "vrnd/logs", "vrnd/logs/name", "vrnd/logs/name/pepper_host"}) {
    struct stat st;
    ASSERT_EQ(stat((home_ / level).c_str(), &st), 0) << level;
    // All nine permission bits are compared, so access for group or others at any level would fail
    // the test.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
  EXPECT_EQ(MakeLogFolder("name", ""),
            home_.string() + "/vrnd/logs/name/log_temp/");
  EXPECT_EQ(MakeLogFolder("name", "no-slash"),
            home_.string() + "/vrnd/logs/name/log_temp/");
  EXPECT_EQ(MakeLogFolder("name", "/ends/in/"),
            home_.string() + "/vrnd/logs/name/log_temp/");
}

TEST_F(BoardFileLoggerTest, WithoutAFolderLoggingStaysOff) {
  // mkdir reports this file as existing, which MakeFolder accepts. The failure comes one level
  // deeper, where "logs" cannot be made inside a regular file.
  std::ofstream(home_ / "vrnd") << "a file where the folder should be";
  EXPECT_EQ(MakeLogFolder("off"), "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // Moves into the temporary home so that a log wrongly opened by a relative path would show up
  // there. The checks that follow are non-fatal, so the test still reaches the change back to the
  // old folder.
  ASSERT_EQ(chdir(home_.c_str()), 0);
  logger_->Init("off");
  logger_->Log(4, "f", 1, "F", "nowhere");
  EXPECT_FALSE(logger_->core().IsOpen());
  EXPECT_FALSE(fs::exists(home_ / (std::to_string(kNow) + ".log")));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(BoardFileLoggerTest, DeleteOldFilesKeepsSevenDaysFoldersAndOtherKinds) {
  fs::path folder = Folder("old");
  auto age = [&](const fs::path& path, int64_t seconds) {
    // Sets both access and modification time, counted back from the fake clock's present rather
    // than the real one.
    struct timespec times[2] = {{kNow - seconds, 0}, {kNow - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  std::ofstream(folder / "kept.log") << "x";
  std::ofstream(folder / "gone.log") << "x";
  fs::create_directory(folder / "sub");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  // Seven days are 7 * 86,400 = 604,800 seconds. A file of exactly that age stays, and one second
  // more removes it.
  age(folder / "kept.log", 604800);
  age(folder / "gone.log", 604801);
  // At 900,000 seconds, over ten days, the folder and the FIFO are old enough to go, so only their
  // kind keeps them.
  age(folder / "sub", 900000);
  age(folder / "fifo", 900000);
  logger_->DeleteOldFiles("old");
  EXPECT_TRUE(fs::exists(folder / "kept.log"));
  EXPECT_FALSE(fs::exists(folder / "gone.log"));
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
}

TEST_F(BoardFileLoggerTest, AStatusThatCannotBeReadEndsTheScanOnStandardError) {
  fs::path folder = Folder("broken");
  // The link's target does not exist, so reading the status through the link fails with "No such
  // file or directory".
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  testing::internal::CaptureStderr();
  // Standard output is captured as well, to prove that the error does not appear there.
  testing::internal::CaptureStdout();
  logger_->DeleteOldFiles("broken");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Get stat on " + (folder / "dangling").string() +
                     " Error：No such file or directory\n");
}

// The logger serves as a sink of base's logging interface: records keep
// the board's line format, cut and level filter.
TEST_F(BoardFileLoggerTest, ServesAsASinkOfTheBaseLoggingInterface) {
  logger_->Init("sink");
  FileLogger* logger = logger_.get();
  // The first function supplies the logger and the second maps every base level to 4, so even an
  // error record is filtered as level 4.
  lorvan::FileLoggerSink<FileLogger> sink([logger] { return logger; },
                                          [](lorvan::LogLevel) { return 4; });
  // The "%s" inside the argument must reach the file unchanged, which shows that the finished
  // message is not used as a format again.
  LORVAN_LOG_TO(sink, kError, "%s:%d", "page text %s", 3);
  // Level 4 is now above the maximum, so the next record must be missing from the file.
  logger_->SetLevel(3, -1);
  LORVAN_LOG_TO(sink, kError, "%s", "filtered at the board's level 4");
  std::string text = Written();
  // The 24 characters are the ctime text without its line feed; the space after them is what the
  // logger puts in its place.
  std::regex line(R"(^.{24} \|4\|file_logger_test\.cc\|\d+\|TestBody\|)"
                  R"(page text %s:3\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
