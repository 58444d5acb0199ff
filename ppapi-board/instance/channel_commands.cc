// Push-thread channels: the accessors the push threads and the sync manager
// read; the handlers come with the push threads.
#include "ppapi-board/instance/stub_command.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"

bool WBInstance::DataChannelOpen() {
  return _openDataChannel.load();
}

int32_t WBInstance::DataChannelFactor() {
  return _dataChannelFactor.load();
}

float WBInstance::ScaleFactor() {
  return _canvasScale.load();
}

SkPoint WBInstance::CursorPoint() {
  std::lock_guard<std::mutex> hold(_cursorLock);
  return _cursorPoint;
}

int32_t WBInstance::CurrentToolType() {
  std::lock_guard<std::mutex> hold(_pageLock);
  return _currentPage ? _currentPage->CurrentToolType() : TOOL_NONE;
}

SkISize WBInstance::GetCurPageCanvasSize() {
  std::lock_guard<std::mutex> hold(_pageLock);
  return _currentPage ? _currentPage->CanvasSize() : SkISize::Make(-1, -1);
}

WB_STUB_COMMAND(SetCapturePos)
WB_STUB_COMMAND(LockPushTab)
WB_STUB_COMMAND(OpenAutoStroke)
WB_STUB_COMMAND(ResetAllContents)
WB_STUB_COMMAND(SetWbPipeName)
