// Finding board log lines by their function and message fields.
#ifndef LORVAN_PPAPI_BOARD_TESTING_LOG_LINES_H_
#define LORVAN_PPAPI_BOARD_TESTING_LOG_LINES_H_

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ppapi/plugin_log/file_logger.h"

// Whether `log` holds a line "...|<function>|<message>\n".
inline bool HasLogLine(const std::string& log,
                       const std::string& function,
                       const std::string& message) {
  return log.find("|" + function + "|" + message + "\n") != std::string::npos;
}

// Whether some line's message is `message`, whatever its function.
inline bool HasLogMessage(const std::string& log, const std::string& message) {
  return log.find("|" + message + "\n") != std::string::npos;
}

// The lines of the log file `path` past `offset` (all queued lines written
// first); `offset` moves to the end.
inline std::string TakeLogFrom(const std::filesystem::path& path,
                               size_t& offset) {
  FileLogger::Instance()->core().WaitIdle(std::chrono::seconds(30));
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  std::string fresh = all.size() > offset ? all.substr(offset) : "";
  offset = all.size();
  return fresh;
}

#endif  // LORVAN_PPAPI_BOARD_TESTING_LOG_LINES_H_
