// Finding board log lines by their function and message fields.
#ifndef LORVAN_PPAPI_BOARD_TESTING_LOG_LINES_H_
#define LORVAN_PPAPI_BOARD_TESTING_LOG_LINES_H_

#include <string>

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

#endif  // LORVAN_PPAPI_BOARD_TESTING_LOG_LINES_H_
