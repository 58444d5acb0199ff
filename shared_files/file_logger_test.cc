/*
 * Checks the engine's two logs against real files in a temporary folder, with a fake clock and the
 * UTC zone so that the stamp on a line is a known string. Lines are written by another thread, so
 * a test calls WaitIdle, or destroys the log, before it reads the file back. Both loggers are
 * shared by the whole process; teardown destroys them so that the next test begins with fresh,
 * closed ones.
 */
#include "shared_files/file_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "base/clock.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
// An upper bound, not a delay: WaitIdle is expected back as soon as the writer has caught up.
constexpr auto kWait = std::chrono::seconds(30);

class EngineFileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    // The fixture's members have set TZ by now; the C library has to reread it, or local times
    // could keep the zone used before.
    tzset();
    // 1970-01-01 01:02:03.045 UTC
    clock_.SetUnixMs((3600 + 120 + 3) * 1000 + 45);
    lorvan::Clock::SetForTesting(&clock_);
  }
  void TearDown() override {
    // The logs are closed while the fake clock is still installed, so no writer thread outlives
    // the clock it may read.
    FileLogger::Destroy(FileLogger::Instance());
    FileLogger::Destroy(FileLogger::Instance2());
    lorvan::Clock::SetForTesting(nullptr);
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Init replaces the file, so each call starts from nothing and an empty result means that the
  // filter dropped the line.
  std::string OpenAndLog(int max, int exact, int level) {
    FileLogger* log = FileLogger::Instance();
    fs::path path = dir_ / "levels.log";
    EXPECT_TRUE(log->Init(path));
    log->SetLevel(max, exact);
    log->Log(level, "x.cc", 1, "F", "m");
    EXPECT_TRUE(log->core().WaitIdle(kWait));
    return Read(path);
  }

  // The order of these members matters: dir_ is taken from temp_, and data_home_ from dir_.
  // Destruction runs backwards, so the environment is restored before the folder object goes.
  lorvan::TempDir temp_{"vqe_logger_test"};
  const fs::path dir_ = temp_.path();
  lorvan::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.c_str()};
  lorvan::ScopedEnv tz_{"TZ", "UTC"};
  lorvan::FakeClock clock_;
};

TEST_F(EngineFileLoggerTest, GetLogPathMakesAPrivateFolderUnderTheDataHome) {
  std::string path = FileLogger::Instance()->GetLogPath("VQE", "");
  EXPECT_EQ(path, (dir_ / "VQE" / "logs").string() + "/");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(FileLogger::Instance2()->GetLogPath("fe", ""),
            (dir_ / "fe" / "logs").string() + "/");
}

TEST_F(EngineFileLoggerTest, LineFormat) {
  FileLogger* log = FileLogger::Instance();
  log->Log(4, "/src/a.cc", 1, "Before", "dropped before Init");
  ASSERT_TRUE(log->Init(dir_ / "f.log"));
  log->SetLevel(5, -1);
  log->Log(4, "/src/libvqe/vqe_impl.cc", 120, "RunVQE", "%s, %s", "8.8.9",
           ".1019.2");
  // A null format still gives a line, with an empty message after the last bar.
  log->Log(5, "plain.cc", 7, "Fn", nullptr);
  // 20,000 characters are cut to 16,382; the size expected below is the head, those characters and
  // one newline.
  log->Log(5, "plain.cc", 8, "Fn", "%s", std::string(20000, 'z').c_str());
  ASSERT_TRUE(log->core().WaitIdle(kWait));
  std::string text = Read(dir_ / "f.log");
  std::string first =
      "( 1: 2: 3: 45 |    0) |4|vqe_impl.cc|120|RunVQE|8.8.9, .1019.2\n";
  std::string second = "( 1: 2: 3: 45 |    0) |5|plain.cc|7|Fn|\n";
  ASSERT_GT(text.size(), first.size() + second.size());
  EXPECT_EQ(text.substr(0, first.size()), first);
  EXPECT_EQ(text.substr(first.size(), second.size()), second);
  std::string third = text.substr(first.size() + second.size());
  std::string head = "( 1: 2: 3: 45 |    0) |5|plain.cc|8|Fn|";
  EXPECT_EQ(third.size(), head.size() + FileLogger::kMaxMessageChars + 1);

  char stamp[64];
  // 22 counts the stamp's closing space but not the terminating null.
  EXPECT_EQ(FileLogger::GetDateTimeInfo(stamp), 22);
  EXPECT_STREQ(stamp, "( 1: 2: 3: 45 |    0) ");
}

// The engine's macros go through base's logging interface with the two
// logs as sinks; the lines stay the logs' own, cut and filtered as before.
TEST_F(EngineFileLoggerTest, MacrosWriteEachLogsOwnLinesThroughTheSinks) {
  ASSERT_TRUE(FileLogger::Instance()->Init(dir_ / "vqe.log"));
  FileLogger::Instance()->SetLevel(5, -1);
  ASSERT_TRUE(FileLogger::Instance2()->Init(dir_ / "fe.log"));
  FileLogger::Instance2()->SetLevel(4, -1);
  // The expected texts hold line numbers counted from here: the calls stand at line, line + 1,
  // line + 2 and so on. A line put in between them breaks the comparison.
  const int line = __LINE__ + 1;
  VQE_LOG(5, "%s, %s", "8.8.9", ".1019.2");
  VQE_LOG(4, "failed");
  VQE_LOG(6, "above the level");
  VQE_LOG(5, "%s", std::string(20000, 'z').c_str());
  // The page's text is an argument, not the format, so the %s inside it must come out unchanged.
  FE_LOG(4, "%s", "page text with %s inside");
  FE_LOG(5, "above the front-end level");
  ASSERT_TRUE(FileLogger::Instance()->core().WaitIdle(kWait));
  ASSERT_TRUE(FileLogger::Instance2()->core().WaitIdle(kWait));
  const std::string at = "|file_logger_test.cc|";
  const std::string stamp = "( 1: 2: 3: 45 |    0) ";
  EXPECT_EQ(Read(dir_ / "vqe.log"),
            stamp + "|5" + at + std::to_string(line) +
                "|TestBody|8.8.9, .1019.2\n" + stamp + "|4" + at +
                std::to_string(line + 1) + "|TestBody|failed\n" + stamp + "|5" +
                at + std::to_string(line + 3) + "|TestBody|" +
                std::string(FileLogger::kMaxMessageChars, 'z') + "\n");
  EXPECT_EQ(Read(dir_ / "fe.log"), stamp + "|4" + at +
                                       std::to_string(line + 4) +
                                       "|TestBody|page text with %s inside\n");

  // A destroyed log is replaced by a fresh, closed one: lines are dropped.
  FileLogger::Destroy(FileLogger::Instance());
  VQE_LOG(5, "after destroy");
  EXPECT_FALSE(FileLogger::Instance()->IsOpen());
}

// With exact at -1, levels up to max pass; with exact at 4, level 4 alone does, so 3 and 5 are
// both dropped. A max of -1 shuts out everything tried here, even level -1, which equals exact.
TEST_F(EngineFileLoggerTest, LevelFilter) {
  struct Case {
    int max, exact, level;
    bool written;
  } cases[] = {
      {5, -1, 4, true},   {5, -1, 5, true},    {5, -1, 6, false},
      {5, 4, 4, true},    {5, 4, 5, false},    {5, 4, 3, false},
      {-1, -1, 0, false}, {-1, -1, -1, false}, {3, -1, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.max << " " << c.exact << " " << c.level);
    EXPECT_EQ(!OpenAndLog(c.max, c.exact, c.level).empty(), c.written);
  }
}

TEST_F(EngineFileLoggerTest,
       DestroyGivesAFreshClosedLoggerAndKeepsOldPointersSafe) {
  FileLogger* old_log = FileLogger::Instance2();
  ASSERT_TRUE(old_log->Init(dir_ / "fe.log"));
  old_log->SetLevel(5, -1);
  FileLogger::Destroy(old_log);
  FileLogger* fresh = FileLogger::Instance2();
  // Holds for certain because Destroy keeps the old object allocated, so its address cannot be
  // given out again.
  EXPECT_NE(fresh, old_log);
  EXPECT_FALSE(fresh->IsOpen());
  EXPECT_FALSE(old_log->IsOpen());
  old_log->Log(5, "a.cc", 1, "F", "after destroy");  // dropped, no crash
  EXPECT_EQ(Read(dir_ / "fe.log"), "");
}

TEST_F(EngineFileLoggerTest, StopsAtTheSizeLimitAndDropsLaterLines) {
  FileLogger* log = FileLogger::Instance();
  ASSERT_TRUE(log->Init(dir_ / "big.log"));
  log->SetLevel(5, -1);
  std::string chunk(FileLogger::kMaxMessageChars, 'y');
  // Waiting after each line lets the writer close the log at the limit before IsOpen is asked
  // again.
  while (log->IsOpen()) {
    log->Log(5, "a.cc", 1, "F", "%s", chunk.c_str());
    ASSERT_TRUE(log->core().WaitIdle(kWait));
  }
  uint64_t size = fs::file_size(dir_ / "big.log");
  EXPECT_LE(size, 10'000'000u);
  // The line that would pass the limit is left out whole, so the file ends less than one line
  // short of it. A line here has 35 bytes besides its message, 16,417 in all: 609 lines make
  // 9,997,953 bytes and one more would be too many.
  EXPECT_GT(size, 10'000'000u - chunk.size() - 100);
  log->Log(5, "a.cc", 1, "F", "later");
  EXPECT_EQ(fs::file_size(dir_ / "big.log"), size);
}

}  // namespace
