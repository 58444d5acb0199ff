// Push-thread channels: handlers come with the push threads.
#include "ppapi-board/instance/stub_command.h"

WB_STUB_COMMAND(SetCapturePos)
WB_STUB_COMMAND(LockPushTab)
WB_STUB_COMMAND(OpenAutoStroke)
WB_STUB_COMMAND(ResetAllContents)
WB_STUB_COMMAND(SetWbPipeName)
