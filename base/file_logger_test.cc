/*
 * Runs the logger core against real files in a temporary folder and compares their bytes with what
 * was queued. Because writing happens on another thread, the tests call WaitIdle or Terminate
 * before they read a file. Size caps are checked at the exact boundary, with and without append.
 * The deletion tests set modification times by hand, and most of the precise ones pin the clock as
 * well, so ages come out to the second. The formatting helpers are checked directly.
 */
#include "base/file_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/testing/temp_dir.h"

namespace lorvan {
namespace {

namespace fs = std::filesystem;
// Only an upper bound for a stuck writer; WaitIdle returns as soon as the queue is done.
constexpr auto kWait = std::chrono::seconds(30);

class FileLoggerCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir temp_{"file_logger_test"};
  // Initialized from temp_, so it has to be declared after it.
  const fs::path dir_ = temp_.path();
};

TEST_F(FileLoggerCoreTest, DropsLinesWhileClosedAndWritesThemInOrderWhenOpen) {
  FileLoggerCore core;
  core.Enqueue("before\n");
  EXPECT_FALSE(core.IsOpen());
  ASSERT_TRUE(core.Open(dir_ / "a.log"));
  EXPECT_TRUE(core.IsOpen());
  core.Enqueue("one\n");
  core.Enqueue("two\n");
  ASSERT_TRUE(core.WaitIdle(kWait));
  EXPECT_EQ(Read(dir_ / "a.log"), "one\ntwo\n");
  // Two lines of four bytes each, newlines included.
  EXPECT_EQ(core.BytesWritten(), 8u);
}

TEST_F(FileLoggerCoreTest, OpenReplacesTheFileAndFailsWhereItCannotBeMade) {
  std::ofstream(dir_ / "a.log") << "old content";
  FileLoggerCore core;
  ASSERT_TRUE(core.Open(dir_ / "a.log"));
  // Nothing is queued, so this returns at once; the empty file comes from Open itself.
  ASSERT_TRUE(core.WaitIdle(kWait));
  EXPECT_EQ(Read(dir_ / "a.log"), "");
  EXPECT_FALSE(core.Open(dir_ / "missing" / "b.log"));
  EXPECT_FALSE(core.IsOpen());
  // Lost for good: the failed Open closed a.log too, and a line dropped while closed does not turn
  // up in c.log.
  core.Enqueue("dropped\n");
  ASSERT_TRUE(core.Open(dir_ / "c.log"));
  core.Enqueue("kept\n");
  ASSERT_TRUE(core.WaitIdle(kWait));
  EXPECT_EQ(Read(dir_ / "c.log"), "kept\n");
}

TEST_F(FileLoggerCoreTest, StopsForGoodAtTheSizeCap) {
  FileLoggerCore core;  // the default cap: 10,000,000 bytes, then stop
  ASSERT_TRUE(core.Open(dir_ / "big.log"));
  // 9,999,989 characters and a newline make 9,999,990 bytes, leaving room for exactly ten more.
  core.Enqueue(std::string(9'999'989, 'x') + "\n");
  core.Enqueue("123456789\n");  // exactly reaches the cap: still written
  core.Enqueue("x\n");          // would pass it: the log closes
  ASSERT_TRUE(core.WaitIdle(kWait));
  EXPECT_FALSE(core.IsOpen());
  // The size check below shows that neither this line nor the one that hit the cap was written.
  core.Enqueue("later\n");
  EXPECT_EQ(fs::file_size(dir_ / "big.log"), 10'000'000u);
  std::string tail = Read(dir_ / "big.log").substr(9'999'990);
  EXPECT_EQ(tail, "123456789\n");
}

TEST_F(FileLoggerCoreTest, RotatesToTheNextFileAtTheCapWhenAsked) {
  int n = 0;
  FileLoggerCore::Options options;
  options.size_limit = 10;
  options.at_limit = FileLoggerCore::AtLimit::kRotate;
  // Called on the writer thread. It captures `n` by reference, so `n` is declared before `core`
  // and outlives the writer.
  options.next_file = [&] { return dir_ / ("r" + std::to_string(++n)); };
  FileLoggerCore core(options);
  ASSERT_TRUE(core.Open(dir_ / "r0"));
  // The cap is 10: two lines of 5 fill r0, the third would make 15 and opens r1, and 5 + 9 = 14
  // then opens r2.
  for (const char* line : {"aaaa\n", "bbbb\n", "cccc\n", "dddddddd\n"})
    core.Enqueue(line);
  ASSERT_TRUE(core.WaitIdle(kWait));
  EXPECT_TRUE(core.IsOpen());
  EXPECT_EQ(Read(dir_ / "r0"), "aaaa\nbbbb\n");
  EXPECT_EQ(Read(dir_ / "r1"), "cccc\n");
  EXPECT_EQ(Read(dir_ / "r2"), "dddddddd\n");
  EXPECT_EQ(core.CurrentPath(), dir_ / "r2");
}

TEST_F(FileLoggerCoreTest, TerminateWritesOutQueuedLinesAndCloses) {
  FileLoggerCore core;
  ASSERT_TRUE(core.Open(dir_ / "t.log"));
  // Holds the lines in the queue, so that it is Terminate which gets them written, pause or not.
  core.PauseWriterForTesting(true);
  core.Enqueue("1\n");
  core.Enqueue("2\n");
  core.Enqueue("3\n");
  core.Terminate();
  EXPECT_FALSE(core.IsOpen());
  EXPECT_EQ(Read(dir_ / "t.log"), "1\n2\n3\n");
  core.Enqueue("late\n");  // dropped, no crash
  // The core can be opened again after a terminate.
  ASSERT_TRUE(core.Open(dir_ / "t2.log"));
  core.Enqueue("again\n");
  ASSERT_TRUE(core.WaitIdle(kWait));
  EXPECT_EQ(Read(dir_ / "t2.log"), "again\n");
}

TEST_F(FileLoggerCoreTest, LinesFromManyThreadsStayWhole) {
  FileLoggerCore core;
  ASSERT_TRUE(core.Open(dir_ / "m.log"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied, since the loop changes it while the threads run.
    threads.emplace_back([&core, t] {
      for (int i = 0; i < 500; ++i)
        core.Enqueue("thread " + std::to_string(t) + " line " +
                     std::to_string(i) + "\n");
    });
  }
  for (auto& thread : threads)
    thread.join();
  ASSERT_TRUE(core.WaitIdle(kWait));
  std::ifstream in(dir_ / "m.log");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // A line broken up by another thread's text would start with something else or change the
    // total of 4 * 500.
    EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, 2000);
}

TEST_F(FileLoggerCoreTest, DeletesOnlyFilesOlderThanTheAge) {
  auto make = [&](const char* name, int days_old, bool folder) {
    fs::path path = dir_ / name;
    if (folder)
      fs::create_directory(path);
    else
      std::ofstream(path) << "x";
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    // The extra minute puts each entry clearly past its whole number of days: 8 days gives 691,260
    // seconds and 6 days 518,460, either side of the 604,800 limit.
    times[0].tv_sec -= days_old * 86400 + 60;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  make("eight_days.log", 8, false);
  make("six_days.log", 6, false);
  make("old_folder", 30, true);
  DeleteFilesOlderThan(dir_, std::chrono::seconds(604800));
  EXPECT_FALSE(fs::exists(dir_ / "eight_days.log"));
  EXPECT_TRUE(fs::exists(dir_ / "six_days.log"));
  // Far older than the limit, but folders are never deleted.
  EXPECT_TRUE(fs::exists(dir_ / "old_folder"));
  DeleteFilesOlderThan(dir_ / "missing", std::chrono::seconds(1));  // ignored
}

TEST_F(FileLoggerCoreTest, AppendGoesOnInTheFileAndCountsItsBytes) {
  std::ofstream(dir_ / "same.log") << "earlier\n";
  FileLoggerCore::Options options;
  options.size_limit = 20;
  options.at_limit = FileLoggerCore::AtLimit::kRotate;
  options.append = true;
  options.next_file = [&] { return dir_ / "next.log"; };
  FileLoggerCore core(options);
  ASSERT_TRUE(core.Open(dir_ / "same.log"));
  // "earlier" and its newline, counted before anything is queued.
  EXPECT_EQ(core.BytesWritten(), 8u);
  core.Enqueue("later\n");  // 14 bytes in the file
  core.Enqueue("12345\n");  // exactly 20
  core.Enqueue("over\n");   // would pass the cap: the next file
  ASSERT_TRUE(core.WaitIdle(kWait));
  EXPECT_EQ(Read(dir_ / "same.log"), "earlier\nlater\n12345\n");
  EXPECT_EQ(Read(dir_ / "next.log"), "over\n");
}

// Adds a fixed clock to the file fixture, so that an age can sit exactly on the limit without the
// test's running time shifting it.
class DeleteOldFilesTest : public FileLoggerCoreTest {
 protected:
  static constexpr int64_t kNow = 1'800'000'000;
  void SetUp() override {
    FileLoggerCoreTest::SetUp();
    Clock::SetForTesting(&clock_);
  }
  void TearDown() override {
    // The global clock points at a member of this fixture and must be reset before that member is
    // destroyed.
    Clock::SetForTesting(nullptr);
    FileLoggerCoreTest::TearDown();
  }
  // Sets the modification time `age` whole seconds before the fake now.
  void Age(const fs::path& path, int64_t age) {
    struct timespec times[2] = {{kNow - age, 0}, {kNow - age, 0}};
    // Without following links, so that a link gets the time itself.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  FakeClock clock_{1000, kNow * 1000};
};

// Runs the same entries through both option settings. The pair 604800 and 604801 pins the strict
// comparison, and the old FIFO is the entry that the two settings treat differently.
TEST_F(DeleteOldFilesTest, WholeSecondsAgainstTheClockAndKindsKept) {
  enum Kind { kFile, kFolder, kFifo };
  struct Entry {
    const char* name;
    Kind kind;
    int64_t age;
    bool kept_regular_only;  // with regular_files_only
    bool kept_default;       // every entry but folders
  } entries[] = {
      {"exact", kFile, 604800, true, true},
      {"older", kFile, 604801, false, false},
      {"folder", kFolder, 700000, true, true},
      {"fifo", kFifo, 700000, true, false},
      {"young_fifo", kFifo, 10, true, true},
  };
  // Each pass makes its entries afresh, as the one before has deleted or cleaned them up.
  for (bool regular_only : {true, false}) {
    SCOPED_TRACE(regular_only);
    for (const Entry& e : entries) {
      fs::path path = dir_ / e.name;
      if (e.kind == kFile)
        std::ofstream(path) << "x";
      else if (e.kind == kFolder)
        fs::create_directory(path);
      else
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      // Comes after the file is written, because writing would set the modification time to the
      // present.
      Age(path, e.age);
    }
    DeleteOldFilesOptions options;
    options.regular_files_only = regular_only;
    DeleteFilesOlderThan(dir_, std::chrono::seconds(604800), options);
    for (const Entry& e : entries) {
      bool kept = regular_only ? e.kept_regular_only : e.kept_default;
      // Asks about the entry itself rather than what a link might point to.
      EXPECT_EQ(fs::exists(fs::symlink_status(dir_ / e.name)), kept) << e.name;
      std::error_code ec;
      fs::remove_all(dir_ / e.name, ec);
    }
  }
}

TEST_F(DeleteOldFilesTest, UnreadableEntriesGoToTheCallbackWhichMayEndTheScan) {
  // Links to a missing target: stat fails on them with ENOENT, which is an easy way to get an
  // unreadable status.
  for (const char* name : {"a", "b", "c"})
    fs::create_symlink(dir_ / "nowhere", dir_ / name);
  std::ofstream(dir_ / "old.log") << "x";
  Age(dir_ / "old.log", 700000);
  std::vector<int> errors;
  DeleteOldFilesOptions options;
  options.on_error = [&](const fs::path& path, int error) {
    errors.push_back(error);
    return false;
  };
  DeleteFilesOlderThan(dir_, std::chrono::seconds(604800), options);
  // Nothing is said about old.log yet: the folder's order is not fixed, so it may or may not have
  // been reached before the scan ended.
  EXPECT_EQ(errors, std::vector<int>{ENOENT});  // the first one ended it
  errors.clear();
  options.on_error = [&](const fs::path&, int error) {
    errors.push_back(error);
    return true;
  };
  DeleteFilesOlderThan(dir_, std::chrono::seconds(604800), options);
  // All three links are still there, since an entry whose status cannot be read is reported but
  // not deleted.
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "old.log"));
}

// Gives FormatCut the va_list it needs from ordinary arguments.
std::string Cut(size_t max, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatCut(max, format, args);
  va_end(args);
  return s;
}

TEST(FileLoggerHelpersTest, FormatCutAndSourceBaseName) {
  EXPECT_EQ(Cut(16382, "%s:%d", "a", 5), "a:5");
  EXPECT_EQ(Cut(3, "%s", "abcdef"), "abc");
  // A null format answers before the arguments are touched.
  EXPECT_EQ(Cut(16382, nullptr), "");
  // Text longer than the limit is cut to exactly the limit; the final zero takes no place from it.
  EXPECT_EQ(Cut(16382, "%s", std::string(20000, 'z').c_str()).size(), 16382u);
  EXPECT_STREQ(SourceBaseName("/a/b/c.cc"), "c.cc");
  EXPECT_STREQ(SourceBaseName("plain.cc"), "plain.cc");
  EXPECT_STREQ(SourceBaseName("dir/"), "");
}

}  // namespace
}  // namespace lorvan
