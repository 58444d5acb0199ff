// Push-thread channels: the accessors the push threads and the sync manager
// read; the handlers come with the push threads.
#include <utility>

#include "ppapi-board/instance/stub_command.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi/cpp/core.h"
#include "ppapi/cpp/module.h"
#include "ppapi/cpp/var_array.h"
#include "ppapi/cpp/var_dictionary.h"

namespace {

pp::Var ToVar(const nlohmann::json& value) {
  if (value.is_boolean())
    return pp::Var(value.get<bool>());
  if (value.is_number_integer())
    return pp::Var(value.get<int32_t>());
  if (value.is_number())
    return pp::Var(value.get<double>());
  if (value.is_string())
    return pp::Var(value.get<std::string>());
  if (value.is_array()) {
    pp::VarArray array;
    for (size_t i = 0; i < value.size(); ++i)
      array.Set(static_cast<uint32_t>(i), ToVar(value[i]));
    return array;
  }
  if (value.is_object()) {
    pp::VarDictionary dictionary;
    for (const auto& [key, item] : value.items())
      dictionary.Set(pp::Var(key), ToVar(item));
    return dictionary;
  }
  return pp::Var(pp::Var::Null());
}

}  // namespace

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

bool WBInstance::GetBitMap(SkBitmap& bitmap,
                           std::vector<char>& buffer,
                           bool& unused_a,
                           bool& unused_b,
                           bool copy) {
  std::lock_guard<std::mutex> page(_pageLock);
  if (!_currentPage || !copy)
    return false;
  // A copy that fails leaves no earlier frame behind.
  bitmap.reset();
  _currentPage->GetBitMap(bitmap, buffer, unused_a, unused_b, copy);
  return bitmap.width() > 0 && bitmap.height() > 0;
}

int32_t WBInstance::GetPageSyncId(bool alternate) {
  std::lock_guard<std::mutex> hold(_pageLock);
  return _currentPage ? _currentPage->GetSyncId(alternate) : 0;
}

void WBInstance::PostToPage(const nlohmann::json& message) {
  PostMessage(ToVar(message));
}

void WBInstance::PostRepaint() {
  pp::Module::Get()->core()->CallOnMainThread(
      0, _callbackFactory.NewCallback(&WBInstance::RequestPaintWork));
}

void WBInstance::PostSendAllDocPageInfo(std::function<void()> queued) {
  pp::Module::Get()->core()->CallOnMainThread(
      0, _callbackFactory.NewCallback(&WBInstance::SendAllDocPageInfoWork,
                                      std::move(queued)));
}

// The repaint itself comes with the paint cycle; a flush in flight only
// marks it pending.
void WBInstance::RequestPaintWork(int32_t) {
  if (_flushInFlight)
    _repaintPending = true;
}

void WBInstance::SendAllDocPageInfoWork(int32_t, std::function<void()> queued) {
  SendAllDocPageInfo();
  queued();
}

// The page's records and its id map join with the page model.
void WBInstance::SendAllDocPageInfo() {
  DataToolManager::Instance()->SetWbInstance(this);
}

WB_STUB_COMMAND(SetCapturePos)
WB_STUB_COMMAND(LockPushTab)
WB_STUB_COMMAND(OpenAutoStroke)
WB_STUB_COMMAND(ResetAllContents)
WB_STUB_COMMAND(SetWbPipeName)
