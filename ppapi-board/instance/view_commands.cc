// View changes, cursors, input routing and the paint cycle.
#include <cmath>

#include "base/clock.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/desktop/touch_board.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/view_params.h"
#include "ppapi/cpp/module.h"
#include "ppapi/cpp/mouse_cursor.h"
#include "ppapi/cpp/size.h"
#include "ppapi/cpp/view.h"

namespace {

// The swap bitmap the push threads read is refreshed at most this often.
constexpr int64_t kSwapIntervalUs = 33000;
// A view change keeps asking for a paint this often until a flush ends.
constexpr int32_t kViewRepaintDelayMs = 1000;

bool DrawsWithPen(int32_t type) {
  return type == TOOL_BRUSH || type == TOOL_HIGHLIGHTER ||
         type == TOOL_INTELLIGENCE_BRUSH || type == TOOL_LASER;
}

}  // namespace

void WBInstance::PostRequestPaintWork(int32_t delayMs, bool flag) {
  if (_postHookForTesting && _postHookForTesting(delayMs, flag))
    return;
  pp::Module::Get()->core()->CallOnMainThread(
      delayMs,
      _callbackFactory.NewCallback(&WBInstance::RequestPaintWork, flag));
}

void WBInstance::DidChangeView(const pp::View& view) {
  const pp::Rect rect = view.GetRect();
  const int32_t w = rect.width();
  const int32_t h = rect.height();
  WB_LOG("DidChangeView,width:%d,height:%d,_insWidth:%d,_insHeight:%d", w, h,
         _insWidth, _insHeight);
  if (w == 0 || h == 0 || _insWidth == 0 || _insHeight == 0) {
    WB_LOG("Invalid parameters");
    return;
  }
  _elementWidth = w;
  _elementHeight = h;
  const float declared = static_cast<float>(_declaredWidth);
  _scaleTolerance = 10.0f / declared;
  const float r = static_cast<float>(w) / declared;
  _viewScale = std::fabs(r - 1.0f) <= _scaleTolerance ? 1.0f : r;
  _viewScaleShared.store(_viewScale);
  WB_LOG("Refresh Scale:%f", _viewScale);
  _viewChanged = true;
  WB_LOG("_viewChanged:%d", _viewChanged ? 1 : 0);
  ChangeIntoStatus(std::fabs(_viewScale - 1.0f) <= _scaleTolerance ? kNormal
                                                                   : kScaled);
  PostRequestPaintWork(0, true);
}

void WBInstance::ChangeIntoStatus(WBSTATUS status) {
  if (status == kScaled) {
    pp::MouseCursor::SetCursor(this, PP_MOUSECURSOR_TYPE_POINTER);
  } else if (_currentPage && _currentPage->GetCurrentTool()) {
    switch (_currentPage->GetCurrentTool()->GetToolType()) {
      case TOOL_BRUSH:
        SetToolCursor(_brushCursor.get(), HotSpot::kPen);
        break;
      case TOOL_RECT:
      case TOOL_ARROW:
      case TOOL_LINE:
      case TOOL_TEXT:
      case TOOL_OVAL:
      case TOOL_TRIANGLE:
        SetToolCursor(_lineCursor.get(), HotSpot::kCentre);
        break;
      case TOOL_ERASE:
        SetToolCursor(_eraserCursor.get(), HotSpot::kEraser);
        break;
      case TOOL_LASER:
        SetToolCursor(_laserCursor.get(), HotSpot::kCentre);
        break;
      default:
        break;  // the cursor stays as it is
    }
  }
  _status = status;
}

bool WBInstance::HandleInputEvent(const pp::InputEvent& event) {
  if (_status == kScaled)
    return true;
  switch (event.GetType()) {
    case PP_INPUTEVENT_TYPE_MOUSEDOWN:
    case PP_INPUTEVENT_TYPE_MOUSEUP:
    case PP_INPUTEVENT_TYPE_MOUSEMOVE:
    case PP_INPUTEVENT_TYPE_MOUSEENTER: {
      pp::MouseInputEvent mouse(event);
      const pp::Point at = mouse.GetPosition();
      const float scale = _canvasScale.load();
      {
        std::lock_guard<std::mutex> hold(_cursorLock);
        _cursorPoint = SkPoint::Make(
            static_cast<float>(at.x()) * _devicePixelRatio * scale,
            static_cast<float>(at.y()) * _devicePixelRatio * scale);
      }
      return MouseEvent(mouse);
    }
    case PP_INPUTEVENT_TYPE_MOUSELEAVE: {
      pp::MouseInputEvent mouse(event);
      {
        std::lock_guard<std::mutex> hold(_cursorLock);
        _cursorPoint = SkPoint::Make(0, 0);
      }
      if (mouse.GetButton() == PP_INPUTEVENT_MOUSEBUTTON_NONE)
        return false;
      return MouseEvent(mouse);
    }
    case PP_INPUTEVENT_TYPE_WHEEL:
      return WheelEvent(pp::WheelInputEvent(event));
    default:
      return false;
  }
}

bool WBInstance::MouseEvent(const pp::MouseInputEvent& event) {
  if (!_currentPage)
    return false;
  if (DrawsWithPen(_currentPage->CurrentToolType())) {
    TouchBoardLock hold;
    if (TouchBoard::Instance()->UseTouch())
      return false;  // a tablet draws; the mouse is left alone
  }
  if (!_currentPage->HandleMouse(event, false))
    return false;
  RequestPaint(false);
  return true;
}

bool WBInstance::WheelEvent(const pp::WheelInputEvent& event) {
  return _currentPage ? _currentPage->HandleMouseWheel(event) : false;
}

void WBInstance::RequestPaintWork(int32_t result, bool flag) {
  if (result == 0)
    RequestPaint(flag);
}

void WBInstance::RequestPaint(bool flag) {
  // A board in the background paints only once after a view change.
  if (!_foreground && !_viewChanged)
    return;
  if (!_flushInFlight) {
    DoPaint(flag);
    return;
  }
  _repaintPending = true;
  if (_viewChanged)
    PostRequestPaintWork(kViewRepaintDelayMs, true);
}

void WBInstance::DoPaint(bool flag) {
  if (!_currentPage) {
    _viewChanged = false;
    return;
  }
  _currentPage->Paint(flag);
  Flush(0);
  SwapIfDue();
}

void WBInstance::SwapIfDue() {
  // Monotonic: a clock set back must not freeze the copies.
  const int64_t now = lorvan::Clock::Get()->NowTicksUs();
  if (_lastSwapTime != 0 && now - _lastSwapTime < kSwapIntervalUs)
    return;
  _lastSwapTime = now;
  _currentPage->SwapBuffer(0);
}

void WBInstance::PushedFrameWork(int32_t result) {
  if (result != 0)
    return;
  // The scaled view hands the push threads the unscaled page, which only a
  // full paint leaves behind.
  if (_status == kScaled) {
    RequestPaint(true);
    return;
  }
  // The page's own changes are painted as they come (a board in the
  // background paints none, and refreshes no copy): a copy of what it
  // shows is all the push threads need, and a repaint of the whole page
  // every 33 ms would hold up the page's own frames.
  if ((!_foreground && !_viewChanged) || !_currentPage)
    return;
  if (_currentPage->GetPageBitmap().drawsNothing())
    return;
  SwapIfDue();
}

void WBInstance::Flush(int32_t) {
  if (!_currentPage)
    return;
  const SkBitmap& bitmap = _currentPage->GetPageBitmap();
  if (bitmap.width() <= 0 || bitmap.height() <= 0)
    return;
  _flushInFlight = true;
  // What the page's draws touched since its last flush; the surface keeps
  // the rest from the flushes before, as long as they were of this page,
  // into this image, and went through.
  SkIRect changed = _currentPage->TakeDrawnBounds();
  if (_flushedPage.lock() != _currentPage)
    _flushWhole = true;
  // One image for every flush: the surface copies it at the flush, before
  // the next one writes it again.
  if (MakeFlushImage(bitmap.width(), bitmap.height())) {
    const pp::Size size(bitmap.width(), bitmap.height());
    // A surface of another size would refuse the whole image as its
    // contents; a rectangle painted onto it would not be refused.
    const bool whole = _flushWhole || _graphics.size() != size;
    if (whole)
      changed = bitmap.bounds();
    if (!changed.isEmpty()) {
      const size_t stride = static_cast<size_t>(_flushImage.stride());
      uint8_t* at = static_cast<uint8_t*>(_flushImage.data()) +
                    static_cast<size_t>(changed.fTop) * stride +
                    static_cast<size_t>(changed.fLeft) * 4;
      bitmap.readPixels(
          SkImageInfo::Make(changed.width(), changed.height(),
                            kRGBA_8888_SkColorType, kOpaque_SkAlphaType),
          at, stride, changed.fLeft, changed.fTop);
    }
    if (whole) {
      _graphics.ReplaceContents(&_flushImage);
    } else if (!changed.isEmpty()) {
      _graphics.PaintImageData(_flushImage, pp::Point(0, 0),
                               pp::Rect(changed.fLeft, changed.fTop,
                                        changed.width(), changed.height()));
    }
    _flushWhole = false;
    _flushedPage = _currentPage;
    _flushedRect = changed;
  } else {
    _flushWhole = true;
    _flushedRect.setEmpty();
  }
  // A refused flush still completes through the callback with its error,
  // which ends the flight as a finished one does; what it carried may be
  // lost, so the next flush sends the whole page.
  const int32_t result = _graphics.Flush(
      _callbackFactory.NewCallback(&WBInstance::FlushCompletionCallback));
  if (result != PP_OK_COMPLETIONPENDING)
    _flushWhole = true;
}

void WBInstance::FlushCompletionCallback(int32_t) {
  _flushInFlight = false;
  if (_viewChanged) {
    WB_LOG("DidChangeView request paint applied!");
    _viewChanged = false;
  }
  if (_repaintPending) {
    _repaintPending = false;
    DoPaint(false);
  }
}

void WBInstance::SetForeground(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  bool foreground = true;
  if (!ParamsParser::GetSetForegroundParams(params, foreground))
    return;
  _foreground = foreground;
  PostRequestPaintWork(0, true);
}

void WBInstance::PositionChanged(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  if (!ParamsParser::GetPositionParams(params, _xPos, _yPos)) {
    WB_LOG("%d, GetPositionParams failed", pp_instance());
    return;
  }
  WB_LOG("%d, x:%d, y:%d", pp_instance(), _xPos, _yPos);
  _xPos = static_cast<int32_t>(static_cast<float>(_xPos) * _devicePixelRatio);
  _yPos = static_cast<int32_t>(static_cast<float>(_yPos) * _devicePixelRatio);
}

void WBInstance::TouchEvent(int id,
                            TouchAction action,
                            SkPoint point,
                            float pressure) {
  if (id != 0 || !_currentPage)
    return;
  const float scale = _canvasScale.load();
  const SkPoint mapped = SkPoint::Make(
      (point.fX - static_cast<float>(_xPos)) * scale,
      (point.fY - static_cast<float>(_yPos) + static_cast<float>(_captureTop)) *
          scale);
  if (action == TOUCH_BEGIN) {
    const SkISize size = _currentPage->GetPageSize();
    const int32_t x = static_cast<int32_t>(mapped.fX);
    const int32_t y = static_cast<int32_t>(mapped.fY);
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
      return;
  }
  if (_currentPage->CurrentToolType() != TOOL_BRUSH)
    return;
  if (_currentPage->HandleTouch(action, mapped, pressure))
    RequestPaint(false);
}

void WBInstance::SetCursorPoint(SkPoint point) {
  const float scale = _canvasScale.load();
  std::lock_guard<std::mutex> hold(_cursorLock);
  _cursorPoint = SkPoint::Make((point.fX - static_cast<float>(_xPos)) * scale,
                               (point.fY - static_cast<float>(_yPos)) * scale);
}
