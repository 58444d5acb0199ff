/*
 * Moves finished log lines from any number of threads to one file through a queue and a single
 * writer thread. One mutex guards the queue, the file handle, the byte count and the state flags;
 * an atomic flag mirrors whether the log is open, so callers can give up early without locking.
 * The writer ends when it is told to stop and the queue is empty, or by itself at the size cap or
 * on an error, after which a new Open starts another. On top of this, LineFileLogger filters by
 * level and formats the line on the caller's thread. The helpers for age-based deletion and
 * formatting stand apart and hold no state.
 */
#include "base/file_logger.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "base/clock.h"

namespace lorvan {

FileLoggerCore::FileLoggerCore() : FileLoggerCore(Options()) {}

FileLoggerCore::FileLoggerCore(Options options)
    : options_(std::move(options)) {}

FileLoggerCore::~FileLoggerCore() {
  Terminate();
}

std::FILE* FileLoggerCore::OpenFile(const std::filesystem::path& path,
                                    uint64_t* size) const {
  *size = 0;
  std::FILE* file = std::fopen(path.c_str(), options_.append ? "a" : "w");
  // "w" has emptied the file, so its count starts at 0; only with append do earlier bytes exist to
  // be counted toward the cap.
  if (file && options_.append) {
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && st.st_size > 0)
      *size = static_cast<uint64_t>(st.st_size);
  }
  return file;
}

bool FileLoggerCore::Open(const std::filesystem::path& path) {
  uint64_t size = 0;
  std::FILE* file = OpenFile(path, &size);
  std::thread finished;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The old file is closed even when the new one failed to open, so a failed Open leaves the log
    // closed. The queue is not cleared: lines still waiting go to the new file.
    CloseFile();
    if (!file)
      return false;
    file_ = file;
    path_ = path;
    bytes_written_ = size;
    stop_ = false;
    open_.store(true, std::memory_order_release);
    // A writer that ended at the cap or on an error is gone; start anew.
    if (writer_.joinable() && writer_done_) {
      // Moving the handle out leaves writer_ not joinable, which makes the next test start a new
      // thread.
      finished = std::move(writer_);
    }
    if (!writer_.joinable()) {
      writer_done_ = false;
      writer_ = std::thread([this] { WriterLoop(); });
    }
  }
  // Joined only after the lock is released, so other callers are not held up while the thread
  // exits.
  if (finished.joinable())
    finished.join();
  return true;
}

void FileLoggerCore::Enqueue(std::string line) {
  // A cheap early exit without the lock. The state may change right after it, hence the second
  // check under the lock.
  if (!IsOpen())
    return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Once terminating, what is queued is all that will be written.
    if (!file_ || stop_)
      return;
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void FileLoggerCore::Terminate() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    // What is queued is written out first: the last lines of a process
    // ending are often the ones that tell why.
    paused_ = false;
    // Taking the handle under the lock means only one caller joins the thread. The join itself
    // must happen unlocked, because the writer needs the lock to empty the queue.
    writer = std::move(writer_);
  }
  wake_.notify_all();
  if (writer.joinable())
    writer.join();
  std::lock_guard<std::mutex> hold(lock_);
  queue_.clear();
  paused_ = false;
  CloseFile();
  idle_.notify_all();
}

bool FileLoggerCore::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  // A closed log counts as idle even with lines queued, since the writer will drop those rather
  // than write them.
  return idle_.wait_for(
      hold, timeout, [this] { return (queue_.empty() || !file_) && !busy_; });
}

uint64_t FileLoggerCore::BytesWritten() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_written_;
}

std::filesystem::path FileLoggerCore::CurrentPath() const {
  std::lock_guard<std::mutex> hold(lock_);
  return path_;
}

void FileLoggerCore::PauseWriterForTesting(bool paused) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void FileLoggerCore::CloseFile() {
  open_.store(false, std::memory_order_release);
  if (file_)
    std::fclose(file_);
  file_ = nullptr;
}

// Switches to the next file. On false the log is finished: file_ may be null or still open, and
// WriterLoop's failure path copes with both through CloseFile.
bool FileLoggerCore::Rotate() {
  if (!options_.next_file)
    return false;
  // Runs with lock_ held, so the callback must not call methods of this core that take the lock,
  // such as Enqueue or CurrentPath; it would deadlock.
  std::filesystem::path next = options_.next_file();
  // The file in use is closed first: with append, the next one may be the
  // same file (a rotation within the second that names it).
  std::fclose(file_);
  file_ = nullptr;
  uint64_t size = 0;
  std::FILE* file = next.empty() ? nullptr : OpenFile(next, &size);
  if (!file)
    return false;
  file_ = file;
  path_ = next;
  bytes_written_ = size;
  return true;
}

// The writer writes while holding the lock, so a line is on disk before a
// later caller's line is even queued behind it.
void FileLoggerCore::WriterLoop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    // stop_ overrides a pause, so a stopping writer still wakes and empties the queue.
    wake_.wait(hold, [this] { return stop_ || (!paused_ && !queue_.empty()); });
    if (queue_.empty())  // stopping, and all is written
      break;
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    bool ok = file_ != nullptr;
    // A line that exactly reaches the cap still fits: with a cap of 10, 5 + 5 passes and 10 + 5
    // does not. The check is made once per line, so after a rotation the line goes whole into the
    // new file even if it is longer than the cap.
    if (ok && options_.size_limit != 0 &&
        bytes_written_ + line.size() > options_.size_limit) {
      ok = options_.at_limit == AtLimit::kRotate && Rotate();
    }
    if (ok) {
      size_t written = std::fwrite(line.data(), 1, line.size(), file_);
      if (written == 0 && !line.empty()) {
        ok = false;
      } else {
        bytes_written_ += written;
        std::fflush(file_);
      }
    }
    busy_ = false;
    // Reached at the cap without rotation, after a failed rotation or write, or with no file. The
    // remaining lines are dropped and WaitIdle callers are released.
    if (!ok) {
      queue_.clear();
      CloseFile();
      idle_.notify_all();
      break;
    }
    if (queue_.empty())
      idle_.notify_all();
  }
  // Set under the lock as the thread's last act; Open relies on it to tell an ended writer from
  // one that is waiting.
  writer_done_ = true;
}

LineFileLogger::LineFileLogger(size_t max_message_chars,
                               int max_level,
                               FileLoggerCore::Options options)
    : max_message_chars_(max_message_chars),
      max_level_(max_level),
      core_(std::move(options)) {}

void LineFileLogger::SetLevel(int max_level, int exact_level) {
  max_level_.store(max_level);
  exact_level_.store(exact_level);
}

void LineFileLogger::Log(int level,
                         const char* file,
                         int line,
                         const char* function,
                         const char* format,
                         ...) {
  // Tested before any formatting, so a filtered or closed log costs little.
  if (!core_.IsOpen() ||
      !LevelPasses(level, max_level_.load(), exact_level_.load()))
    return;
  char stamp[32];
  int stamp_length = GetDateTimeInfo(stamp);
  std::string text;
  // Without a readable time the line simply starts at the first '|'.
  if (stamp_length > 0)
    text.assign(stamp, stamp_length);
  text += "|" + std::to_string(level) + "|" + SourceBaseName(file) + "|" +
          std::to_string(line) + "|" + (function ? function : "") + "|";
  va_list args;
  va_start(args, format);
  text += FormatCut(max_message_chars_, format, args);
  va_end(args);
  text += "\n";
  core_.Enqueue(std::move(text));
}

int LineFileLogger::GetDateTimeInfo(char* buffer) {
  int64_t now_ms = Clock::Get()->NowUnixMs();
  time_t seconds = static_cast<time_t>(now_ms / 1000);
  struct tm local;
  if (!localtime_r(&seconds, &local))
    return -1;
  // Fields are padded with blanks, not zeros: 9:05:07 and 42 ms gives "( 9: 5: 7: 42 |    0) ", 22
  // characters, and 23 leaves room for the final zero.
  return std::snprintf(buffer, 23, "(%2u:%2u:%2u:%3u |%5lu) ",
                       static_cast<unsigned>(local.tm_hour),
                       static_cast<unsigned>(local.tm_min),
                       static_cast<unsigned>(local.tm_sec),
                       static_cast<unsigned>(now_ms % 1000), 0ul);
}

void DeleteFilesOlderThan(const std::filesystem::path& dir,
                          std::chrono::seconds max_age,
                          const DeleteOldFilesOptions& options) {
  DIR* folder = opendir(dir.c_str());
  if (!folder)
    return;
  const int64_t now = Clock::Get()->NowUnixMs() / 1000;
  while (struct dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0)
      continue;
    const std::filesystem::path path = dir / entry->d_name;
    struct stat st;
    // stat follows links, so a link whose target is missing lands here, while unlink below removes
    // the link itself and not its target.
    if (stat(path.c_str(), &st) != 0) {
      if (options.on_error && !options.on_error(path, errno))
        break;
      continue;
    }
    const bool kind_ok =
        options.regular_files_only ? S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode);
    // Strictly older: at a limit of 604800 seconds, an entry of exactly that age stays and one of
    // 604801 goes.
    if (kind_ok && now - static_cast<int64_t>(st.st_mtime) > max_age.count())
      unlink(path.c_str());
  }
  closedir(folder);
}

// With `exact` set, `maximum` plays no part: exact 3 and maximum 0 pass level 3 alone. A negative
// maximum passes nothing.
bool LevelPasses(int level, int maximum, int exact) {
  if (exact != -1)
    return level == exact;
  return maximum >= 0 && level <= maximum;
}

std::string FormatCut(size_t max_chars, const char* format, va_list args) {
  if (!format)
    return std::string();
  std::vector<char> buffer(max_chars + 1);
  // Answers the length the full text would have, not what was stored. For "abcdef" and a limit of
  // 3 it is 6, and the minimum below cuts that to "abc".
  int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (n < 0)
    return std::string();
  return std::string(buffer.data(),
                     std::min(static_cast<size_t>(n), max_chars));
}

// Answers a pointer into `path`, so it is valid only as long as that string. A path ending in '/'
// gives the empty text.
const char* SourceBaseName(const char* path) {
  if (!path)
    return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace lorvan
