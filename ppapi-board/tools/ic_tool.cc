/*
 * Scales mouse positions by the device pixel ratio and forwards left presses, left releases and
 * moves to the page as courseware messages. Moves go out with or without a button held, but a left
 * release needs an earlier left press. HandleMouse returns false in every case.
 */
#include "ppapi-board/tools/ic_tool.h"

#include <algorithm>
#include <cmath>

#include "ppapi-board/page/wb_page.h"
#include "ppapi/cpp/input_event.h"

namespace {

// The largest float below 2^31, so the truncation stays defined.
constexpr float kLimit = 2147483520.0f;

}  // namespace

IcTool::IcTool(float devicePixelRatio, float canvasScale)
    : PassThroughTool(devicePixelRatio, canvasScale, TOOL_IC) {}

int32_t IcTool::WindowCoordinate(int32_t value, float ratio) {
  const float scaled = static_cast<float>(value) * ratio;
  // Zero times an infinite ratio is NaN, which clamp would pass on to an undefined cast.
  if (std::isnan(scaled))
    return 0;
  // The cast drops the fraction toward zero: 101 at ratio 1.5 is 151.5 and becomes 151, while -3
  // becomes -4.
  return static_cast<int32_t>(std::clamp(scaled, -kLimit, kLimit));
}

bool IcTool::HandleMouse(const pp::MouseInputEvent& event,
                         WBPage* page,
                         bool unscaled) {
  const float ratio = unscaled ? 1.0f : _devicePixelRatio;
  const pp::Point position = event.GetPosition();
  const int32_t x = WindowCoordinate(position.x(), ratio);
  const int32_t y = WindowCoordinate(position.y(), ratio);
  const bool left = event.GetButton() == PP_INPUTEVENT_MOUSEBUTTON_LEFT;
  switch (event.GetType()) {
    case PP_INPUTEVENT_TYPE_MOUSEDOWN:
      if (left) {
        // Stays set: every later left release is forwarded.
        _drawing = true;
        page->SendIcMouseEvent(x, y, kLeftDown);
      }
      break;
    case PP_INPUTEVENT_TYPE_MOUSEUP:
      if (left && _drawing)
        page->SendIcMouseEvent(x, y, kLeftUp);
      break;
    case PP_INPUTEVENT_TYPE_MOUSEMOVE:
      page->SendIcMouseEvent(x, y, kMove);
      break;
    default:
      break;
  }
  return false;
}
