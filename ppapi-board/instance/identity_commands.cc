// "initInstance", "unInitInstance" and "updateUserId".
#include "platform/skia/sk_font.h"
#include "ppapi-board/desktop/touch_board.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/log/file_logger.h"
#include "ppapi-board/params/identity_params.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/data_tool_manager.h"

namespace {

// Sides above this would ask for bitmaps of gigabytes.
constexpr int32_t kMaxSide = 16384;

int32_t Scaled(int32_t value, float ratio) {
  return SaturatedInt(static_cast<float>(value) * ratio);
}

}  // namespace

void WBInstance::InitInstance(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  std::string class_id;
  bool parsed = ParamsParser::GetInitInstanceParams(
      params,
      {&_xPos, &_yPos, &_insWidth, &_insHeight, &_userId, &_clientName,
       &_devicePixelRatio, &_openDataChannel, &_clipFitDoc,
       &_dataChannelFactor},
      class_id);
  if (!parsed) {
    WB_LOG("%d, GetInitInstanceParams failed", pp_instance());
    return;
  }
  const float ratio = _devicePixelRatio;
  const int32_t width = Scaled(_insWidth, ratio);
  const int32_t height = Scaled(_insHeight, ratio);
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    WB_LOG("%d, width:%d height:%d at devicePixelRatio:%.2f out of range",
           pp_instance(), width, height, ratio);
    return;
  }
  WB_LOG(
      "%d, x:%d, y:%d, insWidth:%d, insHeight:%d, classid:%s, userid:%s, "
      "clientName:%s, devicePixelRatio:%.2f, openDataChannel:%d, "
      "clipFitDoc:%d",
      pp_instance(), _xPos, _yPos, _insWidth, _insHeight, class_id.c_str(),
      _userId.c_str(), _clientName.c_str(), ratio,
      _openDataChannel.load() ? 1 : 0, _clipFitDoc ? 1 : 0);
  DataToolManager::Instance()->SetClassId(class_id);
  _classId = class_id;
  _declaredWidth = _insWidth;
  BmpPush* pusher = BmpPush::Instance();
  _brushCursor = pusher->GetCursorImage(kCursorBrush, this);
  _eraserCursor = pusher->GetCursorImage(kCursorEraser, this);
  _laserCursor = pusher->GetCursorImage(kCursorLaser, this);
  _lineCursor = pusher->GetCursorImage(kCursorLine, this);
  _xPos = Scaled(_xPos, ratio);
  _yPos = Scaled(_yPos, ratio);
  _insWidth = RoundUpToEven(width);
  _insHeight = RoundUpToEven(height);
  _captureTop = 0;
  _pageSize = SkISize::Make(_insWidth, _insHeight);
  _canvasScale.store(static_cast<float>(_insWidth) / _insWidth);
  WB_LOG("scale factor:%f", _canvasScale.load());
  _idPrefix += _userId;
  sk_sp<SkFontMgr> fonts = SkFontMgr::RefDefault();
  _textFont = fonts->matchFamilyStyle(nullptr, SkFontStyle());
  if (!_textFont) {
    WB_LOG("cannot find msyh.ttc");
    _textFont = fonts->matchFamilyStyle("DejaVu Sans", SkFontStyle());
  }
  {
    TouchBoardLock hold;
    TouchBoard::Instance()->InitHandwritingBoard(_clientName);
  }
  pusher->UpdateUserId(_userId);
}

void WBInstance::UnInitInstance(const pp::Var&) {
  WB_LOG("%d", pp_instance());
}

void WBInstance::UpdateUserId(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  bool parsed = ParamsParser::GetUserIdParams(params, _userId);
  if (!parsed) {
    WB_LOG("GetUserIdParams failed");
    return;
  }
  WB_LOG("%d, userid:%s", pp_instance(), _userId.c_str());
  BmpPush::Instance()->UpdateUserId(_userId);
}
