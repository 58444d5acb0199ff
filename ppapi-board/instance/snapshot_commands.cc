// Page snapshots: the handler comes with the snapshots.
#include "ppapi-board/instance/stub_command.h"

WB_STUB_COMMAND(RequestSnapShort)
