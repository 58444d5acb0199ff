// Geometry and text helpers of the board's records: fitting, splitting,
// arrow heads, centre marks, hit tests, projection and even rounding.
#ifndef LORVAN_PPAPI_BOARD_RECORD_UTIL_H_
#define LORVAN_PPAPI_BOARD_RECORD_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ppapi/cpp/rect.h"
#include "platform/skia/skia.h"

struct ARROWSTRUCT {
  float size = 0;   // pixels
  float angle = 0;  // radians
  bool closed = false;
  bool dragging = false;  // the arrow tool's own marker
};

enum CenterStyle { CENTER_CROSS = 0, CENTER_DOT = 1 };

// The largest rectangle of the source's aspect that fits the target,
// centred. A source with a zero side gives (t.x, t.y, 0, 0).
pp::Rect LetterBoxRect(const pp::Rect& source, const pp::Rect& target);

// Every field, empty ones included; an empty text gives one empty field.
std::vector<std::string> StrSplit(const std::string& text,
                                  const std::string& delimiter);

// The processors this thread may run on (its affinity), at least 1.
unsigned UsableProcessors();

// work(i) for every i below count, on up to `threads` threads (the calling
// one among them), each taking a run of consecutive indices; returns when
// all are done.
void ForEachIndex(size_t count,
                  unsigned threads,
                  const std::function<void(size_t)>& work);

// Each UTF-8 en space becomes one ASCII space.
void KillEUSpace(std::string& text);

// The head at the end b of the shaft a-b; empty when a equals b.
SkPath GetArrowTrianglePath(const ARROWSTRUCT& head, SkPoint a, SkPoint b);

// The centre mark of a shape, on the canvas.
void DrawCircleCenter(SkCanvas* canvas,
                      const SkRect& box,
                      const SkPaint& shapePaint,
                      int style);

// Half-open over min/max of the edges.
bool SkPtInRect(const SkRect& rect, SkPoint point);
// Within 10 pixels of an edge, inside or outside (inclusive).
bool SkPtInRectBorder(const SkRect& rect, SkPoint point);
bool SkPtInOval(SkPoint point, const SkRect& rect);
bool SkPtInOvalBorder(const SkRect& rect, SkPoint point);
bool SkPtInTriangle2(SkPoint point, SkPoint a, SkPoint b, SkPoint c);
bool SkPtInTriangleBorder(SkPoint a,
                          SkPoint b,
                          SkPoint c,
                          const SkRect& bounds,
                          SkPoint point);
bool SkPtInArrowPath(SkPoint start, SkPoint end, SkPoint point);
bool SkPtInBrushPath(const std::vector<SkPoint>& points, SkPoint point);
bool SkPtInTextVector(SkPoint point,
                      const SkRect& bounds,
                      const std::vector<std::string>& lines,
                      const SkFont& font);
// Ink width of the UTF-8 text.
float GetLengthOfText(const std::string& text, const SkFont& font);

bool IsLineIntersect(SkPoint p1, SkPoint p2, SkPoint p3, SkPoint p4);
bool IsLineInRect(SkRect rect, SkPoint p1, SkPoint p2);
bool IsTriangleInRect(const SkRect& area,
                      const SkRect& bounds,
                      SkPoint a,
                      SkPoint b,
                      SkPoint c);
bool IsRectBorderInRect(const SkRect& area, const SkRect& box);
bool IsOvalBorderInRect(const SkRect& area, const SkRect& box);

// Every stored point, curve control points included.
std::vector<SkPoint> GetPoints(const SkPath& path);
// Whether the first ten widths vary (a pressure stroke).
bool IsTouchBrush(const std::vector<float>& widths);
// Foot of the perpendicular from p to the line a-b.
SkPoint GetProjectiveInLine(SkPoint a, SkPoint b, SkPoint p);

// An odd value gains 1; INT_MAX, having no even above it, loses 1.
int32_t RoundUpToEven(int32_t value);
// An odd value loses 1 (-3 gives -4).
int32_t RoundDownToEven(int32_t value);

// Truncates toward zero, saturating at the int range; NaN gives 0.
int32_t SaturatedInt(float value);

// Restores the canvas once on leaving the scope; the user saves a layer
// right after making it.
class SkAutoCanvasRestoreLayer {
 public:
  explicit SkAutoCanvasRestoreLayer(SkCanvas* canvas) : canvas_(canvas) {}
  ~SkAutoCanvasRestoreLayer() {
    if (canvas_)
      canvas_->restore();
  }
  SkAutoCanvasRestoreLayer(const SkAutoCanvasRestoreLayer&) = delete;
  SkAutoCanvasRestoreLayer& operator=(const SkAutoCanvasRestoreLayer&) = delete;

 private:
  SkCanvas* canvas_;
};

#endif  // LORVAN_PPAPI_BOARD_RECORD_UTIL_H_
