// Push-thread channels: the accessors the push threads and the sync manager
// read; the handlers come with the push threads.
#include "ppapi-board/instance/stub_command.h"
#include "ppapi-board/instance/wb_instance.h"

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

// The page's own tool and size come with the page model; until then a page
// on show has no tool and the size pages are made with.
int32_t WBInstance::CurrentToolType() {
  std::lock_guard<std::mutex> hold(_pageLock);
  return 0;
}

SkISize WBInstance::GetCurPageCanvasSize() {
  std::lock_guard<std::mutex> hold(_pageLock);
  return _currentPage ? _pageSize : SkISize::Make(-1, -1);
}

WB_STUB_COMMAND(SetCapturePos)
WB_STUB_COMMAND(LockPushTab)
WB_STUB_COMMAND(OpenAutoStroke)
WB_STUB_COMMAND(ResetAllContents)
WB_STUB_COMMAND(SetWbPipeName)
