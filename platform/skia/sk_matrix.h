// 3x3 transform with the drawing layer's element order: scale-x, skew-x,
// trans-x, skew-y, scale-y, trans-y, then the three perspective values.
#ifndef PLATFORM_SKIA_SK_MATRIX_H_
#define PLATFORM_SKIA_SK_MATRIX_H_

#include "platform/skia/sk_types.h"

// A plain value of nine scalars with no cached kind, so set() needs no upkeep and each query reads
// the current elements. The setters that return *this can be chained.
class SkMatrix {
 public:
  // Indexes into m_, three to a row: element (row, col) is at row * 3 + col, so kMSkewY is 1 * 3 +
  // 0 = 3.
  enum {
    kMScaleX = 0,
    kMSkewX = 1,
    kMTransX = 2,
    kMSkewY = 3,
    kMScaleY = 4,
    kMTransY = 5,
    kMPersp0 = 6,
    kMPersp1 = 7,
    kMPersp2 = 8,
  };

  constexpr SkMatrix() : m_{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

  static const SkMatrix& I();
  static SkMatrix Translate(SkScalar dx, SkScalar dy);
  static SkMatrix Scale(SkScalar sx, SkScalar sy);
  static SkMatrix RotateDeg(SkScalar deg);
  static SkMatrix RotateDeg(SkScalar deg, SkPoint pivot);
  static SkMatrix MakeAll(SkScalar scaleX,
                          SkScalar skewX,
                          SkScalar transX,
                          SkScalar skewY,
                          SkScalar scaleY,
                          SkScalar transY,
                          SkScalar p0,
                          SkScalar p1,
                          SkScalar p2);
  // This = a * b (b applied first).
  static SkMatrix Concat(const SkMatrix& a, const SkMatrix& b);

  // The index must be 0 to 8; it is not checked.
  SkScalar get(int i) const { return m_[i]; }
  SkScalar operator[](int i) const { return m_[i]; }
  void set(int i, SkScalar v) { m_[i] = v; }
  void get9(SkScalar out[9]) const;
  void set9(const SkScalar in[9]);
  SkScalar getScaleX() const { return m_[kMScaleX]; }
  SkScalar getScaleY() const { return m_[kMScaleY]; }
  SkScalar getSkewX() const { return m_[kMSkewX]; }
  SkScalar getSkewY() const { return m_[kMSkewY]; }
  SkScalar getTranslateX() const { return m_[kMTransX]; }
  SkScalar getTranslateY() const { return m_[kMTransY]; }

  bool isIdentity() const;
  // The identity passes as well, as a translation by (0, 0).
  bool isTranslate() const;
  // Accepts zero scales, which rectStaysRect() refuses because they flatten a rectangle.
  bool isScaleTranslate() const;
  bool hasPerspective() const;
  // True when axis-aligned rectangles map to axis-aligned rectangles.
  bool rectStaysRect() const;
  bool isFinite() const;

  SkMatrix& reset();
  SkMatrix& setIdentity() { return reset(); }
  SkMatrix& setAll(SkScalar scaleX,
                   SkScalar skewX,
                   SkScalar transX,
                   SkScalar skewY,
                   SkScalar scaleY,
                   SkScalar transY,
                   SkScalar p0,
                   SkScalar p1,
                   SkScalar p2);
  // The set methods replace the whole matrix and drop what it held; the pre and post methods
  // combine with it instead.
  SkMatrix& setTranslate(SkScalar dx, SkScalar dy);
  SkMatrix& setScale(SkScalar sx, SkScalar sy);
  SkMatrix& setScale(SkScalar sx, SkScalar sy, SkScalar px, SkScalar py);
  // Sine and cosine within 1/4096 of zero are snapped to exactly zero, so
  // quarter turns are exact.
  SkMatrix& setRotate(SkScalar degrees);
  SkMatrix& setRotate(SkScalar degrees, SkScalar px, SkScalar py);
  // Sine and cosine are stored as passed, with no snapping and no check that their squares add up
  // to 1.
  SkMatrix& setSinCos(SkScalar sinV, SkScalar cosV);
  SkMatrix& setSinCos(SkScalar sinV, SkScalar cosV, SkScalar px, SkScalar py);
  SkMatrix& setConcat(const SkMatrix& a, const SkMatrix& b);

  // Chained pre calls reach a point in reverse order: m.preTranslate(...).preScale(...) scales the
  // point, then translates it, then applies the old m.
  SkMatrix& preTranslate(SkScalar dx, SkScalar dy);
  SkMatrix& preScale(SkScalar sx, SkScalar sy);
  SkMatrix& preScale(SkScalar sx, SkScalar sy, SkScalar px, SkScalar py);
  SkMatrix& preRotate(SkScalar degrees);
  SkMatrix& preRotate(SkScalar degrees, SkScalar px, SkScalar py);
  SkMatrix& preConcat(const SkMatrix& other);
  // Chained post calls reach a point in the order they are written, after the old matrix.
  SkMatrix& postTranslate(SkScalar dx, SkScalar dy);
  SkMatrix& postScale(SkScalar sx, SkScalar sy);
  SkMatrix& postScale(SkScalar sx, SkScalar sy, SkScalar px, SkScalar py);
  SkMatrix& postRotate(SkScalar degrees);
  SkMatrix& postRotate(SkScalar degrees, SkScalar px, SkScalar py);
  SkMatrix& postConcat(const SkMatrix& other);

  // Returns false and leaves *inverse untouched when the matrix has no usable inverse. A null
  // inverse makes the call a plain test.
  bool invert(SkMatrix* inverse) const;

  void mapPoints(SkPoint dst[], const SkPoint src[], int count) const;
  void mapPoints(SkPoint pts[], int count) const { mapPoints(pts, pts, count); }
  void mapXY(SkScalar x, SkScalar y, SkPoint* result) const;
  SkPoint mapXY(SkScalar x, SkScalar y) const;
  SkPoint mapPoint(SkPoint p) const { return mapXY(p.fX, p.fY); }
  // Maps vectors (no translation).
  void mapVectors(SkVector dst[], const SkVector src[], int count) const;
  // Bounds of the mapped corners; returns rectStaysRect().
  bool mapRect(SkRect* dst, const SkRect& src) const;
  // Source and destination may be the same rectangle because the corners are copied before dst is
  // written.
  bool mapRect(SkRect* rect) const { return mapRect(rect, *rect); }
  // Drops the bool result, so call rectStaysRect() where it matters whether the bounds are the
  // exact image.
  SkRect mapRect(const SkRect& src) const {
    SkRect r;
    mapRect(&r, src);
    return r;
  }

  friend bool operator==(const SkMatrix& a, const SkMatrix& b);
  friend bool operator!=(const SkMatrix& a, const SkMatrix& b) {
    return !(a == b);
  }

 private:
  // A point's new x is m_[0] * x + m_[1] * y + m_[2], before any perspective division.
  SkScalar m_[9];
};

#endif  // PLATFORM_SKIA_SK_MATRIX_H_
