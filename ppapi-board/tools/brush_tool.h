// Freehand strokes: a mouse, pen or remote stroke drawn live through the
// stroke builder, reported to the sync queue under its own key, and
// handed to the page as one object when it ends.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_BRUSH_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_BRUSH_TOOL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ppapi-board/record/tool_path.h"
#include "ppapi-board/tools/brush_object.h"
#include "ppapi-board/tools/paint_tool.h"

// The recogniser's data.
struct gs_point {
  float x;
  float y;
};
enum gs_type : int32_t { GS_NONE = 0, GS_POLYLINE = 1, GS_ELLIPSE = 2 };
struct gs_ellipse {
  float centerX;
  float centerY;
  float width;
  float height;
  float angle;
};

class BrushTool : public PaintTool {
 public:
  // The object kind of a finished stroke by the tool kind it ended as;
  // a missing kind is a brush.
  static const std::map<ToolType, PathType> tool_path_maps;
  // The kind of the live sync records.
  static PathType GetPathType(ToolType type);

  BrushTool(float devicePixelRatio,
            float canvasScale,
            SkColor color,
            float width,
            float touchWidth,
            int32_t mode,
            float widthFactor);

  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool unscaled) override;
  bool HandleTouch(TouchAction action,
                   SkPoint point,
                   float pressure,
                   WBPage* page) override;
  bool Paint(WBPage* page, bool full) override;
  void Reset() override;

  // A fresh page snapshot (when given), then the stroke and the builder
  // emptied.
  void ResetAll(WBPage* page);
  // A brush stroke in progress drawn whole on the page again (the page was
  // painted from its objects under it).
  void RedrawLive(WBPage* page);
  // One step of a remote stroke; no sync calls.
  bool StuPaint(const std::string& command,
                SkPoint point,
                float width,
                WBPage* page,
                int type);
  // Loads a finished polyline, each point at the paint's width.
  void AddShapeTrace(const std::vector<SkPoint>& points);
  // Runs the recogniser on the stroke; `kind` becomes the line or oval
  // kind when it finds one.
  void IntelligenceFitPath(WBPage* page, ToolType& kind);
  // The recogniser: leaves every output as it is (finds nothing).
  virtual void IntelligenceFitPathInternal(gs_point* points,
                                           int count,
                                           int& resultCount,
                                           gs_type& kind,
                                           gs_ellipse& ellipse) {}

  static std::string WriteBrushPathToString(ToolPathPtr record);
  static ToolPathPtr RestoreBrushPathFromString(
      const std::vector<std::string>& fields,
      SkPaint& paint,
      PathType kind);

  const SkPath& path() const { return _path; }
  const std::vector<float>& widths() const { return _widths; }
  const BrushObject& builder() const { return _builder; }
  const std::string& syncKey() const { return _syncKey; }

 private:
  // The press's (or pen begin's) record in the sync queue.
  void Announce(WBPage* page);
  // Builds the object, writes its sync records and hands it to the page;
  // `penWidth` is the end's width for a pen stroke.
  void Finish(WBPage* page, SkPoint last, bool pen, float penWidth);
  // Adds a line to `point` with its width.
  void Extend(SkPoint point, float width);

  std::vector<float> _widths;
  SkPath _path;
  float _width;
  float _touchWidth;
  SkPoint _lastPoint{0, 0};
  int32_t _mode;
  BrushObject _builder;
  int64_t _lastDrawTime = 0;
  // The stroke went to the page's objects (a stroke of this board's user,
  // not a peer's relayed one).
  bool _added = false;
  SkRect _ovalRect = SkRect::MakeEmpty();
  SkPoint _ovalCentre{0, 0};
  float _ovalAngle = 0;
  std::string _syncKey;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_BRUSH_TOOL_H_
