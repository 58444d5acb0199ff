// The eraser: a press on an object erases the topmost one under it at
// once; a press on empty space drags a red dash-dot rectangle whose release
// erases every object it touches. The erase type limits the kinds.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_ERASE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_ERASE_TOOL_H_

#include <cstdint>

#include "ppapi-board/tools/paint_tool.h"

class EraseTool : public PaintTool {
 public:
  // Bit set: highlighter strokes, every other erasable kind.
  enum EraseType : int32_t {
    ERASE_HIGHLIGHTER = 1,
    ERASE_OTHERS = 2,
    ERASE_ALL = 3,
  };

  EraseTool(float devicePixelRatio, float canvasScale, EraseType type);

  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  // The page, and while dragging the rectangle's outline.
  bool Paint(WBPage* page, bool full) override;
  void Reset() override;

  EraseType eraseType() const { return _eraseType; }
  SkPoint start() const { return _start; }
  SkPoint current() const { return _current; }

 private:
  SkPoint _start{0, 0};
  SkPoint _current{0, 0};
  bool _moved = false;
  EraseType _eraseType;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_ERASE_TOOL_H_
