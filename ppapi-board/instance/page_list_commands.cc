// Documents and the page list: handlers come with the page list.
#include "ppapi-board/instance/stub_command.h"

WB_STUB_COMMAND(NewPage)
WB_STUB_COMMAND(AddPage)
WB_STUB_COMMAND(SwitchPage)
WB_STUB_COMMAND(SwitchH5PPtIndex)
WB_STUB_COMMAND(ClearH5DocToolPaths)
WB_STUB_COMMAND(DeletePage)
WB_STUB_COMMAND(SetReleaseMemory)
WB_STUB_COMMAND(SetDocUrl)
WB_STUB_COMMAND(SetCdnHostNames)
