// The text tool's request for the web page's input box.
#include <cstdio>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi/cpp/var_dictionary.h"

// Posts "setInputAreaPos" in one of two forms: colour, size, position and text for a text object,
// or just the given point when no object has that index. So false covers two cases: the point was
// sent, or the object is not text and nothing was sent.
bool WBPage::SendTextMessage(int32_t index,
                             SkPoint point,
                             float devicePixelRatio,
                             float canvasScale) {
  pp::VarDictionary message;
  message.Set("funcName", pp::Var("setInputAreaPos"));
  message.Set("nIndex", pp::Var(index));
  // With three objects, 0 to 2 reach the lookup below, while -1 and 3 take this branch.
  if (index < 0 || static_cast<size_t>(index) >= _toolPaths.size()) {
    message.Set("xPos", pp::Var(static_cast<double>(point.fX)));
    message.Set("yPos", pp::Var(static_cast<double>(point.fY)));
    if (_instance)
      _instance->PostMessage(message);
    return false;
  }
  const ToolPath& object = *_toolPaths[index];
  if (object.type != PATH_TEXT)
    return false;
  // The mask drops the alpha byte: 0xFFFF8000 becomes "#ff8000", eight bytes with the terminator.
  char color[16];
  std::snprintf(color, sizeof color, "#%06x",
                static_cast<unsigned>(object.paint.getColor() & 0xffffff));
  message.Set("color", pp::Var(color));
  // In floats, in this order, then widened.
  const float size = object.font.getSize() / devicePixelRatio / canvasScale;
  // A left edge of 300 at ratio 2 and scale 1.5 is sent as 100; `point` above goes out undivided.
  const float x = object.bounds.fLeft / devicePixelRatio / canvasScale;
  const float y = object.bounds.fTop / devicePixelRatio / canvasScale;
  message.Set("size", pp::Var(static_cast<double>(size)));
  WB_LOG("before scale, x:%f, y:%f", object.bounds.fLeft, object.bounds.fTop);
  WB_LOG("after scale, x:%f, y:%f", x, y);
  message.Set("xPos", pp::Var(static_cast<double>(x)));
  message.Set("yPos", pp::Var(static_cast<double>(y)));
  std::string text;
  for (size_t i = 0; i < object.textLines.size(); ++i) {
    // The break goes before each line but the first, so the text never gains a trailing one.
    if (i > 0)
      text += "\n";
    text += object.textLines[i];
  }
  message.Set("text", pp::Var(text));
  if (_instance)
    _instance->PostMessage(message);
  return true;
}
