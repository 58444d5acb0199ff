// What the five shape tools share: one left-button press-drag-release
// makes one object, previewed over the page's snapshot and announced to
// the sync queue under one key from press to release.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_SHAPE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_SHAPE_TOOL_H_

#include <string>

#include "ppapi-board/tools/paint_tool.h"

class ShapeTool : public PaintTool {
 public:
  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  // The preview over the page's snapshot.
  bool Paint(WBPage* page, bool full) override;
  void Reset() override;

  SkPoint start() const { return _start; }
  SkPoint end() const { return _end; }
  const SkPath& preview() const { return _preview; }
  const std::string& syncKey() const { return _syncKey; }

  // The box of two points with ordered sides, and whether it has area.
  static SkRect BoxOf(SkPoint a, SkPoint b);
  static bool HasArea(const SkRect& box) {
    return box.fRight > box.fLeft && box.fBottom > box.fTop;
  }
  // The box's middle, as objects anchor it.
  static SkPoint MiddleOf(const SkRect& box) {
    return {box.fLeft * 0.5f + box.fRight * 0.5f,
            box.fTop * 0.5f + box.fBottom * 0.5f};
  }
  // +1, -1, or 0 for exactly 0.
  static float Sign(float d) { return d > 0 ? 1.0f : d < 0 ? -1.0f : 0.0f; }

 protected:
  // `solid`: a filled shape with a one-pixel outline.
  ShapeTool(float devicePixelRatio,
            float canvasScale,
            SkColor color,
            float width,
            ToolType tool,
            PathType kind,
            bool solid);

  SkRect Box() const { return BoxOf(_start, _end); }
  // The press's record; its key names every later record of the shape.
  virtual std::string Announce(WBPage* page);
  // Where a drag to `point` ends, the regular flag applied: by default
  // the square of the box on the smaller extent.
  virtual SkPoint Constrain(SkPoint point) const;
  // Rebuilds the preview path from start and end; false: nothing to show
  // and nothing to report.
  virtual bool BuildPreview();
  // The finished object's path and kind fields.
  virtual void Finish(ToolPath& object);
  // Lines and arrows are kept even without area, and are painted into the
  // snapshot before the drawing flag goes.
  virtual bool KeepsEmpty() const { return false; }
  // Oval and triangle: the preview only with area, and while dragging
  // the box outlined in red (the marks never reach the snapshot: the flag
  // is cleared before the final paint).
  void UseMarker();
  virtual void PaintMarks(WBPage* page, const SkRect& box);

  PathType _kind;
  bool _solid;
  SkPath _preview;
  SkPoint _start{0, 0};
  SkPoint _end{0, 0};
  std::string _syncKey;
  bool _marked = false;
  SkPaint _marker;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_SHAPE_TOOL_H_
