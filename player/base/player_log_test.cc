/*
 * Runs the log functions against real files under a temporary data home, then reads the files back
 * to check paths, modes, rotation, line format and locking. The fixture points XDG_DATA_HOME at a
 * folder that does not exist yet, and LogCtx turns the resulting path into a context for the trace
 * macro. The time test swaps in a fake clock, so the time of day in its output is exact.
 */
#include "player/base/player_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "player/testing/player_test_util.h"

namespace {

namespace fs = std::filesystem;
using lorvan::TempDir;
using player_testing::ReadFile;

// A file that stat cannot find gives 0, which matches none of the expected modes, so a missing
// file fails the check.
unsigned ModeOf(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class PlayerLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home_ = dir_.path() / "fresh" / "share";
    data_home_env_.emplace("XDG_DATA_HOME", data_home_.c_str());
  }
  // An ASSERT that leaves a test early skips the test's own reset and would leave the global clock
  // pointing at a dead local variable.
  void TearDown() override {
    lorvan::Clock::SetForTesting(nullptr);
    data_home_env_.reset();
  }
  // A context logging to a fresh trace.log.
  APPCtx LogCtx() {
    // The context only borrows the string path_ owns; a second call frees it and leaves the
    // earlier context dangling.
    path_.reset(get_log_file_path());
    APPCtx ctx{};
    ctx.logPath = path_.get();
    return ctx;
  }

  TempDir dir_;
  fs::path data_home_;
  std::optional<lorvan::ScopedEnv> data_home_env_;
  // The path comes from strdup, hence free as the deleter.
  std::unique_ptr<char, decltype(&free)> path_{nullptr, free};
};

TEST_F(PlayerLogTest, PathInPrivateFoldersMadeFromNothing) {
  char* path = get_log_file_path();
  ASSERT_NE(path, nullptr);
  fs::path dir = data_home_ / "vrnd" / "logs" / "vek";
  EXPECT_EQ(fs::path(path), dir / "trace.log");
  free(path);
  for (const fs::path& p :
       {dir, dir.parent_path(), dir.parent_path().parent_path()})
    EXPECT_EQ(ModeOf(p), 0700u) << p;
}

TEST_F(PlayerLogTest, NoPathWhenTheFolderCannotBeMade) {
  fs::create_directories(data_home_);
  // A regular file where a folder is needed makes creation fail even for a user whom permissions
  // would not stop.
  std::ofstream(data_home_ / "vrnd") << "a file in the way";
  EXPECT_EQ(get_log_file_path(), nullptr);
  APPCtx ctx{};
  PLAYER_TRACE(&ctx, "nowhere %d", 1);  // no path: nothing, no crash
}

TEST_F(PlayerLogTest, LargeLogIsMovedAsideAtStart) {
  APPCtx ctx = LogCtx();
  fs::path log(ctx.logPath);
  fs::path old = log.parent_path() / "trace1.log";
  struct Case {
    size_t size;
    // The limit itself stays and one byte more moves, which pins the comparison as strictly
    // greater.
    bool moved;
  } cases[] = {{3000000, true}, {2097152, false}, {2097153, true}};
  for (const Case& c : cases) {
    // Both files are rewritten each round, so no case depends on the one before, and "older" shows
    // whether the old log was replaced.
    std::ofstream(old, std::ios::trunc) << "older";
    std::ofstream(log, std::ios::trunc) << std::string(c.size, 'x');
    check_log_file(ctx.logPath);
    if (c.moved) {
      EXPECT_EQ(fs::file_size(old), c.size) << "replaces the older file";
      EXPECT_EQ(fs::file_size(log), 0u);
      // The big file was moved away, so this mode belongs to the file check_log_file created.
      EXPECT_EQ(ModeOf(log), 0600u);
    } else {
      EXPECT_EQ(fs::file_size(log), c.size);
      EXPECT_EQ(ReadFile(old), "older");
    }
  }
}

TEST_F(PlayerLogTest, MissingLogIsCreatedPrivate) {
  APPCtx ctx = LogCtx();
  fs::path log(ctx.logPath);
  ASSERT_FALSE(fs::exists(log));
  check_log_file(ctx.logPath);
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::file_size(log), 0u);
  EXPECT_EQ(ModeOf(log), 0600u);
  check_log_file(nullptr);  // no path: only a console line
}

TEST_F(PlayerLogTest, TimeOfDayIsUtcPlusEight) {
  APPCtx ctx = LogCtx();
  // 2026-12-19 17:30:00.000 UTC and 15:59:59.999 UTC.
  const int64_t k1730 = 1797701400000, k155959 = 1797695999999;
  struct Case {
    int64_t unix_ms;
    // Eight hours on, 17:30 has passed midnight to 01:30, while 15:59:59.999 stops one millisecond
    // short of it.
    const char* shown;
  } cases[] = {{k1730, "01:30:00.000"}, {k155959, "23:59:59.999"}};
  for (const Case& c : cases) {
    lorvan::FakeClock clock(1000, c.unix_ms);
    lorvan::Clock::SetForTesting(&clock);
    long t[4];
    get_log_time_info(t);
    char shown[16];
    snprintf(shown, sizeof(shown), "%02ld:%02ld:%02ld.%03ld", t[0], t[1], t[2],
             t[3]);
    EXPECT_STREQ(shown, c.shown);
    // Starting without a file leaves exactly one line to compare.
    fs::remove(ctx.logPath);
    // The trace call must stay on the very next line, since its line number is part of the
    // expected text.
    int line = __LINE__ + 1;
    PLAYER_TRACE(&ctx, "url:%s", "%n%s");
    std::string want =
        std::string(" ") + c.shown + " " + std::to_string(gettid()) +
        ":<player_log_test.cc,TestBody," + std::to_string(line) + ">url:%n%s\n";
    std::string got = ReadFile(ctx.logPath);
    // The date follows the machine's time zone, so only its shape is checked.
    ASSERT_TRUE(
        std::regex_match(got.substr(0, 10), std::regex("\\d{4}-\\d{2}-\\d{2}")))
        << got;
    EXPECT_EQ(got.substr(10), want);
    lorvan::Clock::SetForTesting(nullptr);
  }
}

TEST_F(PlayerLogTest, LinesAreCutAt1023Characters) {
  APPCtx ctx = LogCtx();
  PLAYER_TRACE(&ctx, "%s", std::string(5000, 'm').c_str());
  std::string got = ReadFile(ctx.logPath);
  // The limit covers the prefix as well, and the cut takes the newline, so the last byte is still
  // message text.
  EXPECT_EQ(got.size(), 1023u);
  EXPECT_EQ(got.back(), 'm');
}

TEST_F(PlayerLogTest, LinesFromManyThreadsNeverInterleave) {
  APPCtx ctx = LogCtx();
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ctx, t] {
      // 900 characters plus the prefix stay below 1023, so each line keeps the newline that
      // getline splits on. One letter per thread makes any mixing visible.
      std::string body(900, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        PLAYER_TRACE(&ctx, "%d:%s", t, body.c_str());
    });
  }
  for (std::thread& t : threads)
    t.join();
  std::istringstream in(ReadFile(ctx.logPath));
  std::string line;
  int count[kThreads] = {};
  while (std::getline(in, line)) {
    size_t at = line.find('>');
    ASSERT_NE(at, std::string::npos) << line;
    // In "...>3:ddd" the digit after '>' is the thread and the body starts two further on; this
    // needs kThreads to stay at 10 or less.
    int t = line[at + 1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(line.substr(at + 3),
              std::string(900, static_cast<char>('a' + t)));
    ++count[t];
  }
  // Whole lines alone would not reveal lost ones; the counts do.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(count[t], kLines);
}

TEST(PlayerLogNameTest, ProgramName) {
  EXPECT_STREQ(program_name, "zevirira");
}

}  // namespace
