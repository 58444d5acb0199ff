#include "shared_files/file_logger.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "base/xdg_dirs.h"

namespace {

std::mutex accessor_lock;
FileLogger* engine_log = nullptr;
FileLogger* front_end_log = nullptr;

}  // namespace

FileLogger* FileLogger::Instance() {
  std::lock_guard<std::mutex> hold(accessor_lock);
  if (!engine_log)
    engine_log = new FileLogger;
  return engine_log;
}

FileLogger* FileLogger::Instance2() {
  std::lock_guard<std::mutex> hold(accessor_lock);
  if (!front_end_log)
    front_end_log = new FileLogger;
  return front_end_log;
}

void FileLogger::Destroy(FileLogger* logger) {
  if (!logger)
    return;
  logger->Terminate();
  std::lock_guard<std::mutex> hold(accessor_lock);
  if (engine_log == logger)
    engine_log = nullptr;
  if (front_end_log == logger)
    front_end_log = nullptr;
  // Another thread may be inside Log on this object right now; retired
  // loggers stay allocated (closed, their writer joined) instead of being
  // freed under it. One per engine start, so this stays small.
  static std::vector<FileLogger*>* retired = new std::vector<FileLogger*>;
  for (FileLogger* kept : *retired) {
    if (kept == logger)
      return;
  }
  retired->push_back(logger);
}

std::string FileLogger::GetLogPath(const std::string& folder,
                                   const std::string& second) {
  std::filesystem::path home = lorvan::DataHome();
  if (home.empty())
    return std::string();
  std::filesystem::path dir = home / folder / "logs";
  // A folder that cannot be made still gives its path; opening the file
  // there then fails.
  lorvan::EnsureDir(dir, 0700);
  chmod(dir.c_str(), 0700);
  return dir.string() + "/";
}

void FileLogger::CleanOldFiles(const std::string& folder) {
  lorvan::DeleteFilesOlderThan(folder, std::chrono::seconds(604800));
}

bool FileLogger::Init(const std::string& path) {
  return core().Open(path);
}

lorvan::LogSink& EngineLogSink() {
  static auto* sink = new lorvan::FileLoggerSink<FileLogger>(
      [] { return FileLogger::Instance(); });
  return *sink;
}

lorvan::LogSink& FrontEndLogSink() {
  static auto* sink = new lorvan::FileLoggerSink<FileLogger>(
      [] { return FileLogger::Instance2(); });
  return *sink;
}
