// "screenSnapshot": opens the bundle's snipping program from the page on
// show.
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/snip_params.h"

void WBInstance::ScreenSnapshot(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  bool minimize = false;
  if (!ParamsParser::GetCaptureImageParams(params, minimize)) {
    WB_LOG("%d, GetCaptureImageParams failed", pp_instance());
    return;
  }
  if (HasPage())
    _currentPage->ScreenSnapshot(minimize);
}
