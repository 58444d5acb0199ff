// What the sync manager's source files share: its log line.
#ifndef LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_INTERNAL_H_
#define LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_INTERNAL_H_

#include "ppapi-board/sync/sync_log.h"

#define DTM_LOG(format, ...) \
  SYNC_LOG("DataToolManager", format __VA_OPT__(, ) __VA_ARGS__)

#endif  // LORVAN_PPAPI_BOARD_SYNC_DATA_TOOL_MANAGER_INTERNAL_H_
