// Remote strokes and shapes: handlers come with the remote strokes.
#include "ppapi-board/instance/stub_command.h"

WB_STUB_COMMAND(StuShapeAddTrigger)
WB_STUB_COMMAND(StuShapeDelTrigger)
WB_STUB_COMMAND(StuPaint)
