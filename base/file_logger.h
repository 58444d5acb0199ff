// The queued file-logger core that the components' own loggers stand on:
// callers format complete lines on their own thread and queue them; one
// writer thread appends them to the file and flushes after every line.
//
// Variants are options: what happens at the size cap (stop for good, or go
// on in a new file) and whether old files are deleted (DeleteFilesOlderThan).
// LineFileLogger adds the components' shared line format and level filter.
#ifndef LORVAN_BASE_FILE_LOGGER_H_
#define LORVAN_BASE_FILE_LOGGER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lorvan {

class FileLoggerCore {
 public:
  enum class AtLimit {
    kStop,    // close the file; the log stays closed for the rest of the run
    kRotate,  // go on in the file that `next_file` names
  };
  struct Options {
    uint64_t size_limit = 10'000'000;  // bytes per file; 0: no limit
    AtLimit at_limit = AtLimit::kStop;
    // kRotate only: the next file's path, asked on the writer thread.
    std::function<std::filesystem::path()> next_file;
    // Open and rotation go on at the end of an existing file instead of
    // replacing it; its bytes count toward the cap.
    bool append = false;
  };

  FileLoggerCore();
  explicit FileLoggerCore(Options options);
  ~FileLoggerCore();
  FileLoggerCore(const FileLoggerCore&) = delete;
  FileLoggerCore& operator=(const FileLoggerCore&) = delete;

  // Opens `path` for writing (replacing an existing file, or appending to it
  // with `append`), closes the file open before (if any) and starts the
  // writer unless it runs. False when the file cannot be opened; the log is
  // then closed.
  bool Open(const std::filesystem::path& path);
  bool IsOpen() const { return open_.load(std::memory_order_acquire); }

  // Queues one complete line (its newline included). Dropped while closed.
  void Enqueue(std::string line);

  // Writes out every queued line, stops the writer and closes the file.
  void Terminate();

  // Waits until the writer has written or dropped every queued line. False
  // on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout);

  uint64_t BytesWritten() const;
  std::filesystem::path CurrentPath() const;

  // While paused the writer takes no line, so tests can see what stays
  // queued.
  void PauseWriterForTesting(bool paused);

 private:
  void WriterLoop();
  bool Rotate();     // under lock_
  void CloseFile();  // under lock_
  // fopen in the options' mode; `*size` gets the bytes already there.
  std::FILE* OpenFile(const std::filesystem::path& path, uint64_t* size) const;

  const Options options_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  bool paused_ = false;
  bool busy_ = false;
  bool writer_done_ = false;  // the writer ended by itself
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  uint64_t bytes_written_ = 0;
  std::atomic<bool> open_{false};
  std::thread writer_;
};

// A component's leveled logger over the core: lines of
// "(hh:mm:ss:mmm |    0) |<level>|<file>|<line>|<function>|<message>\n"
// (the file's base name, the message cut at `max_message_chars`) for the
// levels that pass the filter. Where the file goes stays with each
// component.
class LineFileLogger {
 public:
  LineFileLogger(size_t max_message_chars,
                 int max_level,
                 FileLoggerCore::Options options = {});
  LineFileLogger(const LineFileLogger&) = delete;
  LineFileLogger& operator=(const LineFileLogger&) = delete;

  // Lines up to `max_level` pass while `exact_level` is -1; otherwise only
  // lines of exactly `exact_level`.
  void SetLevel(int max_level, int exact_level);
  void Log(int level,
           const char* file,
           int line,
           const char* function,
           const char* format,
           ...) __attribute__((format(printf, 6, 7)));
  // Writes "(hh:mm:ss:mmm |    0) " (22 characters plus a zero; at least 23
  // bytes) and answers its length, or -1 when the time of day cannot be
  // read.
  static int GetDateTimeInfo(char* buffer);
  void Terminate() { core_.Terminate(); }

  bool IsOpen() const { return core_.IsOpen(); }
  FileLoggerCore& core() { return core_; }

 protected:
  ~LineFileLogger() = default;

 private:
  const size_t max_message_chars_;
  std::atomic<int> exact_level_{-1};
  std::atomic<int> max_level_;
  FileLoggerCore core_;
};

struct DeleteOldFilesOptions {
  // Only regular files (the status follows links); otherwise every entry
  // that is not a folder.
  bool regular_files_only = false;
  // Called with an entry's path and errno when its status cannot be read;
  // false ends the scan. Null: such entries are skipped.
  std::function<bool(const std::filesystem::path&, int error)> on_error;
};

// Deletes the entries directly in `dir` whose age in whole seconds of
// base/clock (now minus the modification time) is more than `max_age`. A
// folder that cannot be read is left alone.
void DeleteFilesOlderThan(const std::filesystem::path& dir,
                          std::chrono::seconds max_age,
                          const DeleteOldFilesOptions& options = {});

// The file loggers' level filter: only `exact` when it is not -1, else the
// levels up to `maximum` when that is 0 or more.
bool LevelPasses(int level, int maximum, int exact);

// printf into a string of at most `max_chars` characters; a null format
// gives the empty text.
std::string FormatCut(size_t max_chars, const char* format, va_list args);

// The part of a source path after its last '/'.
const char* SourceBaseName(const char* path);

}  // namespace lorvan

#endif  // LORVAN_BASE_FILE_LOGGER_H_
