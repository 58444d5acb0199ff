/*
 * Turns a left press into the page's SendPPTMouseClick, without a position. Moves, releases and
 * other buttons do nothing, and the result is false either way.
 */
#include "ppapi-board/tools/ppt_tool.h"

#include "ppapi-board/page/wb_page.h"
#include "ppapi/cpp/input_event.h"

PptTool::PptTool(float devicePixelRatio, float canvasScale)
    : PassThroughTool(devicePixelRatio, canvasScale, TOOL_PPT) {}

bool PptTool::HandleMouse(const pp::MouseInputEvent& event,
                          WBPage* page,
                          bool) {
  if (event.GetType() == PP_INPUTEVENT_TYPE_MOUSEDOWN &&
      event.GetButton() == PP_INPUTEVENT_MOUSEBUTTON_LEFT)
    page->SendPPTMouseClick();
  return false;
}
