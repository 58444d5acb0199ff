// A command handler whose family is not built yet: it logs the instance
// number, as every handler does first, and changes nothing.
#ifndef LORVAN_PPAPI_BOARD_INSTANCE_STUB_COMMAND_H_
#define LORVAN_PPAPI_BOARD_INSTANCE_STUB_COMMAND_H_

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"

#define WB_STUB_COMMAND(Name)             \
  void WBInstance::Name(const pp::Var&) { \
    WB_LOG("%d", pp_instance());          \
  }

#endif  // LORVAN_PPAPI_BOARD_INSTANCE_STUB_COMMAND_H_
