/*
 * Builds, combines, queries and applies 3x3 transforms held row by row in m_. The factories fill a
 * default identity through the matching setters; the pre and post methods take a matrix from a
 * factory or helper and pass it to setConcat(), where operand order decides which transform a
 * point meets first. Points count as columns (x, y, 1), so mapPoints() uses the top two rows and
 * divides by the third only under perspective. Queries compare elements exactly, so tiny rounding
 * errors matter to them.
 */
#include "platform/skia/sk_matrix.h"

#include <cmath>

namespace {

// In float the cosine of 90 degrees comes out near -4.4e-8 instead of 0. Left in place, it would
// make rectStaysRect() refuse a plain quarter turn.
SkScalar SnapToZero(SkScalar v) {
  return SkScalarNearlyZero(v) ? 0.0f : v;
}

SkMatrix ScaleAbout(SkScalar sx, SkScalar sy, SkScalar px, SkScalar py) {
  SkMatrix m;
  m.setScale(sx, sy, px, py);
  return m;
}

}  // namespace

const SkMatrix& SkMatrix::I() {
  static const SkMatrix identity;
  return identity;
}

SkMatrix SkMatrix::Translate(SkScalar dx, SkScalar dy) {
  SkMatrix m;
  m.setTranslate(dx, dy);
  return m;
}

SkMatrix SkMatrix::Scale(SkScalar sx, SkScalar sy) {
  SkMatrix m;
  m.setScale(sx, sy);
  return m;
}

SkMatrix SkMatrix::RotateDeg(SkScalar deg) {
  SkMatrix m;
  m.setRotate(deg);
  return m;
}

SkMatrix SkMatrix::RotateDeg(SkScalar deg, SkPoint pivot) {
  SkMatrix m;
  m.setRotate(deg, pivot.fX, pivot.fY);
  return m;
}

SkMatrix SkMatrix::MakeAll(SkScalar scaleX,
                           SkScalar skewX,
                           SkScalar transX,
                           SkScalar skewY,
                           SkScalar scaleY,
                           SkScalar transY,
                           SkScalar p0,
                           SkScalar p1,
                           SkScalar p2) {
  SkMatrix m;
  m.setAll(scaleX, skewX, transX, skewY, scaleY, transY, p0, p1, p2);
  return m;
}

SkMatrix SkMatrix::Concat(const SkMatrix& a, const SkMatrix& b) {
  SkMatrix m;
  m.setConcat(a, b);
  return m;
}

void SkMatrix::get9(SkScalar out[9]) const {
  for (int i = 0; i < 9; ++i)
    out[i] = m_[i];
}

void SkMatrix::set9(const SkScalar in[9]) {
  for (int i = 0; i < 9; ++i)
    m_[i] = in[i];
}

bool SkMatrix::isIdentity() const {
  return *this == I();
}

bool SkMatrix::isTranslate() const {
  return m_[kMScaleX] == 1 && m_[kMSkewX] == 0 && m_[kMSkewY] == 0 &&
         m_[kMScaleY] == 1 && !hasPerspective();
}

bool SkMatrix::isScaleTranslate() const {
  return m_[kMSkewX] == 0 && m_[kMSkewY] == 0 && !hasPerspective();
}

bool SkMatrix::hasPerspective() const {
  // Tests the whole bottom row, so 0, 0, 2 counts as perspective too, and mapPoints() then halves
  // the result.
  return m_[kMPersp0] != 0 || m_[kMPersp1] != 0 || m_[kMPersp2] != 1;
}

bool SkMatrix::rectStaysRect() const {
  if (hasPerspective())
    return false;
  bool axis = m_[kMSkewX] == 0 && m_[kMSkewY] == 0 && m_[kMScaleX] != 0 &&
              m_[kMScaleY] != 0;
  // A quarter turn lands here: its upper-left block is 0, -1, 1, 0, so x and y trade places.
  bool swapped = m_[kMScaleX] == 0 && m_[kMScaleY] == 0 && m_[kMSkewX] != 0 &&
                 m_[kMSkewY] != 0;
  return axis || swapped;
}

bool SkMatrix::isFinite() const {
  for (SkScalar v : m_) {
    if (!std::isfinite(v))
      return false;
  }
  return true;
}

SkMatrix& SkMatrix::reset() {
  *this = SkMatrix();
  return *this;
}

SkMatrix& SkMatrix::setAll(SkScalar scaleX,
                           SkScalar skewX,
                           SkScalar transX,
                           SkScalar skewY,
                           SkScalar scaleY,
                           SkScalar transY,
                           SkScalar p0,
                           SkScalar p1,
                           SkScalar p2) {
  m_[0] = scaleX;
  m_[1] = skewX;
  m_[2] = transX;
  m_[3] = skewY;
  m_[4] = scaleY;
  m_[5] = transY;
  m_[6] = p0;
  m_[7] = p1;
  m_[8] = p2;
  return *this;
}

SkMatrix& SkMatrix::setTranslate(SkScalar dx, SkScalar dy) {
  return setAll(1, 0, dx, 0, 1, dy, 0, 0, 1);
}

SkMatrix& SkMatrix::setScale(SkScalar sx, SkScalar sy) {
  return setAll(sx, 0, 0, 0, sy, 0, 0, 0, 1);
}

SkMatrix& SkMatrix::setScale(SkScalar sx,
                             SkScalar sy,
                             SkScalar px,
                             SkScalar py) {
  // The pivot must map to itself, so sx * px + transX = px. With sx 2 and px 10 the translation is
  // 10 - 20 = -10, and x = 10 goes to 20 - 10 = 10.
  return setAll(sx, 0, px - sx * px, 0, sy, py - sy * py, 0, 0, 1);
}

SkMatrix& SkMatrix::setRotate(SkScalar degrees) {
  SkScalar rad = SkDegreesToRadians(degrees);
  return setSinCos(SnapToZero(std::sin(rad)), SnapToZero(std::cos(rad)));
}

SkMatrix& SkMatrix::setRotate(SkScalar degrees, SkScalar px, SkScalar py) {
  SkScalar rad = SkDegreesToRadians(degrees);
  return setSinCos(SnapToZero(std::sin(rad)), SnapToZero(std::cos(rad)), px,
                   py);
}

SkMatrix& SkMatrix::setSinCos(SkScalar s, SkScalar c) {
  return setAll(c, -s, 0, s, c, 0, 0, 0, 1);
}

SkMatrix& SkMatrix::setSinCos(SkScalar s,
                              SkScalar c,
                              SkScalar px,
                              SkScalar py) {
  // The translation is the pivot minus its rotated position. For a quarter turn about (10, 0), s
  // is 1 and c is 0, giving (10, -10), so (10, 0) maps back to (10, 0).
  SkScalar oneMinusC = 1 - c;
  return setAll(c, -s, s * py + oneMinusC * px, s, c, -s * px + oneMinusC * py,
                0, 0, 1);
}

SkMatrix& SkMatrix::setConcat(const SkMatrix& a, const SkMatrix& b) {
  // Collects the product apart from m_, because preConcat() passes *this as a and postConcat()
  // passes it as b; writing in place would overwrite elements that later sums still read.
  SkScalar r[9];
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += double{a.m_[row * 3 + k]} * b.m_[k * 3 + col];
      r[row * 3 + col] = static_cast<SkScalar>(sum);
    }
  }
  set9(r);
  return *this;
}

SkMatrix& SkMatrix::preTranslate(SkScalar dx, SkScalar dy) {
  return preConcat(Translate(dx, dy));
}
SkMatrix& SkMatrix::preScale(SkScalar sx, SkScalar sy) {
  return preConcat(Scale(sx, sy));
}
SkMatrix& SkMatrix::preScale(SkScalar sx,
                             SkScalar sy,
                             SkScalar px,
                             SkScalar py) {
  return preConcat(ScaleAbout(sx, sy, px, py));
}
SkMatrix& SkMatrix::preRotate(SkScalar degrees) {
  return preConcat(RotateDeg(degrees));
}
SkMatrix& SkMatrix::preRotate(SkScalar degrees, SkScalar px, SkScalar py) {
  return preConcat(RotateDeg(degrees, {px, py}));
}
// The new transform acts on points before the existing one. On a matrix that scales by 2,
// preTranslate(10, 0) sends x to 2 * (x + 10) = 2x + 20.
SkMatrix& SkMatrix::preConcat(const SkMatrix& other) {
  return setConcat(*this, other);
}
SkMatrix& SkMatrix::postTranslate(SkScalar dx, SkScalar dy) {
  return postConcat(Translate(dx, dy));
}
SkMatrix& SkMatrix::postScale(SkScalar sx, SkScalar sy) {
  return postConcat(Scale(sx, sy));
}
SkMatrix& SkMatrix::postScale(SkScalar sx,
                              SkScalar sy,
                              SkScalar px,
                              SkScalar py) {
  return postConcat(ScaleAbout(sx, sy, px, py));
}
SkMatrix& SkMatrix::postRotate(SkScalar degrees) {
  return postConcat(RotateDeg(degrees));
}
SkMatrix& SkMatrix::postRotate(SkScalar degrees, SkScalar px, SkScalar py) {
  return postConcat(RotateDeg(degrees, {px, py}));
}
// The new transform acts after the existing one: on the same scale by 2, postTranslate(10, 0)
// sends x to 2x + 10.
SkMatrix& SkMatrix::postConcat(const SkMatrix& other) {
  return setConcat(other, *this);
}

// Divides the adjugate (transposed cofactors) by the determinant, working in double. The elements
// are copied to locals and the result is built in out, so inverse may point to this matrix.
bool SkMatrix::invert(SkMatrix* inverse) const {
  const double a = m_[0], b = m_[1], c = m_[2], d = m_[3], e = m_[4], f = m_[5],
               g = m_[6], h = m_[7], i = m_[8];
  double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  double det = a * A + b * B + c * C;
  // Near-singular matrices fail as well: scaling both axes by 1e-16 gives a determinant of 1e-32.
  if (det == 0 || !std::isfinite(det) || std::fabs(det) < 1e-30)
    return false;
  double inv = 1.0 / det;
  SkScalar r[9] = {
      static_cast<SkScalar>(A * inv),
      static_cast<SkScalar>(-(b * i - c * h) * inv),
      static_cast<SkScalar>((b * f - c * e) * inv),
      static_cast<SkScalar>(B * inv),
      static_cast<SkScalar>((a * i - c * g) * inv),
      static_cast<SkScalar>(-(a * f - c * d) * inv),
      static_cast<SkScalar>(C * inv),
      static_cast<SkScalar>(-(a * h - b * g) * inv),
      static_cast<SkScalar>((a * e - b * d) * inv),
  };
  SkMatrix out;
  out.set9(r);
  // The determinant can pass while an element leaves float range: scales of 1e-10 with a
  // translation of 1e30 need -1e40 in the inverse.
  if (!out.isFinite())
    return false;
  if (inverse)
    *inverse = out;
  return true;
}

void SkMatrix::mapPoints(SkPoint dst[], const SkPoint src[], int count) const {
  const bool persp = hasPerspective();
  for (int n = 0; n < count; ++n) {
    // Reads both coordinates before dst is written, so src and dst may be the same array.
    SkScalar x = src[n].fX, y = src[n].fY;
    SkScalar nx = m_[0] * x + m_[1] * y + m_[2];
    SkScalar ny = m_[3] * x + m_[4] * y + m_[5];
    if (persp) {
      SkScalar w = m_[6] * x + m_[7] * y + m_[8];
      // A point with w of 0 has no finite image, so it keeps the undivided values instead of
      // becoming infinity or NaN.
      if (w != 0) {
        nx /= w;
        ny /= w;
      }
    }
    dst[n] = {nx, ny};
  }
}

void SkMatrix::mapXY(SkScalar x, SkScalar y, SkPoint* result) const {
  SkPoint p{x, y};
  mapPoints(result, &p, 1);
}

SkPoint SkMatrix::mapXY(SkScalar x, SkScalar y) const {
  SkPoint p;
  mapXY(x, y, &p);
  return p;
}

void SkMatrix::mapVectors(SkVector dst[],
                          const SkVector src[],
                          int count) const {
  for (int n = 0; n < count; ++n) {
    SkScalar x = src[n].fX, y = src[n].fY;
    dst[n] = {m_[0] * x + m_[1] * y, m_[3] * x + m_[4] * y};
  }
}

bool SkMatrix::mapRect(SkRect* dst, const SkRect& src) const {
  SkPoint corners[4] = {{src.fLeft, src.fTop},
                        {src.fRight, src.fTop},
                        {src.fRight, src.fBottom},
                        {src.fLeft, src.fBottom}};
  // A rotation can put any corner at an extreme, so all four are mapped: a 10 by 10 square turned
  // 45 degrees gets bounds about 14.14 wide.
  mapPoints(corners, 4);
  dst->setBounds(corners, 4);
  return rectStaysRect();
}

// Compares as floats, so the -0 that setSinCos() stores for a zero sine still equals the
// identity's 0, while a matrix holding NaN is unequal even to itself.
bool operator==(const SkMatrix& a, const SkMatrix& b) {
  for (int i = 0; i < 9; ++i) {
    if (a.m_[i] != b.m_[i])
      return false;
  }
  return true;
}
