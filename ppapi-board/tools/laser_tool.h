// A pointer that shows a glowing trail while the left button is held and
// leaves nothing on the page; peers follow it through one sync record.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_LASER_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_LASER_TOOL_H_

#include <string>

#include "ppapi-board/tools/paint_tool.h"

class LaserTool : public PaintTool {
 public:
  LaserTool(float devicePixelRatio,
            float canvasScale,
            SkColor color,
            float width);

  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  bool Paint(WBPage* page, bool full) override;
  void Reset() override {}

  const SkPath& trail() const { return _trail; }

 private:
  SkPath _trail;
  std::string _syncKey;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_LASER_TOOL_H_
