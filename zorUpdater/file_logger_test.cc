/*
 * Checks the updater's log on disk: its folder and permissions, line format, message cut and
 * rotation. The tests share the process-wide logger, so each one points it at a fresh temporary
 * data folder through Init and terminates it afterwards. Lines are written through a queue, so a
 * test waits for the logger to go idle before it reads a file or its size.
 */
#include "zorUpdater/file_logger.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace {
namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdaterLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    // Must come before Init, which works out the log folder from this variable.
    data_home_.emplace("XDG_DATA_HOME", home_.c_str());
    log_ = zor::FileLogger::Instance();
    log_->Init("zorUpdater");
    log_->SetLevel(0, -1);
    ASSERT_TRUE(log_->core().IsOpen());
  }
  void TearDown() override { log_->Terminate(); }
  std::string Flushed() {
    EXPECT_TRUE(log_->core().WaitIdle(std::chrono::seconds(30)));
    return Read(log_->core().CurrentPath());
  }
  lorvan::TempDir temp_{"zor-log"};
  const fs::path home_ = temp_.path();
  zor::FileLogger* log_;
  std::optional<lorvan::ScopedEnv> data_home_;
};

TEST_F(UpdaterLoggerTest, WritesLevelZeroInItsFolderAndFormat) {
  fs::path folder = log_->core().CurrentPath().parent_path();
  EXPECT_EQ(folder, home_ / "vrnd" / "logs" / "Updater" /
                        fs::read_symlink("/proc/self/exe").filename());
  // Climbs from the log folder to the data folder, leaving that one out: Init creates the levels
  // between, each 0700.
  for (fs::path p = folder; p != home_; p = p.parent_path())
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_all)
        << p;
  EXPECT_EQ(
      log_->core().CurrentPath().filename().string().rfind("zorUpdater_", 0),
      0u);

  ZLOG(2, "dropped %d", 2);
  ZLOG(0, "kept %d", 0);
  std::string text = Flushed();
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  ASSERT_EQ(text.size(), 22 + text.substr(22).size());
  EXPECT_EQ(text[0], '(');
  EXPECT_EQ(text.substr(13, 9), " |    0) ");
  EXPECT_NE(text.find("|0|file_logger_test.cc|"), std::string::npos);
  EXPECT_NE(text.find("|TestBody|kept 0\n"), std::string::npos);
}

TEST_F(UpdaterLoggerTest, CutsLongMessagesAt1023) {
  std::string long_text(3000, 'x');
  ZLOG(0, "%s", long_text.c_str());
  std::string text = Flushed();
  size_t bar = text.rfind('|');
  // After the last bar come the message and a newline, so the size less the bar's index is the
  // message length plus 2.
  EXPECT_EQ(text.size() - bar - 2, 1023u);
}

// The line that would pass the cap opens a new file (nothing deleted), and
// counting starts again there.
TEST_F(UpdaterLoggerTest, RotatesAtTheCapAndKeepsOldFiles) {
  fs::path first = log_->core().CurrentPath();
  // Shorter than the 1023 character limit, so the message is not cut.
  std::string line(999, 'y');
  uint64_t expected = 0;
  size_t lines = 0;
  // The length of one formatted line, seen from the first.
  ZLOG(0, "%s", line.c_str());
  ASSERT_TRUE(log_->core().WaitIdle(std::chrono::seconds(30)));
  const uint64_t each = log_->core().BytesWritten();
  expected = each;
  ++lines;
  // Stops while one more line would pass the cap. With lines of 1050 bytes, 9523 of them make
  // 9,999,150, and the next would reach 10,000,200.
  while (expected + each <= zor::FileLogger::kSizeCap) {
    ZLOG(0, "%s", line.c_str());
    expected += each;
    ++lines;
  }
  ASSERT_TRUE(log_->core().WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(log_->core().CurrentPath(), first);
  EXPECT_EQ(fs::file_size(first), expected);
  ZLOG(0, "%s", line.c_str());
  ASSERT_TRUE(log_->core().WaitIdle(std::chrono::seconds(30)));
  fs::path second = log_->core().CurrentPath();
  // The line that did not fit went whole into the new file, and the byte count holds that line
  // alone.
  EXPECT_EQ(log_->core().BytesWritten(), each);
  EXPECT_EQ(fs::file_size(first), expected);
  if (second != first) {
    EXPECT_EQ(fs::file_size(second), each);
  } else {
    // Same millisecond: "wt" emptied the file and went on in it.
    EXPECT_EQ(fs::file_size(second), each);
  }
}

}  // namespace
