// The engine's two log files: the engine log (Instance) and the page's
// front-end log (Instance2). Lines are formatted on the caller's thread and
// written by one writer thread per log; a log stops for good when its file
// would pass 10,000,000 bytes.
#ifndef LORVAN_SHARED_FILES_FILE_LOGGER_H_
#define LORVAN_SHARED_FILES_FILE_LOGGER_H_

#include <string>

#include "base/file_logger.h"
#include "base/log.h"

class FileLogger : public lorvan::LineFileLogger {
 public:
  static constexpr size_t kMaxMessageChars = 16382;
  static constexpr int64_t kSizeLimit = 10'000'000;

  // Created on first use (thread-safe); live until Destroy.
  static FileLogger* Instance();
  static FileLogger* Instance2();
  // Terminates `logger` and forgets it, so the accessor that gave it makes a
  // fresh one next time. The object itself stays valid (closed), so a
  // thread that still holds the pointer may go on calling it safely.
  static void Destroy(FileLogger* logger);

  // "<data home>/<folder>/logs/", made with mode 0700 where missing; empty
  // when the data folder cannot be found. `second` is not used.
  std::string GetLogPath(const std::string& folder, const std::string& second);
  // Deletes the files (not folders) in `folder` older than seven days.
  void CleanOldFiles(const std::string& folder);
  // Opens `path` for writing, replacing the file. On failure the log stays
  // closed.
  bool Init(const std::string& path);

 private:
  FileLogger() : LineFileLogger(kMaxMessageChars, 3) {}
  ~FileLogger() = default;
};

// The engine log and the front-end log as sinks of the logging interface:
// each record goes to the log the accessor gives at that moment, at the
// record's level number, in the log's own line format.
lorvan::LogSink& EngineLogSink();
lorvan::LogSink& FrontEndLogSink();

// The engine's own lines: `level` is the engine's level number (4, 5, ...),
// the format a literal; each line carries the calling function's name.
#define VQE_LOG(level, format, ...)                                        \
  ::lorvan::LogTo(EngineLogSink(), static_cast<::lorvan::LogLevel>(level), \
                  __FILE__, __LINE__, __func__,                            \
                  "" format __VA_OPT__(, ) __VA_ARGS__)
#define FE_LOG(level, format, ...)                                           \
  ::lorvan::LogTo(FrontEndLogSink(), static_cast<::lorvan::LogLevel>(level), \
                  __FILE__, __LINE__, __func__,                              \
                  "" format __VA_OPT__(, ) __VA_ARGS__)

#endif  // LORVAN_SHARED_FILES_FILE_LOGGER_H_
