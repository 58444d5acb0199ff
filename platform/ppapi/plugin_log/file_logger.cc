/*
 * Turns printf-style calls into single text lines and passes them to a core that queues them and
 * writes them to a file. Init stores the log's name and opens the first file; Log then filters by
 * level, formats on the calling thread and enqueues. The core gets further paths from NextPath,
 * which joins the stored name's folder with the current second. A mutex guards the name, which
 * Init writes and NextPath reads, while the two level limits are atomics. Lines logged while the
 * core is not open are dropped.
 */
#include "platform/ppapi/plugin_log/file_logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/clock.h"
#include "base/xdg_dirs.h"

namespace {

int64_t NowSeconds() {
  return lorvan::Clock::Get()->NowUnixMs() / 1000;
}

// Creates one level; an existing folder is fine.
bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink adds no terminating zero and cuts a long path silently, so a result that fills the
  // buffer counts as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer))
    return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string MakeLogFolder(const std::string& name,
                          const std::string& executable_path) {
  std::string folder = lorvan::DataHome().string();
  if (folder.empty())
    return std::string();
  // mkdir makes one level at a time, so each parent has to be created before its child.
  for (const std::string& level :
       {std::string("vrnd"), std::string("logs"), name}) {
    folder += "/" + level;
    if (!MakeFolder(folder))
      return std::string();
  }
  std::string executable = "/log_temp";
  size_t slash = executable_path.rfind('/');
  // The substring keeps its slash, so "/usr/bin/host" adds "/host". A path that is empty, has no
  // slash or ends in one keeps "/log_temp".
  if (slash != std::string::npos && slash + 1 < executable_path.size())
    executable = executable_path.substr(slash);
  folder += executable;
  if (!MakeFolder(folder))
    return std::string();
  return folder + "/";
}

std::string MakeLogFolder(const std::string& name) {
  return MakeLogFolder(name, ExecutablePath());
}

FileLogger* FileLogger::Instance() {
  // The object is on the heap and is not deleted at exit, so a thread that logs late still finds
  // it.
  static FileLogger* const logger = new FileLogger(kSizeCap);
  return logger;
}

void FileLogger::Destroy(FileLogger* logger) {
  if (logger)
    logger->Terminate();
}

std::unique_ptr<FileLogger> FileLogger::MakeForTesting(uint64_t size_cap) {
  return std::unique_ptr<FileLogger>(new FileLogger(size_cap));
}

// The path callback uses members of this object. core_ is declared last, so those members are
// built before it and destroyed after it.
FileLogger::FileLogger(uint64_t size_cap)
    : core_([this, size_cap] {
        lorvan::FileLoggerCore::Options options;
        options.size_limit = size_cap;
        options.at_limit = lorvan::FileLoggerCore::AtLimit::kRotate;
        options.next_file = [this] { return NextPath(); };
        options.append = true;
        return options;
      }()) {}

FileLogger::~FileLogger() {
  Terminate();
}

std::string FileLogger::NextPath() {
  std::string name;
  {
    // The name is copied so that the lock is not held while folders are made on disk.
    std::lock_guard<std::mutex> hold(name_lock_);
    name = name_;
  }
  std::string folder = MakeLogFolder(name);
  if (folder.empty())
    return std::string();
  return folder + std::to_string(NowSeconds()) + ".log";
}

void FileLogger::Init(std::string name) {
  // An empty name keeps the one already set, which is "temp" at first.
  if (!name.empty()) {
    std::lock_guard<std::mutex> hold(name_lock_);
    name_ = std::move(name);
  }
  // Without a folder logging stays off: the working folder is no place for
  // a log.
  std::string path = NextPath();
  if (!path.empty())
    core_.Open(path);
}

void FileLogger::DeleteOldFiles(std::string name) {
  std::string folder = MakeLogFolder(name);
  if (folder.empty())
    return;
  lorvan::DeleteOldFilesOptions options;
  options.regular_files_only = true;
  options.on_error = [](const std::filesystem::path& path, int error) {
    // Standard error: pepper_host's standard output carries its events.
    std::fprintf(stderr, "Get stat on %s Error：%s\n", path.c_str(),
                 std::strerror(error));
    return false;
  };
  lorvan::DeleteFilesOlderThan(folder, std::chrono::seconds(kMaxAgeSeconds),
                               options);
}

void FileLogger::SetLevel(int maximum_level, int exact_level) {
  maximum_level_.store(maximum_level);
  exact_level_.store(exact_level);
}

bool FileLogger::EvalLogLevel(int level) const {
  return lorvan::LevelPasses(level, maximum_level_.load(), exact_level_.load());
}

void FileLogger::Log(int level,
                     const char* file,
                     unsigned int line,
                     const char* function,
                     const char* format,
                     ...) {
  // Tested before any formatting, so a filtered line costs little.
  if (!EvalLogLevel(level) || !core_.IsOpen())
    return;
  va_list args;
  va_start(args, format);
  std::string message = lorvan::FormatCut(kMaxMessageBytes, format, args);
  va_end(args);
  // A logged page text must not start a line of its own.
  for (char& c : message) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  time_t now = static_cast<time_t>(NowSeconds());
  char stamp[64] = "";
  if (!ctime_r(&now, stamp))
    stamp[0] = '\0';
  size_t stamp_length = std::strlen(stamp);
  // ctime_r ends its text with a line feed, which becomes the space before the first "|". If the
  // conversion failed, the stamp is empty and the line begins with "|".
  if (stamp_length > 0)
    stamp[stamp_length - 1] = ' ';
  std::string text;
  text.reserve(stamp_length + message.size() + 64);
  text.append(stamp, stamp_length)
      .append("|")
      .append(std::to_string(level))
      .append("|")
      .append(lorvan::SourceBaseName(file))
      .append("|")
      .append(std::to_string(line))
      .append("|")
      .append(function ? function : "")
      .append("|")
      .append(message)
      .append("\n");
  core_.Enqueue(std::move(text));
}

void FileLogger::Terminate() {
  core_.Terminate();
}
