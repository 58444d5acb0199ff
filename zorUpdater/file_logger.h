// The updater's log: one process-wide queued logger under
// $XDG_DATA_HOME/vrnd/logs/Updater/<executable name>/, a new file when the
// next line would pass 10,000,000 bytes, and no file ever deleted.
#ifndef LORVAN_ZORUPDATER_FILE_LOGGER_H_
#define LORVAN_ZORUPDATER_FILE_LOGGER_H_

#include <filesystem>
#include <mutex>
#include <string>

#include "base/file_logger.h"

namespace zor {

class FileLogger : public lorvan::LineFileLogger {
 public:
  static constexpr size_t kMaxMessageChars = 1023;
  static constexpr uint64_t kSizeCap = 10'000'000;

  static FileLogger* Instance();

  // A non-empty `name` replaces the stored one ("varazizo" at first). Makes
  // the log folder (each level 0700) and opens "<name>_<uptime ms>.log"
  // there, emptying it. No file when the folder cannot be made.
  void Init(const std::string& name);

  // The folder Init writes into; empty when the data folder is unknown.
  static std::filesystem::path LogFolder();

 private:
  FileLogger();
  std::filesystem::path NextFile();

  std::mutex name_lock_;
  std::string name_ = "varazizo";
  std::filesystem::path folder_;
};

// The updater's log: "zorUpdater", level 0 only. Started once per process,
// before the first line that counts (the download's, or an install of a
// package that was already there); later calls do nothing.
void StartUpdaterLog();

}  // namespace zor

#define ZLOG(level, format, ...)                                          \
  ::zor::FileLogger::Instance()->Log(level, __FILE__, __LINE__, __func__, \
                                     format __VA_OPT__(, ) __VA_ARGS__)

#endif  // LORVAN_ZORUPDATER_FILE_LOGGER_H_
