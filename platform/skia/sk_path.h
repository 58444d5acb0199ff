// Path geometry: verbs with their points, kept exactly as built. Every
// stored point (move points and curve control points included) counts for
// getPoints() and getBounds().
#ifndef PLATFORM_SKIA_SK_PATH_H_
#define PLATFORM_SKIA_SK_PATH_H_

#include <cstdint>
#include <vector>

#include "platform/skia/sk_matrix.h"
#include "platform/skia/sk_types.h"

enum class SkPathDirection { kCW, kCCW };
enum class SkPathFillType {
  kWinding,
  kEvenOdd,
  kInverseWinding,
  kInverseEvenOdd
};
enum class SkPathVerb : uint8_t { kMove, kLine, kQuad, kConic, kCubic, kClose };

class SkPath {
 public:
  enum Verb {
    kMove_Verb = 0,
    kLine_Verb,
    kQuad_Verb,
    kConic_Verb,
    kCubic_Verb,
    kClose_Verb,
    kDone_Verb,
  };
  enum Direction { kCW_Direction, kCCW_Direction };
  enum AddPathMode { kAppend_AddPathMode, kExtend_AddPathMode };

  SkPath() = default;

  static SkPath Rect(const SkRect& r,
                     SkPathDirection dir = SkPathDirection::kCW);
  static SkPath Oval(const SkRect& r,
                     SkPathDirection dir = SkPathDirection::kCW);
  static SkPath Line(const SkPoint& a, const SkPoint& b);
  static SkPath Polygon(const SkPoint pts[], int count, bool close);

  SkPathFillType getFillType() const { return fill_type_; }
  void setFillType(SkPathFillType t) { fill_type_ = t; }
  bool isInverseFillType() const {
    return fill_type_ == SkPathFillType::kInverseWinding ||
           fill_type_ == SkPathFillType::kInverseEvenOdd;
  }

  SkPath& reset();
  SkPath& rewind() { return reset(); }
  bool isEmpty() const { return verbs_.empty(); }
  bool isFinite() const;

  SkPath& moveTo(SkScalar x, SkScalar y);
  SkPath& moveTo(const SkPoint& p) { return moveTo(p.fX, p.fY); }
  SkPath& lineTo(SkScalar x, SkScalar y);
  SkPath& lineTo(const SkPoint& p) { return lineTo(p.fX, p.fY); }
  SkPath& quadTo(SkScalar x1, SkScalar y1, SkScalar x2, SkScalar y2);
  SkPath& quadTo(const SkPoint& p1, const SkPoint& p2) {
    return quadTo(p1.fX, p1.fY, p2.fX, p2.fY);
  }
  SkPath& conicTo(SkScalar x1,
                  SkScalar y1,
                  SkScalar x2,
                  SkScalar y2,
                  SkScalar w);
  SkPath& conicTo(const SkPoint& p1, const SkPoint& p2, SkScalar w) {
    return conicTo(p1.fX, p1.fY, p2.fX, p2.fY, w);
  }
  SkPath& cubicTo(SkScalar x1,
                  SkScalar y1,
                  SkScalar x2,
                  SkScalar y2,
                  SkScalar x3,
                  SkScalar y3);
  SkPath& cubicTo(const SkPoint& p1, const SkPoint& p2, const SkPoint& p3) {
    return cubicTo(p1.fX, p1.fY, p2.fX, p2.fY, p3.fX, p3.fY);
  }
  SkPath& close();

  // Clockwise from the top-left corner (start 0): move, three lines, close.
  SkPath& addRect(const SkRect& r,
                  SkPathDirection dir = SkPathDirection::kCW,
                  unsigned start = 0);
  SkPath& addRect(const SkRect& r, Direction dir, unsigned start = 0) {
    return addRect(r, ToDir(dir), start);
  }
  SkPath& addRect(SkScalar l,
                  SkScalar t,
                  SkScalar r,
                  SkScalar b,
                  SkPathDirection dir = SkPathDirection::kCW) {
    return addRect(SkRect::MakeLTRB(l, t, r, b), dir);
  }
  // Four quarter conics; start 1 (the default) begins at the right end of
  // the horizontal axis.
  SkPath& addOval(const SkRect& r,
                  SkPathDirection dir = SkPathDirection::kCW,
                  unsigned start = 1);
  SkPath& addOval(const SkRect& r, Direction dir, unsigned start = 1) {
    return addOval(r, ToDir(dir), start);
  }
  SkPath& addCircle(SkScalar x,
                    SkScalar y,
                    SkScalar radius,
                    SkPathDirection dir = SkPathDirection::kCW);
  SkPath& addPoly(const SkPoint pts[], int count, bool close);
  SkPath& addPath(const SkPath& src,
                  SkScalar dx,
                  SkScalar dy,
                  AddPathMode mode = kAppend_AddPathMode);
  SkPath& addPath(const SkPath& src, AddPathMode mode = kAppend_AddPathMode) {
    return addPath(src, 0, 0, mode);
  }
  SkPath& addPath(const SkPath& src,
                  const SkMatrix& matrix,
                  AddPathMode mode = kAppend_AddPathMode);

  void offset(SkScalar dx, SkScalar dy, SkPath* dst) const;
  void offset(SkScalar dx, SkScalar dy) { offset(dx, dy, this); }
  void transform(const SkMatrix& matrix, SkPath* dst) const;
  void transform(const SkMatrix& matrix) { transform(matrix, this); }
  SkPath makeTransform(const SkMatrix& m) const {
    SkPath p;
    transform(m, &p);
    return p;
  }
  SkPath makeOffset(SkScalar dx, SkScalar dy) const {
    SkPath p;
    offset(dx, dy, &p);
    return p;
  }

  int countPoints() const { return static_cast<int>(points_.size()); }
  int countVerbs() const { return static_cast<int>(verbs_.size()); }
  // Copies up to max points; returns the total count.
  int getPoints(SkPoint points[], int max) const;
  int getVerbs(uint8_t verbs[], int max) const;
  SkPoint getPoint(int index) const;
  bool getLastPt(SkPoint* last) const;
  void setLastPt(SkScalar x, SkScalar y);

  // Bounds over every stored point; (0, 0, 0, 0) for an empty path.
  const SkRect& getBounds() const;
  // Bounds of the curves themselves (extrema), not their control points.
  SkRect computeTightBounds() const;

  // Whether (x, y) is inside by the fill type; points on an edge count.
  bool contains(SkScalar x, SkScalar y) const;

  // Polylines approximating each contour (curves flattened at the given
  // tolerance in the path's units); used for hit tests.
  struct Contour {
    std::vector<SkPoint> points;
    bool closed = false;
  };
  std::vector<Contour> flatten(SkScalar tolerance = 0.25f) const;

  const std::vector<uint8_t>& verbData() const { return verbs_; }
  const std::vector<SkPoint>& pointData() const { return points_; }
  const std::vector<SkScalar>& weightData() const { return weights_; }

  friend bool operator==(const SkPath& a, const SkPath& b);
  friend bool operator!=(const SkPath& a, const SkPath& b) { return !(a == b); }

 private:
  static SkPathDirection ToDir(Direction d) {
    return d == kCW_Direction ? SkPathDirection::kCW : SkPathDirection::kCCW;
  }
  void InjectMoveIfNeeded();
  void DirtyBounds() { bounds_dirty_ = true; }

  std::vector<uint8_t> verbs_;
  std::vector<SkPoint> points_;
  std::vector<SkScalar> weights_;
  SkPathFillType fill_type_ = SkPathFillType::kWinding;
  // Index of the last move point, or -1; negative after close when a new
  // contour must begin at it.
  int last_move_ = -1;
  bool need_move_ = true;
  mutable SkRect bounds_;
  mutable bool bounds_dirty_ = true;
};

#endif  // PLATFORM_SKIA_SK_PATH_H_
