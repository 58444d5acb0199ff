/*
 * Formats printf-style messages into records and hands them to a sink, which is standard error by
 * default. Log holds its own shared pointer to the process's sink during the call, so another
 * thread can replace the sink meanwhile, and no lock is held while a sink writes. A record only
 * borrows its message text, so a sink that keeps it must copy it.
 */
#include "base/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace lorvan {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed: threads may log while the process exits.
std::shared_ptr<LogSink>& ProcessSink() {
  static auto* sink = new std::shared_ptr<LogSink>();
  return *sink;
}

// Creates the default sink on first use. Setting a null sink therefore only clears the pointer,
// and the next record brings the default back.
std::shared_ptr<LogSink> CurrentSink() {
  std::lock_guard<std::mutex> hold(SinkLock());
  std::shared_ptr<LogSink>& sink = ProcessSink();
  if (!sink)
    sink = std::make_shared<StderrSink>();
  return sink;
}

std::string Format(const char* format, va_list args) {
  if (!format)
    return std::string();
  // vsnprintf uses up the list it is given, so the first pass works on a copy and `args` stays
  // fresh for a second one.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (n < 0)
    return std::string();
  // `n` does not count the terminator: 255 characters fit the array, 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof(small))
    return std::string(small, n);
  std::string text(n, '\0');
  // The extra one is the terminator, which lands on the string's own final null.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// `record` with the message formatted from `format` and `args`.
void Write(LogSink& sink, LogRecord record, const char* format, va_list args) {
  const std::string message = Format(format, args);
  // Sinks may build strings from these two pointers, which must not be done from null.
  if (!record.file)
    record.file = "";
  if (!record.function)
    record.function = "";
  record.message = message;
  sink.Write(record);
}

}  // namespace

void SyslogSink::Write(const LogRecord& record) {
  // The message is a view that need not end in a null, so its length is passed along, and percent
  // signs in it are not read as a format.
  syslog(static_cast<int>(record.level), "%.*s",
         static_cast<int>(record.message.size()), record.message.data());
  // Lower numbers are more severe.
  if (echo_ && static_cast<int>(record.level) <= static_cast<int>(echo_level_))
    echo_->Write(record);
}

StderrSink::StderrSink(std::string prefix) : prefix_(std::move(prefix)) {}

void StderrSink::Write(const LogRecord& record) {
  // One write per line, so lines of several threads do not mix.
  std::string line;
  line.reserve(prefix_.size() + record.message.size() + 1);
  line.append(prefix_).append(record.message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void SetLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  ProcessSink() = std::move(sink);
}

void Log(LogLevel level,
         const char* file,
         int line,
         const char* function,
         const char* format,
         ...) {
  std::shared_ptr<LogSink> sink = CurrentSink();
  va_list args;
  va_start(args, format);
  Write(*sink, {level, file, line, function, {}}, format, args);
  va_end(args);
}

void LogTo(LogSink& sink,
           LogLevel level,
           const char* file,
           int line,
           const char* function,
           const char* format,
           ...) {
  va_list args;
  va_start(args, format);
  Write(sink, {level, file, line, function, {}}, format, args);
  va_end(args);
}

}  // namespace lorvan
