// The page's operations of the inert commands.
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/tools/ic_tool.h"
#include "ppapi-board/tools/ppt_tool.h"
#include "ppapi-board/tools/scs_tool.h"

// The windows have no back end here; their tools still take the pointer.
void WBPage::LoadIcUrl(std::string, std::string) {
  // Both strings are dropped, so loading changes nothing but the current tool. A page without an
  // instance passes 1.0 for both the pixel ratio and the canvas scale.
  SetTool(std::make_unique<IcTool>(
      _instance ? _instance->_devicePixelRatio : 1.0f,
      _instance ? _instance->_canvasScale.load() : 1.0f));
}
void WBPage::ShowIcWindow(bool) {}
// Closing leaves the tool alone: the IcTool that LoadIcUrl set stays until another SetTool
// replaces it.
void WBPage::CloseIcWindow() {}
bool WBPage::SendIcData(std::string) {
  // The data is dropped and the answer is true for any input, since nothing is sent that could
  // fail.
  return true;
}
void WBPage::SendIcMouseEvent(int x, int y, int type) {
  // Unlike the wheel event below, a mouse event is passed on with its arguments unchanged. With no
  // observer set it is dropped.
  if (_icMouseObserver)
    _icMouseObserver(x, y, type);
}
void WBPage::SendIcWheelEvent(int, int) {}
void WBPage::LoadPPT(std::string, unsigned int) {
  SetTool(std::make_unique<PptTool>(
      _instance ? _instance->_devicePixelRatio : 1.0f,
      _instance ? _instance->_canvasScale.load() : 1.0f));
}

void WBPage::ClosePPTWindow() {
  WB_LOG("%s", "");
}

void WBPage::RequestThumbnails() {
  WB_LOG("%d", InstanceNumber());
}

// The page number is ignored and _ppt_index stays as it is; SwitchToolPaths is what moves the page
// to another step.
void WBPage::GotoPPTPage(unsigned int) {
  WB_LOG("%d", InstanceNumber());
}

void WBPage::ShowPPTWindow(bool) {
  WB_LOG("%d", InstanceNumber());
}

void WBPage::SendPPTMouseClick() {
  WB_LOG("%d", InstanceNumber());
}

void WBPage::SendPPTPrevStep() {
  WB_LOG("%d", InstanceNumber());
}

// None of the arguments is read, so calls differ only in the canvas scale the instance has at that
// moment.
void WBPage::LoadScreenShare(bool,
                             bool,
                             bool,
                             bool,
                             bool,
                             bool,
                             int,
                             int,
                             bool,
                             const std::string&,
                             const std::string&) {
  // Screen sharing keeps the ratio 1.
  SetTool(std::make_unique<ScsTool>(
      1.0f, _instance ? _instance->_canvasScale.load() : 1.0f));
}
void WBPage::CloseScreenShare() {}

void WBPage::SendTargetWnd(unsigned int, bool) {
  WB_LOG("%d", InstanceNumber());
}

void WBPage::ShowApowerSoftWindow(bool) {
  WB_LOG("%d", InstanceNumber());
}

void WBPage::SetGoodNotes(bool, bool) {
  WB_LOG("%d", InstanceNumber());
}

void WBPage::ShowProgress(bool) {
  WB_LOG("%d", InstanceNumber());
}

// The SkData reference is taken by value, so the call gives it up on return without reading the
// bytes.
void WBPage::OpenMediaFile(std::string,
                           std::string,
                           sk_sp<SkData>,
                           bool,
                           bool) {}
void WBPage::CloseMediaFile() {}
void WBPage::PlayMediaFile() {}
void WBPage::PauseMediaFile() {}
void WBPage::SeekMediaFile(int) {}
void WBPage::StopMediaFile() {}
void WBPage::SetMediaFileVolume(int) {}
// The raw pointers here and in the handlers below are neither read nor freed, so ownership does
// not change.
void WBPage::OnHandleFeMsg(IcMsgFeInfo*, void*) {}
void WBPage::OnPPTSrvReady(void*) {}
void WBPage::OnPPTSrvError(void*) {}
void WBPage::OnPPTThumbnailData(PPTMsgThumbnail*, void*) {}
void WBPage::OnPPTProgress(unsigned int, void*) {}

void WBPage::OnIcSrvError(void*) {
  WB_LOG("%s", "");
}

void WBPage::OnSCSClose(void*) {
  WB_LOG("%s", "");
}

void WBPage::OnSCSSrvError(void*) {
  WB_LOG("%s", "");
}
