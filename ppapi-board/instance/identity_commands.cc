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
  ParamsParser::InitInstanceParams in;
  in.x = _xPos;
  in.y = _yPos;
  in.width = _insWidth;
  in.height = _insHeight;
  in.user_id = _userId;
  in.client_name = _clientName;
  in.device_pixel_ratio = _devicePixelRatio;
  in.open_data_channel = _openDataChannel.load();
  in.clip_fit_doc = _clipFitDoc;
  in.data_channel_factor = _dataChannelFactor.load();
  std::string class_id;
  bool parsed = ParamsParser::GetInitInstanceParams(params, in, class_id);
  // Values read before a failure stay, as they were stored while reading.
  _xPos = in.x;
  _yPos = in.y;
  _insWidth = in.width;
  _insHeight = in.height;
  _userId = in.user_id;
  _clientName = in.client_name;
  _devicePixelRatio = in.device_pixel_ratio;
  _openDataChannel.store(in.open_data_channel);
  _clipFitDoc = in.clip_fit_doc;
  _dataChannelFactor.store(in.data_channel_factor);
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
