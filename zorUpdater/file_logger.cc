/*
 * Keeps one logger for the process and decides where its files go. Init settles the name and
 * folder and opens the first file; the logger core asks NextFile for another path when the size
 * cap is reached. Both work on the name and folder under name_lock_.
 */
#include "zorUpdater/file_logger.h"

#include <cstdio>
#include <mutex>

#include "base/clock.h"
#include "base/xdg_dirs.h"

namespace zor {
namespace fs = std::filesystem;

FileLogger::FileLogger()
    : LineFileLogger(kMaxMessageChars,
                     4,
                     lorvan::FileLoggerCore::Options{
                         kSizeCap, lorvan::FileLoggerCore::AtLimit::kRotate,
                         [this] { return NextFile(); }}) {}

FileLogger* FileLogger::Instance() {
  // Never deleted, so code that runs during static destruction can still log.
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
    // An empty folder_ marks failure: NextFile then returns an empty path and Init opens nothing.
    folder_ = (!folder.empty() && lorvan::EnsureDir(folder, 0700)) ? folder
                                                                   : fs::path();
  }
  // Outside the block above because NextFile takes name_lock_ itself, and a std::mutex cannot be
  // locked twice by one thread.
  fs::path path = NextFile();
  if (!path.empty())
    core().Open(path);
}

void StartUpdaterLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    FileLogger::Instance()->Init("zorUpdater");
    FileLogger::Instance()->SetLevel(0, -1);
  });
}

}  // namespace zor
