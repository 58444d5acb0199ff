// The plug-ins' queued file logger: a process-wide object that turns each
// call into one line, queues it and lets the core's writer thread append it
// to "<data home>/vrnd/logs/<name>/<executable>/<seconds>.log". A file goes
// on in a new one before it would pass 10,000,000 bytes; files older than
// seven days are deleted at start. The whiteboard and the video plug-in both
// build it, each under its own name.
//
// Line: "<ctime text> |<level>|<file>|<line>|<function>|<message>\n", where
// the ctime text's line feed is a space, the file is the part after the last
// "/", and the message is at most 1,022 bytes with CR and LF as spaces.
#ifndef LORVAN_PLATFORM_PPAPI_PLUGIN_LOG_FILE_LOGGER_H_
#define LORVAN_PLATFORM_PPAPI_PLUGIN_LOG_FILE_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/file_logger.h"

class FileLogger {
 public:
  static constexpr uint64_t kSizeCap = 10'000'000;
  static constexpr size_t kMaxMessageBytes = 1022;
  static constexpr int64_t kMaxAgeSeconds = 604'800;

  // Made on the first call; never null.
  static FileLogger* Instance();
  // Terminates `logger`. The object itself stays (closed), so a thread that
  // still holds it logs into nothing and a module loaded again in the same
  // process finds a logger to Init.
  static void Destroy(FileLogger* logger);
  // A logger of the tests' own with another size cap.
  static std::unique_ptr<FileLogger> MakeForTesting(uint64_t size_cap);

  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // A non-empty `name` becomes the log's name. Opens "<seconds>.log" in the
  // name's folder, appending when a file of the same second exists; without
  // a folder logging stays off.
  void Init(std::string name);
  // Removes the regular files older than seven days from the folder of
  // `name`. A status that cannot be read ends the scan with a line on
  // standard error.
  void DeleteOldFiles(std::string name);
  void SetLevel(int maximum_level, int exact_level);
  bool EvalLogLevel(int level) const;
  void Log(int level,
           const char* file,
           unsigned int line,
           const char* function,
           const char* format,
           ...) __attribute__((format(printf, 6, 7)));
  // Stops the writer, drops what is still queued and closes the file.
  void Terminate();

  lorvan::FileLoggerCore& core() { return core_; }

 private:
  explicit FileLogger(uint64_t size_cap);
  std::string NextPath();

  std::mutex name_lock_;
  std::string name_ = "temp";
  std::atomic<int> exact_level_{-1};
  std::atomic<int> maximum_level_{7};
  lorvan::FileLoggerCore core_;
};

// "<data home>/vrnd/logs/<name>/<executable file name>/", each folder made
// with mode 0700; "log_temp" stands for the executable's name when its path
// is unknown. Empty when a folder cannot be made.
std::string MakeLogFolder(const std::string& name);
std::string MakeLogFolder(const std::string& name,
                          const std::string& executable_path);

// Every board line: level 4, this source location and function. The format
// must be a literal; page texts go in as arguments.
#define WB_LOG(format, ...)                                        \
  FileLogger::Instance()->Log(4, __FILE__, __LINE__, __FUNCTION__, \
                              "" format __VA_OPT__(, ) __VA_ARGS__)

#endif  // LORVAN_PLATFORM_PPAPI_PLUGIN_LOG_FILE_LOGGER_H_
