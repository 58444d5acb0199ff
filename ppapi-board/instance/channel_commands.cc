// Push-thread channels: the accessors the push threads and the sync manager
// call, each under the lock of what it reads, and the commands that steer
// the pushers.
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/channel_params.h"
#include "ppapi-board/params/params_util.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/data_push.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi/cpp/core.h"
#include "ppapi/cpp/module.h"
#include "ppapi/cpp/var_array.h"
#include "ppapi/cpp/var_dictionary.h"

namespace {

// Recurses through arrays and objects, so nesting in the JSON becomes nesting in the var. {"a":
// [1, 2.5]} gives a dictionary whose "a" is an array of the int 1 and the double 2.5.
pp::Var ToVar(const nlohmann::json& value) {
  if (value.is_boolean())
    return pp::Var(value.get<bool>());
  // Has to come before is_number(), which is true for integers as well: the other way round, 1
  // would reach the page as a double.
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
  // JSON null ends here, as does a kind not tested above, such as binary, so the caller gets a var
  // in every case.
  return pp::Var(pp::Var::Null());
}

}  // namespace

// This and the next two accessors read atomics and take no lock, so a push thread can poll them
// while InitInstance stores new values on another thread.
bool WBInstance::DataChannelOpen() {
  return _openDataChannel.load();
}

int32_t WBInstance::DataChannelFactor() {
  return _dataChannelFactor.load();
}

float WBInstance::ScaleFactor() {
  return _canvasScale.load();
}

// Copies the point out under one hold of _cursorLock, so x and y are read together. It has a lock
// apart from _pageLock, and a long page copy in GetBitMap doesn't hold it up.
SkPoint WBInstance::CursorPoint() {
  std::lock_guard<std::mutex> hold(_cursorLock);
  return _cursorPoint;
}

// The test for a page and the call on it share one hold of _pageLock. Releasing it between the two
// would let the page go away after the test.
int32_t WBInstance::CurrentToolType() {
  std::lock_guard<std::mutex> hold(_pageLock);
  return _currentPage ? _currentPage->CurrentToolType() : TOOL_NONE;
}

// -1 x -1 means that there is no page, which a caller can tell from a canvas of 0 x 0.
SkISize WBInstance::GetCurPageCanvasSize() {
  std::lock_guard<std::mutex> hold(_pageLock);
  return _currentPage ? _currentPage->CanvasSize() : SkISize::Make(-1, -1);
}

// True means that out holds a frame copied by this very call. The lock is held for the whole copy,
// so other code that needs _pageLock waits until the pixels are out.
bool WBInstance::GetBitMap(SkBitmap& out,
                           std::vector<char>& buffer,
                           bool& a,
                           bool& b,
                           bool take) {
  std::lock_guard<std::mutex> hold(_pageLock);
  // Without take nothing is copied: answering from the caller's bitmap
  // would have a pusher send an old frame again.
  if (!_currentPage || !take)
    return false;
  // A copy that fails leaves no earlier frame behind.
  out.reset();
  // The outcome is judged by the size of out: it was reset just above, so a copy that brings
  // nothing leaves it 0 x 0 and the answer is false.
  _currentPage->GetBitMap(out, buffer, a, b, take);
  return out.width() > 0 && out.height() > 0;
}

int32_t WBInstance::GetPageSyncId(bool alternate) {
  std::lock_guard<std::mutex> hold(_pageLock);
  return _currentPage ? _currentPage->GetSyncId(alternate) : 0;
}

void WBInstance::PostToPage(const nlohmann::json& message) {
  PostMessage(ToVar(message));
}

// Returns before the repaint happens: PushedFrameWork runs later as a main-thread task. A test
// hook that answers true takes the request over and nothing is posted.
void WBInstance::PostRepaint() {
  if (_postHookForTesting && _postHookForTesting(0, true))
    return;
  pp::Module::Get()->core()->CallOnMainThread(
      0, _callbackFactory.NewCallback(&WBInstance::PushedFrameWork));
}

void WBInstance::PostSendAllDocPageInfo(std::function<void()> queued) {
  pp::Module::Get()->core()->CallOnMainThread(
      0, _callbackFactory.NewCallback(&WBInstance::SendAllDocPageInfoWork,
                                      std::move(queued)));
}

// Already on the main thread, SendAllDocPageInfo applies the new keys before it returns, so queued
// runs after they are set. queued is called untested and must not be empty, since an empty
// std::function throws.
void WBInstance::SendAllDocPageInfoWork(int32_t, std::function<void()> queued) {
  SendAllDocPageInfo();
  queued();
}

// Without a page neither argument is written, so the caller has to set changed to false
// beforehand.
void WBInstance::UpdateDynamicBackground(std::vector<char>& data,
                                         bool& changed) {
  std::lock_guard<std::mutex> hold(_pageLock);
  if (_currentPage)
    _currentPage->UpdateDynamicBackground(data, changed);
}

std::string WBInstance::GetDataJson() {
  return DataToolManager::Instance()->GetDataJson();
}

// Can run on a push thread or on the main thread. The manager rebuilds its contents from the page
// on the calling thread, and the resulting ids are then written to the page on the main thread.
void WBInstance::SendAllDocPageInfo() {
  DataToolManager::Instance()->SetWbInstance(this);
  std::shared_ptr<WBPage> page;
  {
    // Only the pointer is copied under the lock. The shared copy keeps the page alive if it is
    // deleted meanwhile, and ResetAllContents runs unlocked: std::mutex isn't recursive, so a call
    // from there back into an accessor would otherwise deadlock.
    std::lock_guard<std::mutex> hold(_pageLock);
    page = _currentPage;
  }
  if (!page)
    return;
  DataToolManager::IdMap ids;
  DataToolManager::Instance()->ResetAllContents(ids, page);
  // The page's objects are the main thread's: their keys are set there.
  pp::Core* core = pp::Module::Get()->core();
  if (core->IsMainThread()) {
    ApplyIdMap(0, std::move(ids), std::move(page));
    return;
  }
  // The page travels with its ids, so they land on the page they were made for even if another one
  // is current by then.
  core->CallOnMainThread(
      0, _callbackFactory.NewCallback(&WBInstance::ApplyIdMap, std::move(ids),
                                      std::move(page)));
}

// Zero is PP_OK, which the direct call passes too. With another result the ids are dropped.
void WBInstance::ApplyIdMap(int32_t result,
                            std::map<std::string, std::string> ids,
                            std::shared_ptr<WBPage> page) {
  if (result == 0 && page)
    page->SetDataToolIdMap(ids);
}

// At a ratio of 1.5 and a canvas scale of 1, a top of 10 and a height of 301 become 15 and 450:
// 451.5 is cut to 451, then rounded down to even.
void WBInstance::SetCapturePos(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  int32_t topDist = 0;
  int32_t capHeight = 0;
  // A rejected "topDist" stays as the capture top, unscaled.
  if (!ParamsParser::GetCapturePosParams(params, _captureTop, capHeight)) {
    WB_LOG("%d, GetCapturePosParams failed", pp_instance());
    return;
  }
  // The parser wrote the unscaled top into the member itself, so it is saved here before the
  // scaled value replaces it.
  topDist = _captureTop;
  WB_LOG("%d, topdist:%d, capHeight:%d", pp_instance(), topDist, capHeight);
  _captureTop =
      static_cast<int32_t>(static_cast<float>(topDist) * _devicePixelRatio);
  _captureHeight = RoundDownToEven(
      static_cast<int32_t>(static_cast<float>(capHeight) * _devicePixelRatio));
  // The members stay in device pixels. Only the copies for the pusher and the page take the canvas
  // scale.
  const float scale = _canvasScale.load();
  const int32_t top =
      static_cast<int32_t>(static_cast<float>(_captureTop) * scale);
  const int32_t height =
      static_cast<int32_t>(static_cast<float>(_captureHeight) * scale);
  BmpPush::Instance()->SetCapturePos(top, height);
  if (_currentPage)
    _currentPage->SetShowRect(top, height);
}

void WBInstance::SetWbPipeName(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("%d, SetWbPipeName failed", pp_instance());
    return;
  }
  std::optional<std::string> name =
      ParamsParser::ReadText(pp::VarDictionary(params), "pipeName");
  if (!name) {
    WB_LOG("cannot found pipeName key");
    return;
  }
  BmpPush::Instance()->SetWbPipeName(*name);
}

void WBInstance::LockPushTab(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("%d, LockPushTab failed", pp_instance());
    return;
  }
  std::optional<bool> lock =
      ParamsParser::ReadBool(pp::VarDictionary(params), "lock");
  if (!lock) {
    WB_LOG("cannot found lock key");
    return;
  }
  // One slot serves all boards: locking takes it over from whichever board held it, while
  // unlocking clears it only if this board is the holder.
  if (*lock)
    _lockPushInstance.store(this);
  else
    ForgetLockedPushInstance(this);
}

void WBInstance::OpenAutoStroke(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("%d, OpenAutoStroke failed", pp_instance());
    return;
  }
  std::optional<bool> open =
      ParamsParser::ReadBool(pp::VarDictionary(params), "open");
  if (!open) {
    WB_LOG("cannot found open key");
    return;
  }
  _autoStroke.store(*open);
}

void WBInstance::ResetAllContents(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("%d, ResetAllContents failed", pp_instance());
    return;
  }
  if (!_currentPage) {
    WB_LOG("ResetAllContents failed, _currentPage is null");
    return;
  }
  // The pusher has to know this board before Reset. The page test comes first, so a refused
  // command leaves the pusher with the board it had.
  DataPush::Instance()->SetWbInstance(this);
  DataPush::Instance()->Reset();
}
