// The one logging interface: a level, the caller's source location and a
// printf-style message, handed to a sink. The process has one sink that
// LORVAN_LOG writes to (standard error until the program sets another: the
// host program logs to syslog, tools to standard error with their name);
// LORVAN_LOG_TO writes to a sink of the caller's own, for example a
// component's file logger.
//
//   lorvan::SetLogSink(std::make_shared<lorvan::SyslogSink>());
//   LORVAN_LOG(kWarning, "launch cookie %s refused", name);
//
// The format must be a string literal: texts from pages, peers or files go
// in as arguments ("%s"), never as the format.
#ifndef LORVAN_BASE_LOG_H_
#define LORVAN_BASE_LOG_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lorvan {

// The numbers are syslog's priorities.
enum class LogLevel : int {
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
};

struct LogRecord {
  LogLevel level;
  const char* file;  // the caller's source path as the compiler gives it
  int line;
  const char* function;
  std::string_view message;  // formatted, without a final newline
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called from any thread, also from several at once.
  virtual void Write(const LogRecord& record) = 0;
};

// syslog(3) at the record's level, the message alone. With an `echo`
// sink, records at `echo_level` or more severe are also handed to it, so
// that whoever started the program sees its errors.
class SyslogSink : public LogSink {
 public:
  SyslogSink() = default;
  SyslogSink(std::shared_ptr<LogSink> echo, LogLevel echo_level)
      : echo_(std::move(echo)), echo_level_(echo_level) {}
  void Write(const LogRecord& record) override;

 private:
  const std::shared_ptr<LogSink> echo_;
  const LogLevel echo_level_ = LogLevel::kError;
};

// One line on standard error: `prefix`, the message, a newline.
class StderrSink : public LogSink {
 public:
  explicit StderrSink(std::string prefix = std::string());
  void Write(const LogRecord& record) override;

 private:
  const std::string prefix_;
};

// Hands each record to a component's own file logger through its
// Log(level, file, line, function, format, ...), with the message as the
// argument of "%s": the logger's line format, level filter and message cut
// stay its own. `logger` is asked on every record (a logger that was
// destroyed is replaced, or gives null and the record is dropped);
// `level_of` gives the logger's level number for a record's level.
//
//   auto sink = std::make_shared<lorvan::FileLoggerSink<FileLogger>>(
//       [] { return FileLogger::Instance(); });
template <typename Logger>
class FileLoggerSink : public LogSink {
 public:
  using LevelOf = std::function<int(LogLevel)>;
  explicit FileLoggerSink(std::function<Logger*()> logger,
                          LevelOf level_of = LevelOf())
      : logger_(std::move(logger)), level_of_(std::move(level_of)) {}

  void Write(const LogRecord& record) override {
    Logger* logger = logger_ ? logger_() : nullptr;
    if (!logger)
      return;
    const int level =
        level_of_ ? level_of_(record.level) : static_cast<int>(record.level);
    const std::string message(record.message);
    logger->Log(level, record.file, record.line, record.function, "%s",
                message.c_str());
  }

 private:
  const std::function<Logger*()> logger_;
  const LevelOf level_of_;
};

// Replaces the process's sink; null restores the default (standard error,
// no prefix). Safe while other threads log.
void SetLogSink(std::shared_ptr<LogSink> sink);

// Formats and writes one record to the process's sink, or to `sink`. A null
// format gives the empty message. Use the macros below.
void Log(LogLevel level,
         const char* file,
         int line,
         const char* function,
         const char* format,
         ...) __attribute__((format(printf, 5, 6)));
void LogTo(LogSink& sink,
           LogLevel level,
           const char* file,
           int line,
           const char* function,
           const char* format,
           ...) __attribute__((format(printf, 6, 7)));

}  // namespace lorvan

// `level` is a LogLevel's name without the type (kError, kWarning, kNotice,
// kInfo, kDebug). The "" in front of the format refuses anything but a
// literal at compile time.
#define LORVAN_LOG(level, format, ...)                                   \
  ::lorvan::Log(::lorvan::LogLevel::level, __FILE__, __LINE__, __func__, \
                "" format __VA_OPT__(, ) __VA_ARGS__)
#define LORVAN_LOG_TO(sink, level, format, ...)                          \
  ::lorvan::LogTo((sink), ::lorvan::LogLevel::level, __FILE__, __LINE__, \
                  __func__, "" format __VA_OPT__(, ) __VA_ARGS__)

#endif  // LORVAN_BASE_LOG_H_
