/*
 * Tests the logging calls and macros by installing a sink that records what it is given. The
 * fixture puts a fresh recording sink in place before each test and clears it afterwards, so the
 * process-wide sink does not leak between tests. Output to standard error is checked by pointing
 * descriptor 2 at a temporary file, and the adapter for component loggers is tested with a small
 * logger that keeps its lines in memory.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace lorvan {
namespace {

// Owns copies of the texts, because the message in a LogRecord is only a view and the formatted
// string is gone once the log call returns.
struct Seen {
  LogLevel level;
  std::string file;
  int line;
  std::string function;
  std::string message;
};

// Has no lock, so it suits only tests that log from a single thread.
class RecordingSink : public LogSink {
 public:
  void Write(const LogRecord& r) override {
    seen.push_back(
        {r.level, r.file, r.line, r.function, std::string(r.message)});
  }
  std::vector<Seen> seen;
};

// Standard error of the test process, read back as text.
class StderrCapture {
 public:
  StderrCapture() {
    // Sends text buffered earlier to the real standard error, so that it does not end up in the
    // capture.
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* file = std::tmpfile();
    // The duplicate keeps the temporary file open after fclose; the file itself vanishes when its
    // last descriptor is closed.
    fd_ = dup(fileno(file));
    std::fclose(file);
    dup2(fd_, 2);
  }
  // Puts standard error back if the test left before calling Stop; a `saved_` of -1 means Stop has
  // already done so.
  ~StderrCapture() {
    if (saved_ >= 0)
      Stop();
    close(fd_);
  }
  std::string Stop() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Descriptor 2 was a duplicate of `fd_` and shared its offset, which the logged text moved to
    // the end. Without the seek the read would find nothing.
    lseek(fd_, 0, SEEK_SET);
    while ((n = read(fd_, buffer, sizeof(buffer))) > 0)
      text.append(buffer, n);
    return text;
  }

 private:
  int saved_ = -1;
  int fd_ = -1;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<RecordingSink>();
    SetLogSink(sink_);
  }
  void TearDown() override { SetLogSink(nullptr); }

  std::shared_ptr<RecordingSink> sink_;
};

TEST_F(LogTest, RecordCarriesLevelPlaceAndMessage) {
  // Must stay directly above the log call, whose line number it works out.
  const int line = __LINE__ + 1;
  LORVAN_LOG(kWarning, "cookie %s refused (%d)", "sid", 7);
  LORVAN_LOG(kDebug, "no arguments");
  ASSERT_EQ(2u, sink_->seen.size());
  const Seen& first = sink_->seen[0];
  EXPECT_EQ(LogLevel::kWarning, first.level);
  EXPECT_EQ(__FILE__, first.file);
  EXPECT_EQ(line, first.line);
  // googletest compiles a test's body into a method of this name, which is what __func__ gives
  // there.
  EXPECT_EQ("TestBody", first.function);
  EXPECT_EQ("cookie sid refused (7)", first.message);
  EXPECT_EQ(LogLevel::kDebug, sink_->seen[1].level);
  EXPECT_EQ("no arguments", sink_->seen[1].message);
}

TEST_F(LogTest, ArgumentsAreNeverFormats) {
  LORVAN_LOG(kInfo, "page says %s", "%s%n%x");
  ASSERT_EQ(1u, sink_->seen.size());
  EXPECT_EQ("page says %s%n%x", sink_->seen[0].message);
}

TEST_F(LogTest, MessagesOfAnyLength) {
  // The bar adds one character: length 0 gives 1, which fits the formatter's 256-byte array, while
  // 255 gives 256, the first size that no longer fits with its terminator.
  for (size_t length : {0u, 255u, 256u, 257u, 100000u}) {
    const std::string text(length, 'x');
    LORVAN_LOG(kInfo, "%s|", text.c_str());
    ASSERT_FALSE(sink_->seen.empty());
    EXPECT_EQ(text + "|", sink_->seen.back().message) << length;
  }
}

TEST_F(LogTest, NullFormatGivesEmptyMessage) {
  // Calls the function directly, since the macro puts "" in front of the format and so accepts
  // only a literal.
  Log(LogLevel::kError, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(1u, sink_->seen.size());
  EXPECT_EQ("", sink_->seen[0].message);
  EXPECT_EQ("", sink_->seen[0].file);
  EXPECT_EQ("", sink_->seen[0].function);
}

TEST_F(LogTest, OwnSinkLeavesProcessSinkAlone) {
  RecordingSink own;
  LORVAN_LOG_TO(own, kNotice, "to %s", "own");
  EXPECT_TRUE(sink_->seen.empty());
  ASSERT_EQ(1u, own.seen.size());
  EXPECT_EQ(LogLevel::kNotice, own.seen[0].level);
  EXPECT_EQ("to own", own.seen[0].message);
}

TEST_F(LogTest, StderrLines) {
  StderrSink tool("pepper_host: ");
  StderrCapture capture;
  LORVAN_LOG_TO(tool, kError, "%s is not a script", "/tmp/x");
  // The fixture's `sink_` still owns the recording sink, so the last line can check that nothing
  // reached it.
  SetLogSink(nullptr);  // the default: standard error, no prefix
  LORVAN_LOG(kWarning, "plain %d", 1);
  EXPECT_EQ("pepper_host: /tmp/x is not a script\nplain 1\n", capture.Stop());
  EXPECT_TRUE(sink_->seen.empty());
}

TEST_F(LogTest, SyslogSinkEchoesSevereRecordsOnly) {
  auto echo = std::make_shared<RecordingSink>();
  SyslogSink host(echo, LogLevel::kError);
  // kWarning is 4 and the echo level kError is 3; only numbers up to 3 are echoed, so this record
  // stays out of `echo`.
  LORVAN_LOG_TO(host, kWarning, "%s", "system log only");
  LORVAN_LOG_TO(host, kError, "%s", "also echoed");
  ASSERT_EQ(1u, echo->seen.size());
  EXPECT_EQ("also echoed", echo->seen[0].message);
  EXPECT_EQ(LogLevel::kError, echo->seen[0].level);
}

// A component's own file logger, as the engine's and the plug-ins' loggers
// are called: its own format applies to what it is given.
struct ComponentLogger {
  void Log(int level,
           const char* file,
           int line,
           const char* function,
           const char* format,
           ...) __attribute__((format(printf, 6, 7))) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    lines.push_back(std::to_string(level) + "|" + file + "|" +
                    std::to_string(line) + "|" + function + "|" + text);
  }
  std::vector<std::string> lines;
};

TEST_F(LogTest, FileLoggerSinkUsesTheComponentsLog) {
  ComponentLogger logger;
  ComponentLogger* current = &logger;
  // Reads `current` through a reference on every record, so setting it to null later takes effect
  // without building a new sink.
  FileLoggerSink<ComponentLogger> sink([&current] { return current; });
  // The message is formatted to "%n 5" first and then reaches the logger as the argument of "%s",
  // so its %n stays text. Without a level function kNotice arrives as its own number, 5.
  LogTo(sink, LogLevel::kNotice, "/src/vqe.cc", 12, "Start", "%s %d", "%n", 5);
  // Here the level goes through the given function, so kError arrives as 2 and not as 3.
  FileLoggerSink<ComponentLogger> mapped(
      [&current] { return current; },
      [](LogLevel level) { return level == LogLevel::kError ? 2 : 4; });
  LogTo(mapped, LogLevel::kError, "a.cc", 1, "F", "bad");
  current = nullptr;  // destroyed: dropped
  LogTo(sink, LogLevel::kInfo, "a.cc", 2, "F", "gone");
  EXPECT_EQ((std::vector<std::string>{"5|/src/vqe.cc|12|Start|%n 5",
                                      "2|a.cc|1|F|bad"}),
            logger.lines);
}

}  // namespace
}  // namespace lorvan
