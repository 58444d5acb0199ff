// "initInstance", "unInitInstance" and "updateUserId".
#include "platform/ppapi/plugin_log/file_logger.h"
#include "platform/skia/sk_font.h"
#include "ppapi-board/desktop/touch_board.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/params/identity_params.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/data_tool_manager.h"

namespace {

// Sides above this would ask for bitmaps of gigabytes.
constexpr int32_t kMaxSide = 16384;
// The board keeps a few copies of its page bitmap (4 bytes a pixel): at
// most 8192 x 8192 of them.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;

// Multiplies as float: 802 at a ratio of 1.5 gives 1203. A plain cast of a product beyond int32_t
// would be undefined, so the result goes through SaturatedInt.
int32_t Scaled(int32_t value, float ratio) {
  return SaturatedInt(static_cast<float>(value) * ratio);
}

}  // namespace

// Works in three stages: parse into locals, check the scaled size, then store and derive the rest.
// Both refusals return before the first member is written.
void WBInstance::InitInstance(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  // Read into a record of its own: a failed command changes nothing, or a
  // later view change and page would take the refused sizes.
  int32_t x = 0;
  int32_t y = 0;
  int32_t declaredWidth = 0;
  int32_t declaredHeight = 0;
  // These locals start from the board's present values, so what the parser leaves alone keeps its
  // old setting when all are stored below.
  std::string userId = _userId;
  std::string clientName = _clientName;
  float ratio = _devicePixelRatio;
  std::atomic<bool> openDataChannel{_openDataChannel.load()};
  bool clipFitDoc = _clipFitDoc;
  std::atomic<int32_t> dataChannelFactor{_dataChannelFactor.load()};
  std::string class_id;
  bool parsed = ParamsParser::GetInitInstanceParams(
      params,
      {&x, &y, &declaredWidth, &declaredHeight, &userId, &clientName, &ratio,
       &openDataChannel, &clipFitDoc, &dataChannelFactor},
      class_id);
  if (!parsed) {
    WB_LOG("%d, GetInitInstanceParams failed", pp_instance());
    return;
  }
  const int32_t width = Scaled(declaredWidth, ratio);
  const int32_t height = Scaled(declaredHeight, ratio);
  // The side limit alone isn't enough: 16384 x 16384 passes it but has 268,435,456 pixels, four
  // times kMaxPixels.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      int64_t{width} * height > kMaxPixels) {
    WB_LOG("%d, width:%d height:%d at devicePixelRatio:%.2f out of range",
           pp_instance(), width, height, ratio);
    return;
  }
  _xPos = x;
  _yPos = y;
  _insWidth = declaredWidth;
  _insHeight = declaredHeight;
  _userId = userId;
  _clientName = clientName;
  _devicePixelRatio = ratio;
  _openDataChannel.store(openDataChannel.load());
  _clipFitDoc.store(clipFitDoc);
  _dataChannelFactor.store(dataChannelFactor.load());
  WB_LOG(
      "%d, x:%d, y:%d, insWidth:%d, insHeight:%d, classid:%s, userid:%s, "
      "clientName:%s, devicePixelRatio:%.2f, openDataChannel:%d, "
      "clipFitDoc:%d",
      pp_instance(), _xPos, _yPos, _insWidth, _insHeight, class_id.c_str(),
      _userId.c_str(), _clientName.c_str(), ratio,
      _openDataChannel.load() ? 1 : 0, _clipFitDoc.load() ? 1 : 0);
  DataToolManager::Instance()->SetClassId(class_id);
  _classId = class_id;
  // Has to be taken before _insWidth is overwritten with device pixels further down.
  _declaredWidth = _insWidth;
  BmpPush* pusher = BmpPush::Instance();
  _brushCursor = pusher->GetCursorImage(kCursorBrush, this);
  _eraserCursor = pusher->GetCursorImage(kCursorEraser, this);
  _laserCursor = pusher->GetCursorImage(kCursorLaser, this);
  _lineCursor = pusher->GetCursorImage(kCursorLine, this);
  _xPos = Scaled(_xPos, ratio);
  _yPos = Scaled(_yPos, ratio);
  // 1203 becomes 1204. kMaxSide is even, so rounding up can't push a side past it.
  _insWidth = RoundUpToEven(width);
  _insHeight = RoundUpToEven(height);
  _captureTop = 0;
  _pageSize = SkISize::Make(_insWidth, _insHeight);
  // Starts the scale at 1. The division is sound because a width of 0 was refused above.
  _canvasScale.store(static_cast<float>(_insWidth) / _insWidth);
  WB_LOG("scale factor:%f", _canvasScale.load());
  _idPrefix += _userId;
  sk_sp<SkFontMgr> fonts = SkFontMgr::RefDefault();
  // A null family asks for the system's default font. If there is none, DejaVu Sans is tried by
  // name, and _textFont stays null if that is missing too.
  _textFont = fonts->matchFamilyStyle(nullptr, SkFontStyle());
  if (!_textFont) {
    WB_LOG("cannot find msyh.ttc");
    _textFont = fonts->matchFamilyStyle("DejaVu Sans", SkFontStyle());
  }
  {
    // The block ends the lock before the pusher is called.
    TouchBoardLock hold;
    TouchBoard::Instance()->InitHandwritingBoard(_clientName);
  }
  pusher->UpdateUserId(_userId);
}

// Only logs: what InitInstance stored stays in place.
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
  // Reached only after a successful parse, so the pusher isn't told of a refused id.
  BmpPush::Instance()->UpdateUserId(_userId);
}
