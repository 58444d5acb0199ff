// The video plug-in's log lines: through the plug-ins' queued file logger,
// at level 4 unless said otherwise. Formats must be literals; page and peer
// texts go in as arguments.
#ifndef LORVAN_PPAPI_RENDER_RENDER_LOG_H_
#define LORVAN_PPAPI_RENDER_RENDER_LOG_H_

#include "platform/ppapi/plugin_log/file_logger.h"

#define RENDER_LOG_AT(level, format, ...)                              \
  FileLogger::Instance()->Log(level, __FILE__, __LINE__, __FUNCTION__, \
                              "" format __VA_OPT__(, ) __VA_ARGS__)
#define RENDER_LOG(format, ...) \
  RENDER_LOG_AT(4, format __VA_OPT__(, ) __VA_ARGS__)

#endif  // LORVAN_PPAPI_RENDER_RENDER_LOG_H_
