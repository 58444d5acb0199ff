// The log line of the sync services: level 4 under the service's own source
// name. The format must be a literal; page texts go in as arguments.
#ifndef LORVAN_PPAPI_BOARD_SYNC_SYNC_LOG_H_
#define LORVAN_PPAPI_BOARD_SYNC_SYNC_LOG_H_

#include "platform/ppapi/plugin_log/file_logger.h"

#define SYNC_LOG(source, format, ...)                            \
  FileLogger::Instance()->Log(4, source, __LINE__, __FUNCTION__, \
                              "" format __VA_OPT__(, ) __VA_ARGS__)

#endif  // LORVAN_PPAPI_BOARD_SYNC_SYNC_LOG_H_
