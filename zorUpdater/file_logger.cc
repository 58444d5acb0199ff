#include "zorUpdater/file_logger.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "base/clock.h"
#include "base/xdg_dirs.h"

namespace zor {
namespace fs = std::filesystem;

FileLogger::FileLogger()
    : core_(lorvan::FileLoggerCore::Options{
          kSizeCap, lorvan::FileLoggerCore::AtLimit::kRotate,
          [this] { return NextFile(); }}) {}

FileLogger* FileLogger::Instance() {
  static FileLogger* logger = new FileLogger();
  return logger;
}

fs::path FileLogger::LogFolder() {
  fs::path data = lorvan::DataHome();
  if (data.empty())
    return {};
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string exe_name = ec ? "temp" : exe.filename().string();
  return data / "vrnd" / "logs" / "Updater" / exe_name;
}

fs::path FileLogger::NextFile() {
  std::lock_guard<std::mutex> lock(name_lock_);
  if (folder_.empty())
    return {};
  char file[300];
  std::snprintf(file, sizeof file, "/%s_%d.log", name_.c_str(),
                static_cast<int32_t>(lorvan::Clock::Get()->NowTicksMs()));
  return folder_.string() + file;
}

void FileLogger::Init(const std::string& name) {
  fs::path folder = LogFolder();
  {
    std::lock_guard<std::mutex> lock(name_lock_);
    if (!name.empty())
      name_ = name;
    folder_ = (!folder.empty() && lorvan::EnsureDir(folder, 0700)) ? folder
                                                                   : fs::path();
  }
  fs::path path = NextFile();
  if (!path.empty())
    core_.Open(path);
}

void FileLogger::SetLevel(int max_level, int exact_level) {
  max_level_ = max_level;
  exact_level_ = exact_level;
}

bool FileLogger::Passes(int level) const {
  int exact = exact_level_.load();
  return exact != -1 ? level == exact : level <= max_level_.load();
}

void FileLogger::Log(int level,
                     const char* file,
                     int line,
                     const char* function,
                     const char* format,
                     ...) {
  if (!core_.IsOpen() || !Passes(level))
    return;
  char stamp[32];
  int stamp_length = GetDateTimeInfo(stamp);
  std::string text;
  if (stamp_length > 0)
    text.assign(stamp, stamp_length);
  text += "|" + std::to_string(level) + "|" + lorvan::SourceBaseName(file) +
          "|" + std::to_string(line) + "|" + (function ? function : "") + "|";
  va_list args;
  va_start(args, format);
  text += lorvan::FormatCut(kMaxMessageChars, format, args);
  va_end(args);
  text += "\n";
  core_.Enqueue(std::move(text));
}

int FileLogger::GetDateTimeInfo(char* buffer) {
  int64_t now_ms = lorvan::Clock::Get()->NowUnixMs();
  time_t seconds = static_cast<time_t>(now_ms / 1000);
  struct tm local;
  if (!localtime_r(&seconds, &local))
    return -1;
  return std::snprintf(buffer, 23, "(%2u:%2u:%2u:%3u |%5lu) ",
                       static_cast<unsigned>(local.tm_hour),
                       static_cast<unsigned>(local.tm_min),
                       static_cast<unsigned>(local.tm_sec),
                       static_cast<unsigned>(now_ms % 1000), 0ul);
}

void FileLogger::Terminate() {
  core_.Terminate();
}

}  // namespace zor
