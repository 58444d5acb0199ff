// "getCameraList", "startCaptureCamera" and "stopCaptureCamera": handed to
// the page on show.
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/camera_params.h"

void WBInstance::GetCameraList(const pp::Var&) {
  WB_LOG("%s", "");
  if (HasPage())
    _currentPage->GetCameraList();
}

void WBInstance::StartCaptureCamera(const pp::Var& params) {
  WB_LOG("%s", "");
  std::string guid;
  if (!ParamsParser::GetStartCaptureCameraParams(params, guid))
    return;
  // The failed start cleared the page: show it.
  if (HasPage() && !_currentPage->StartCaptureCamera(guid))
    PostRequestPaintWork(0, true);
}

void WBInstance::StopCaptureCamera(const pp::Var&) {
  WB_LOG("%s", "");
  if (HasPage())
    _currentPage->StopCaptureCamera();
}
