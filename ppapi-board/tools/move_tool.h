// Picking and changing drawn objects: a click selects one object, a drag
// on empty space selects what its rectangle touches, a drag on a selection
// moves it, a drag on a handle resizes a single shape, picture or line, and
// a selected picture's close button deletes it. Selected objects are out of
// the page (journalled as deleted) until they are handed back.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_MOVE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_MOVE_TOOL_H_

#include <cstdint>
#include <vector>

#include "ppapi-board/tools/paint_tool.h"

class MoveTool : public PaintTool {
 public:
  // What a press would do; the values are the Pepper cursor types shown.
  enum Mode : int32_t {
    kPointer = 0,   // a press starts a selection rectangle
    kResizeNE = 8,  // on handle 1 or 3
    kResizeNW = 9,  // on handle 0 or 2
    kMove = 29,     // on the selection or an object
  };

  MoveTool(float devicePixelRatio, float canvasScale);

  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  // The page without its final step, the selection over it.
  bool Paint(WBPage* page, bool full) override;
  // The handles must go once the tool is replaced.
  bool NeedRepaint() override { return true; }
  // Forgets the gesture and the selection; held objects are dropped.
  void Reset() override;
  // Hands everything held back to the page, then resets.
  void SaveState(WBPage* page) override;

  // The handle squares of the object: four corners for rectangles, ovals,
  // triangles and pictures, the two ends of lines and arrows, none else.
  void GetAnchorPoints(const ToolPath* object);
  // The first handle holding the point, or -1.
  int PointInAnchor(SkPoint point) const;
  // Moves the object; the anchor point stays for the sync queue.
  void AlterToolPath(ToolPath* object, float dx, float dy, WBPage* page);
  // Resizes the object to the box of the fixed and the dragged point.
  void AlterToolPath(ToolPath* object,
                     SkPoint fixed,
                     SkPoint current,
                     WBPage* page);
  // A press on the held, selected picture's close button deletes it.
  bool EraseImagePath(SkPoint point, WBPage* page);

  int32_t mode() const { return _mode; }
  const ToolPath* held() const { return _held.get(); }
  const ToolPathList& group() const { return _group; }
  const SkRect& selection() const { return _selection; }
  const SkRect* anchors() const { return _anchors; }
  SkPoint fixedPoint() const { return _fixed; }
  SkPoint start() const { return _start; }
  SkPoint current() const { return _current; }

 private:
  // Sets the mode and the element's cursor for a hover at p.
  void Hover(SkPoint p, WBPage* page);
  void Press(SkPoint p, WBPage* page);
  void Drag(SkPoint p, WBPage* page);
  void Release(WBPage* page);
  // Takes the object under p out of the page as the held object.
  void TakeObjectAt(SkPoint p, WBPage* page);
  void HandGroupBack(WBPage* page);
  void SetCloseButton(WBPage* page, bool shown);

  SkPoint _start{0, 0};
  SkPoint _previous{0, 0};
  SkPoint _current{0, 0};
  SkRect _selection = SkRect::MakeEmpty();
  SkRect _anchors[4] = {};
  SkPoint _fixed{0, 0};
  std::vector<size_t> _selectedIndexes;
  ToolPathPtr _held;
  ToolPathList _group;
  int32_t _mode = kPointer;
};

// The point that stays put while the object is resized from `point`:
// the opposite corner of a corner within 10, or a line's other end; (0, 0)
// when there is none.
SkPoint CaculateFixedPoint(const ToolPath* object, SkPoint point);
// The handles (white discs ringed in red) and, for four handles, the
// object's bounds.
void PaintAnchors(const SkRect anchors[4],
                  WBPage* page,
                  const SkRect& rect,
                  const SkPaint& paint);
// The page takes the object over and journals it as added.
void AddToolPathToPage(WBPage* page, ToolPathPtr object);

#endif  // LORVAN_PPAPI_BOARD_TOOLS_MOVE_TOOL_H_
