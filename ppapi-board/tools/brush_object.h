// The stroke builder: takes a stroke's points with their widths one at a
// time and turns them into short drawable segments, each with its own
// width, smoothing corners with quadratic curves through the midpoints and
// spreading width changes over inserted points. Live strokes and stored
// ones are built the same way; drawing is the page's.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_BRUSH_OBJECT_H_
#define LORVAN_PPAPI_BOARD_TOOLS_BRUSH_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/skia/skia.h"

class BrushObject {
 public:
  struct Line_Segment {
    Line_Segment(const SkPath& p, float w) : path(p), width(w) {}
    SkPath path;
    float width;
  };

  // Width changes between two points are spread over at most this many
  // inserted points.
  static constexpr int kMaxInsertedPoints = 256;

  BrushObject() = default;
  BrushObject(const BrushObject&) = delete;
  BrushObject& operator=(const BrushObject&) = delete;

  void ResetBrush();
  // A factor that is not a finite number above 0 counts as 1.0.
  void SetWidthFactor(float factor);
  float GetWidthFactor() const { return _widthFactor; }
  // May move `point` (see SlidePoint) and writes the moved point back.
  void AddPoint(SkPoint& point, float width);
  // A far jump becomes the average of the last three points.
  void SlidePoint(SkPoint& point);
  std::vector<std::pair<SkPoint, float>> InterpolationPoints(SkPoint a,
                                                             SkPoint b,
                                                             float wa,
                                                             float wb,
                                                             float step) const;
  SkPoint CalcAvgPoint(size_t first, size_t last) const;
  void InsertValue(SkPoint a,
                   SkPoint b,
                   float wa,
                   float wb,
                   float step,
                   std::vector<SkPoint>& outPoints,
                   std::vector<Line_Segment>& outSegments) const;
  // Constant width (the paint's) variant of AddPoint.
  void AddPointSimplely(SkPoint point);
  // Snaps a fast stroke's point onto the line of the previous points.
  void FitLine(SkPoint& point);

  SkPaint& paint() { return _paint; }
  const SkPaint& paint() const { return _paint; }
  void SetPaint(const SkPaint& paint) { _paint = paint; }
  const std::vector<SkPoint>& points() const { return _points; }
  const std::vector<float>& widths() const { return _widths; }
  const std::vector<Line_Segment>& segments() const { return _segments; }
  int32_t LastDrawnSegment() const { return _lastDrawnSegment.load(); }
  void SetLastDrawnSegment(int32_t index) { _lastDrawnSegment.exchange(index); }
  bool IsTouch() const { return _touch; }
  void SetTouch(bool touch) { _touch = touch; }
  bool IsFinished() const { return _finished.load(); }
  void SetFinished(bool finished) { _finished.exchange(finished); }
  bool DrawnOnce() const { return _drawnOnce; }
  void SetDrawnOnce(bool drawn) { _drawnOnce = drawn; }

 private:
  void AppendSegment(const SkPath& path, float width) {
    _segments.emplace_back(path, width);
  }
  float WidthAt(int32_t index) const;

  SkPaint _paint;
  std::vector<SkPoint> _points;
  std::vector<float> _widths;
  std::vector<Line_Segment> _segments;
  std::atomic<int32_t> _lastDrawnSegment{-1};
  int32_t _segmentWidthIndex = 0;
  float _split = 0.5f;
  bool _touch = false;
  std::atomic<bool> _finished{false};
  SkPoint _lastEnd{0, 0};
  bool _drawnOnce = false;
  int64_t _lineFitTime = 0;
  float _widthFactor = 1.0f;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_BRUSH_OBJECT_H_
