// Scalar, colour, point, size and rectangle value types of the drawing layer.
#ifndef PLATFORM_SKIA_SK_TYPES_H_
#define PLATFORM_SKIA_SK_TYPES_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using SkScalar = float;
using U8CPU = unsigned;

constexpr SkScalar SK_Scalar1 = 1.0f;
constexpr SkScalar SK_ScalarHalf = 0.5f;
// 1/4096, about 0.000244; the default tolerance of the two comparisons below.
constexpr SkScalar SK_ScalarNearlyZero = 1.0f / (1 << 12);
constexpr SkScalar SK_ScalarMax = 3.402823466e+38f;
constexpr SkScalar SK_ScalarPI = 3.14159265f;

inline bool SkScalarIsFinite(SkScalar x) {
  return std::isfinite(x);
}
inline bool SkScalarNearlyZero(SkScalar x,
                               SkScalar tolerance = SK_ScalarNearlyZero) {
  return std::fabs(x) <= tolerance;
}
// The tolerance is absolute, not relative. From 4096 upwards neighbouring floats lie further apart
// than the default, so there only equal values pass. Two infinities of the same sign do not pass,
// as their difference is NaN.
inline bool SkScalarNearlyEqual(SkScalar a,
                                SkScalar b,
                                SkScalar tolerance = SK_ScalarNearlyZero) {
  return std::fabs(a - b) <= tolerance;
}
inline SkScalar SkDegreesToRadians(SkScalar deg) {
  return deg * (SK_ScalarPI / 180);
}
// Float to int, saturating at the int range (NaN gives 0).
inline int32_t SkFloatSaturate2Int(float x) {
  // Only NaN differs from itself. It has to leave here, because converting NaN to an integer is
  // undefined.
  if (!(x == x))
    return 0;
  constexpr float kMax = 2147483520.0f;  // largest float below 2^31
  // Clamping has to happen before the cast, which is undefined outside the int range. INT32_MAX
  // itself is no usable limit, since as a float it rounds up to 2^31. Large inputs therefore give
  // 2147483520 or -2147483520, not the exact int limits.
  x = std::min(std::max(x, -kMax), kMax);
  return static_cast<int32_t>(x);
}
inline int32_t SkScalarFloorToInt(SkScalar x) {
  return SkFloatSaturate2Int(std::floor(x));
}
inline int32_t SkScalarCeilToInt(SkScalar x) {
  return SkFloatSaturate2Int(std::ceil(x));
}
// Halves round towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
inline int32_t SkScalarRoundToInt(SkScalar x) {
  return SkFloatSaturate2Int(std::floor(x + 0.5f));
}
// The cast drops the fraction, so this rounds towards zero: -1.7 gives -1, where the floor version
// gives -2.
inline int32_t SkScalarTruncToInt(SkScalar x) {
  return SkFloatSaturate2Int(x);
}

// Colours: 32-bit unpremultiplied ARGB, alpha in the top byte.
using SkColor = uint32_t;
using SkAlpha = uint8_t;
// Premultiplied pixel in the native 8888 order (B, G, R, A bytes in memory).
using SkPMColor = uint32_t;

constexpr SkAlpha SK_AlphaTRANSPARENT = 0x00;
constexpr SkAlpha SK_AlphaOPAQUE = 0xFF;

// Each channel keeps only its low 8 bits, so an out-of-range value wraps instead of saturating:
// 256 becomes 0. Callers must clamp beforehand.
constexpr SkColor SkColorSetARGB(U8CPU a, U8CPU r, U8CPU g, U8CPU b) {
  return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) |
         (b & 0xFF);
}
constexpr SkColor SkColorSetRGB(U8CPU r, U8CPU g, U8CPU b) {
  return SkColorSetARGB(0xFF, r, g, b);
}
constexpr U8CPU SkColorGetA(SkColor c) {
  return (c >> 24) & 0xFF;
}
constexpr U8CPU SkColorGetR(SkColor c) {
  return (c >> 16) & 0xFF;
}
constexpr U8CPU SkColorGetG(SkColor c) {
  return (c >> 8) & 0xFF;
}
constexpr U8CPU SkColorGetB(SkColor c) {
  return c & 0xFF;
}
// Replaces the alpha and leaves the colour channels as they are, which is right only for
// unpremultiplied colours.
constexpr SkColor SkColorSetA(SkColor c, U8CPU a) {
  return (c & 0x00FFFFFF) | ((a & 0xFF) << 24);
}

constexpr SkColor SK_ColorTRANSPARENT = 0x00000000;
constexpr SkColor SK_ColorBLACK = 0xFF000000;
constexpr SkColor SK_ColorDKGRAY = 0xFF444444;
constexpr SkColor SK_ColorGRAY = 0xFF888888;
constexpr SkColor SK_ColorLTGRAY = 0xFFCCCCCC;
constexpr SkColor SK_ColorWHITE = 0xFFFFFFFF;
constexpr SkColor SK_ColorRED = 0xFFFF0000;
constexpr SkColor SK_ColorGREEN = 0xFF00FF00;
constexpr SkColor SK_ColorBLUE = 0xFF0000FF;
constexpr SkColor SK_ColorYELLOW = 0xFFFFFF00;
constexpr SkColor SK_ColorCYAN = 0xFF00FFFF;
constexpr SkColor SK_ColorMAGENTA = 0xFFFF00FF;

// Premultiplies an unpremultiplied colour into the native pixel layout.
SkPMColor SkPreMultiplyColor(SkColor c);
// Unpremultiplies a native pixel.
SkColor SkUnPreMultiplyPixel(SkPMColor p);

struct SkIPoint {
  int32_t fX = 0;
  int32_t fY = 0;
  static constexpr SkIPoint Make(int32_t x, int32_t y) { return {x, y}; }
  int32_t x() const { return fX; }
  int32_t y() const { return fY; }
  bool operator==(const SkIPoint&) const = default;
};

// A pair of floats used both as a position and, through the SkVector alias, as a direction.
struct SkPoint {
  SkScalar fX = 0;
  SkScalar fY = 0;

  static constexpr SkPoint Make(SkScalar x, SkScalar y) { return {x, y}; }
  SkScalar x() const { return fX; }
  SkScalar y() const { return fY; }
  void set(SkScalar x, SkScalar y) {
    fX = x;
    fY = y;
  }
  void offset(SkScalar dx, SkScalar dy) {
    fX += dx;
    fY += dy;
  }
  bool isZero() const { return fX == 0 && fY == 0; }
  bool isFinite() const { return std::isfinite(fX) && std::isfinite(fY); }
  SkScalar length() const { return std::sqrt(fX * fX + fY * fY); }
  static SkScalar Length(SkScalar x, SkScalar y) {
    return std::sqrt(x * x + y * y);
  }
  static SkScalar Distance(const SkPoint& a, const SkPoint& b) {
    return Length(a.fX - b.fX, a.fY - b.fY);
  }
  static SkScalar DotProduct(const SkPoint& a, const SkPoint& b) {
    return a.fX * b.fX + a.fY * b.fY;
  }
  // The sign tells which way b turns from a: (1, 0) with (0, 1) gives 1, the swapped pair gives
  // -1, and parallel vectors give 0.
  static SkScalar CrossProduct(const SkPoint& a, const SkPoint& b) {
    return a.fX * b.fY - a.fY * b.fX;
  }
  bool equals(SkScalar x, SkScalar y) const { return fX == x && fY == y; }

  SkPoint operator-() const { return {-fX, -fY}; }
  SkPoint& operator+=(const SkPoint& o) {
    fX += o.fX;
    fY += o.fY;
    return *this;
  }
  SkPoint& operator-=(const SkPoint& o) {
    fX -= o.fX;
    fY -= o.fY;
    return *this;
  }
  SkPoint operator*(SkScalar s) const { return {fX * s, fY * s}; }
  SkPoint& operator*=(SkScalar s) {
    fX *= s;
    fY *= s;
    return *this;
  }
  friend SkPoint operator+(const SkPoint& a, const SkPoint& b) {
    return {a.fX + b.fX, a.fY + b.fY};
  }
  friend SkPoint operator-(const SkPoint& a, const SkPoint& b) {
    return {a.fX - b.fX, a.fY - b.fY};
  }
  // Exact comparison without tolerance; a point holding a NaN is not even equal to itself.
  friend bool operator==(const SkPoint& a, const SkPoint& b) {
    return a.fX == b.fX && a.fY == b.fY;
  }
  friend bool operator!=(const SkPoint& a, const SkPoint& b) {
    return !(a == b);
  }
};
using SkVector = SkPoint;

struct SkISize {
  int32_t fWidth = 0;
  int32_t fHeight = 0;

  static constexpr SkISize Make(int32_t w, int32_t h) { return {w, h}; }
  static constexpr SkISize MakeEmpty() { return {0, 0}; }
  void set(int32_t w, int32_t h) {
    fWidth = w;
    fHeight = h;
  }
  int32_t width() const { return fWidth; }
  int32_t height() const { return fHeight; }
  // One non-positive side is enough here, while isZero() needs both sides to be 0: a 0 by 5 size
  // is empty but not zero.
  bool isEmpty() const { return fWidth <= 0 || fHeight <= 0; }
  bool isZero() const { return fWidth == 0 && fHeight == 0; }
  // Widened before multiplying, as 65536 by 65536 is already 2^32 and would overflow 32 bits.
  int64_t area() const { return int64_t{fWidth} * fHeight; }
  bool operator==(const SkISize&) const = default;
};

struct SkSize {
  SkScalar fWidth = 0;
  SkScalar fHeight = 0;
  static constexpr SkSize Make(SkScalar w, SkScalar h) { return {w, h}; }
  SkScalar width() const { return fWidth; }
  SkScalar height() const { return fHeight; }
  // Written as a negated test so that a NaN side counts as empty.
  bool isEmpty() const { return !(fWidth > 0 && fHeight > 0); }
};

// The rules the integer and the scalar rectangle share; each counts as
// empty what its isEmpty() says.
namespace sk_rect_internal {

// Half-open: left and top edges are inside, right and bottom are not.
template <typename Rect, typename T>
bool Contains(const Rect& r, T x, T y) {
  return x >= r.fLeft && x < r.fRight && y >= r.fTop && y < r.fBottom;
}
template <typename Rect>
bool Contains(const Rect& outer, const Rect& inner) {
  // An empty rectangle neither contains nor is contained. Edges may coincide, so a non-empty
  // rectangle contains itself.
  return !inner.isEmpty() && !outer.isEmpty() && outer.fLeft <= inner.fLeft &&
         outer.fTop <= inner.fTop && outer.fRight >= inner.fRight &&
         outer.fBottom >= inner.fBottom;
}
// Intersects `a` in place; false (and `a` unchanged) when they do not
// overlap.
template <typename Rect>
bool Intersect(Rect& a, const Rect& b) {
  // Takes the inner one of each pair of edges: (0, 0, 10, 10) with (5, 5, 20, 20) gives (5, 5, 10,
  // 10). Building it in a separate value keeps `a` intact until the result is known to be usable.
  Rect out{std::max(a.fLeft, b.fLeft), std::max(a.fTop, b.fTop),
           std::min(a.fRight, b.fRight), std::min(a.fBottom, b.fBottom)};
  // Rectangles that merely touch do not overlap: right edge 10 against left edge 10 leaves zero
  // width.
  if (out.isEmpty())
    return false;
  a = out;
  return true;
}

}  // namespace sk_rect_internal

// Integer rectangle stored as four edges, not as origin and size. Edge sums and differences go
// through 64 bits and are clamped back, so they saturate instead of overflowing. Nothing sorts the
// edges; an inverted rectangle keeps them as given and counts as empty.
struct SkIRect {
  int32_t fLeft = 0;
  int32_t fTop = 0;
  int32_t fRight = 0;
  int32_t fBottom = 0;

  static constexpr SkIRect MakeEmpty() { return {0, 0, 0, 0}; }
  static constexpr SkIRect MakeLTRB(int32_t l,
                                    int32_t t,
                                    int32_t r,
                                    int32_t b) {
    return {l, t, r, b};
  }
  // The far edges saturate, which can shorten the rectangle: x = INT32_MAX - 5 with w = 10 ends at
  // INT32_MAX and is 5 wide.
  static SkIRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {x, y, Add32(x, w), Add32(y, h)};
  }
  static SkIRect MakeWH(int32_t w, int32_t h) { return {0, 0, w, h}; }
  static SkIRect MakeSize(const SkISize& s) {
    return {0, 0, s.fWidth, s.fHeight};
  }

  int32_t left() const { return fLeft; }
  int32_t top() const { return fTop; }
  int32_t right() const { return fRight; }
  int32_t bottom() const { return fBottom; }
  int32_t x() const { return fLeft; }
  int32_t y() const { return fTop; }
  // Negative for inverted edges and clamped to the int range; width64() gives the exact
  // difference.
  int32_t width() const { return Clamp64(int64_t{fRight} - fLeft); }
  int32_t height() const { return Clamp64(int64_t{fBottom} - fTop); }
  int64_t width64() const { return int64_t{fRight} - fLeft; }
  int64_t height64() const { return int64_t{fBottom} - fTop; }
  SkISize size() const { return {width(), height()}; }
  // A rectangle whose extent does not fit an int also counts as empty: edges -2000000000 and
  // 2000000000 are 4000000000 apart. This guarantees that width() and height() are exact and
  // positive whenever isEmpty() is false.
  bool isEmpty() const {
    return !(fLeft < fRight && fTop < fBottom) || width64() > INT32_MAX ||
           height64() > INT32_MAX;
  }
  void setLTRB(int32_t l, int32_t t, int32_t r, int32_t b) {
    *this = {l, t, r, b};
  }
  void setEmpty() { *this = {}; }
  // Each edge saturates on its own, so a rectangle pushed against the int limit shrinks rather
  // than keeping its size.
  void offset(int32_t dx, int32_t dy) {
    fLeft = Add32(fLeft, dx);
    fTop = Add32(fTop, dy);
    fRight = Add32(fRight, dx);
    fBottom = Add32(fBottom, dy);
  }
  bool contains(int32_t x, int32_t y) const {
    return sk_rect_internal::Contains(*this, x, y);
  }
  bool contains(const SkIRect& r) const {
    return sk_rect_internal::Contains(*this, r);
  }
  // Intersects in place; false (and unchanged) when they do not overlap.
  bool intersect(const SkIRect& r) {
    return sk_rect_internal::Intersect(*this, r);
  }
  static bool Intersects(const SkIRect& a, const SkIRect& b) {
    // Works on a copy, since intersect() overwrites its object when there is an overlap.
    SkIRect t = a;
    return t.intersect(b);
  }
  bool operator==(const SkIRect&) const = default;

 private:
  static int32_t Clamp64(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
  static int32_t Add32(int32_t a, int32_t b) { return Clamp64(int64_t{a} + b); }
};

// Float counterpart of SkIRect, also stored as edges and not sorted on construction. Its
// arithmetic is plain float arithmetic without clamping, so infinities and NaN can enter;
// isFinite() detects them. The containment and intersection rules are shared with SkIRect, each
// using its own isEmpty().
struct SkRect {
  SkScalar fLeft = 0;
  SkScalar fTop = 0;
  SkScalar fRight = 0;
  SkScalar fBottom = 0;

  static constexpr SkRect MakeEmpty() { return {0, 0, 0, 0}; }
  static constexpr SkRect MakeLTRB(SkScalar l,
                                   SkScalar t,
                                   SkScalar r,
                                   SkScalar b) {
    return {l, t, r, b};
  }
  static constexpr SkRect MakeXYWH(SkScalar x,
                                   SkScalar y,
                                   SkScalar w,
                                   SkScalar h) {
    return {x, y, x + w, y + h};
  }
  static constexpr SkRect MakeWH(SkScalar w, SkScalar h) {
    return {0, 0, w, h};
  }
  static SkRect MakeIWH(int w, int h) {
    return {0, 0, static_cast<SkScalar>(w), static_cast<SkScalar>(h)};
  }
  static SkRect MakeSize(const SkSize& s) {
    return {0, 0, s.fWidth, s.fHeight};
  }
  static SkRect Make(const SkISize& s) { return MakeIWH(s.fWidth, s.fHeight); }
  // Floats hold integers exactly only up to 2^24, so larger edges may be rounded: 16777217 becomes
  // 16777216.
  static SkRect Make(const SkIRect& r) {
    return {static_cast<SkScalar>(r.fLeft), static_cast<SkScalar>(r.fTop),
            static_cast<SkScalar>(r.fRight), static_cast<SkScalar>(r.fBottom)};
  }

  SkScalar left() const { return fLeft; }
  SkScalar top() const { return fTop; }
  SkScalar right() const { return fRight; }
  SkScalar bottom() const { return fBottom; }
  SkScalar x() const { return fLeft; }
  SkScalar y() const { return fTop; }
  SkScalar width() const { return fRight - fLeft; }
  SkScalar height() const { return fBottom - fTop; }
  // Each edge is halved before the addition, because the sum of two very large edges could
  // overflow to infinity.
  SkScalar centerX() const { return fLeft * 0.5f + fRight * 0.5f; }
  SkScalar centerY() const { return fTop * 0.5f + fBottom * 0.5f; }
  SkPoint center() const { return {centerX(), centerY()}; }
  // Empty unless left < right and top < bottom (NaN counts as empty).
  bool isEmpty() const { return !(fLeft < fRight && fTop < fBottom); }
  // Accepts zero width or height, unlike the emptiness test: (0, 0, 0, 0) is sorted and also
  // empty.
  bool isSorted() const { return fLeft <= fRight && fTop <= fBottom; }
  bool isFinite() const {
    return std::isfinite(fLeft) && std::isfinite(fTop) &&
           std::isfinite(fRight) && std::isfinite(fBottom);
  }

  void setEmpty() { *this = {}; }
  void setLTRB(SkScalar l, SkScalar t, SkScalar r, SkScalar b) {
    *this = {l, t, r, b};
  }
  void setXYWH(SkScalar x, SkScalar y, SkScalar w, SkScalar h) {
    *this = MakeXYWH(x, y, w, h);
  }
  void setWH(SkScalar w, SkScalar h) { *this = {0, 0, w, h}; }
  void set(const SkIRect& r) { *this = Make(r); }
  // Accepts two opposite corners in either order; the result is sorted, but is empty when the
  // points share an x or a y.
  void set(const SkPoint& a, const SkPoint& b) {
    *this = {std::min(a.fX, b.fX), std::min(a.fY, b.fY), std::max(a.fX, b.fX),
             std::max(a.fY, b.fY)};
  }
  // Bounds of the points; empty (0, 0, 0, 0) and false when any is not
  // finite or count is 0.
  bool setBoundsCheck(const SkPoint pts[], int count);
  // Drops the success flag, so non-finite input shows up only as an empty rectangle.
  void setBounds(const SkPoint pts[], int count) { setBoundsCheck(pts, count); }

  void offset(SkScalar dx, SkScalar dy) {
    fLeft += dx;
    fTop += dy;
    fRight += dx;
    fBottom += dy;
  }
  void offset(const SkPoint& d) { offset(d.fX, d.fY); }
  SkRect makeOffset(SkScalar dx, SkScalar dy) const {
    return {fLeft + dx, fTop + dy, fRight + dx, fBottom + dy};
  }
  void outset(SkScalar dx, SkScalar dy) {
    fLeft -= dx;
    fTop -= dy;
    fRight += dx;
    fBottom += dy;
  }
  // Nothing stops the edges from crossing: (0, 0, 10, 10) inset by 6 becomes (6, 6, 4, 4), which
  // is empty and unsorted.
  void inset(SkScalar dx, SkScalar dy) { outset(-dx, -dy); }
  SkRect makeOutset(SkScalar dx, SkScalar dy) const {
    SkRect r = *this;
    r.outset(dx, dy);
    return r;
  }
  // Swaps crossed edges on each axis separately, turning (6, 6, 4, 4) into (4, 4, 6, 6).
  void sort() {
    if (fLeft > fRight)
      std::swap(fLeft, fRight);
    if (fTop > fBottom)
      std::swap(fTop, fBottom);
  }
  SkRect makeSorted() const {
    SkRect r = *this;
    r.sort();
    return r;
  }
  bool contains(SkScalar x, SkScalar y) const {
    return sk_rect_internal::Contains(*this, x, y);
  }
  bool contains(const SkRect& r) const {
    return sk_rect_internal::Contains(*this, r);
  }
  // Without an overlap this returns false and keeps the old edges, so a caller that ignores the
  // result goes on with the full rectangle, not an empty one.
  bool intersect(const SkRect& r) {
    return sk_rect_internal::Intersect(*this, r);
  }
  bool intersects(const SkRect& r) const {
    SkRect t = *this;
    return t.intersect(r);
  }
  static bool Intersects(const SkRect& a, const SkRect& b) {
    return a.intersects(b);
  }
  // Union; an empty argument changes nothing, an empty this takes r.
  void join(const SkRect& r) {
    if (r.isEmpty())
      return;
    // Without this case the edges of an empty rectangle would enter the union: joining (5, 5, 10,
    // 10) to a default one would give (0, 0, 10, 10).
    if (isEmpty()) {
      *this = r;
      return;
    }
    fLeft = std::min(fLeft, r.fLeft);
    fTop = std::min(fTop, r.fTop);
    fRight = std::max(fRight, r.fRight);
    fBottom = std::max(fBottom, r.fBottom);
  }
  // Rounds each edge separately, so a thin rectangle can vanish: edges 0.6 and 1.2 both become 1.
  void round(SkIRect* dst) const {
    *dst = {SkScalarRoundToInt(fLeft), SkScalarRoundToInt(fTop),
            SkScalarRoundToInt(fRight), SkScalarRoundToInt(fBottom)};
  }
  // Moves the edges outwards to whole numbers so that the result covers the original: (0.2, 0.2,
  // 1.1, 1.1) becomes (0, 0, 2, 2).
  void roundOut(SkIRect* dst) const {
    *dst = {SkScalarFloorToInt(fLeft), SkScalarFloorToInt(fTop),
            SkScalarCeilToInt(fRight), SkScalarCeilToInt(fBottom)};
  }
  SkIRect round() const {
    SkIRect r;
    round(&r);
    return r;
  }
  SkIRect roundOut() const {
    SkIRect r;
    roundOut(&r);
    return r;
  }
  friend bool operator==(const SkRect& a, const SkRect& b) {
    return a.fLeft == b.fLeft && a.fTop == b.fTop && a.fRight == b.fRight &&
           a.fBottom == b.fBottom;
  }
  friend bool operator!=(const SkRect& a, const SkRect& b) { return !(a == b); }
};

#endif  // PLATFORM_SKIA_SK_TYPES_H_
