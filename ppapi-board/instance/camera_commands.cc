// Camera on pages: handlers come with the camera.
#include "ppapi-board/instance/stub_command.h"

WB_STUB_COMMAND(GetCameraList)
WB_STUB_COMMAND(StartCaptureCamera)
WB_STUB_COMMAND(StopCaptureCamera)
