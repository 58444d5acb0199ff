// Integer and float geometry values.
#ifndef LORVAN_PLATFORM_PPAPI_CPP_RECT_H_
#define LORVAN_PLATFORM_PPAPI_CPP_RECT_H_

#include <algorithm>

#include "ppapi/c/pp_abi.h"

namespace pp {

class Point {
 public:
  Point() : p_{0, 0} {}
  Point(int32_t x, int32_t y) : p_{x, y} {}
  Point(const PP_Point& p) : p_(p) {}  // NOLINT: implicit by design
  int32_t x() const { return p_.x; }
  int32_t y() const { return p_.y; }
  void set_x(int32_t x) { p_.x = x; }
  void set_y(int32_t y) { p_.y = y; }
  const PP_Point& pp_point() const { return p_; }
  operator PP_Point() const { return p_; }  // NOLINT
  bool operator==(const Point& o) const { return x() == o.x() && y() == o.y(); }

 private:
  PP_Point p_;
};

class FloatPoint {
 public:
  FloatPoint() : p_{0, 0} {}
  FloatPoint(float x, float y) : p_{x, y} {}
  FloatPoint(const PP_FloatPoint& p) : p_(p) {}  // NOLINT
  float x() const { return p_.x; }
  float y() const { return p_.y; }
  const PP_FloatPoint& pp_float_point() const { return p_; }

 private:
  PP_FloatPoint p_;
};

// Width and height are never negative: constructors and setters raise a negative value to 0, so
// Size(-5, 7) is 0 x 7 and IsEmpty() need only compare with 0.
class Size {
 public:
  Size() : s_{0, 0} {}
  Size(int32_t w, int32_t h) : s_{std::max(w, 0), std::max(h, 0)} {}
  // Delegates so that a size from the C struct is clamped too, rather than copied raw.
  Size(const PP_Size& s) : Size(s.width, s.height) {}  // NOLINT
  int32_t width() const { return s_.width; }
  int32_t height() const { return s_.height; }
  void set_width(int32_t w) { s_.width = std::max(w, 0); }
  void set_height(int32_t h) { s_.height = std::max(h, 0); }
  bool IsEmpty() const { return s_.width == 0 || s_.height == 0; }
  const PP_Size& pp_size() const { return s_; }
  operator PP_Size() const { return s_; }  // NOLINT
  bool operator==(const Size& o) const {
    return width() == o.width() && height() == o.height();
  }

 private:
  PP_Size s_;
};

// (x, y, width, height); negative sizes are taken as 0.
class Rect {
 public:
  Rect() : r_{{0, 0}, {0, 0}} {}
  Rect(int32_t w, int32_t h) : Rect(0, 0, w, h) {}
  Rect(int32_t x, int32_t y, int32_t w, int32_t h)
      : r_{{x, y}, {std::max(w, 0), std::max(h, 0)}} {}
  Rect(const Point& origin, const Size& size)
      : Rect(origin.x(), origin.y(), size.width(), size.height()) {}
  // Goes through the four-value constructor, so a negative size in the C struct becomes 0.
  Rect(const PP_Rect& r)  // NOLINT
      : Rect(r.point.x, r.point.y, r.size.width, r.size.height) {}

  int32_t x() const { return r_.point.x; }
  int32_t y() const { return r_.point.y; }
  int32_t width() const { return r_.size.width; }
  int32_t height() const { return r_.size.height; }
  // One past the last column: Rect(10, 20, 30, 40) has right() 40 and bottom() 60. x + width must
  // fit in int32_t.
  int32_t right() const { return x() + width(); }
  int32_t bottom() const { return y() + height(); }
  Point point() const { return Point(x(), y()); }
  Size size() const { return Size(width(), height()); }
  void set_x(int32_t x) { r_.point.x = x; }
  void set_y(int32_t y) { r_.point.y = y; }
  void set_width(int32_t w) { r_.size.width = std::max(w, 0); }
  void set_height(int32_t h) { r_.size.height = std::max(h, 0); }
  void SetRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    *this = Rect(x, y, w, h);
  }
  bool IsEmpty() const { return width() == 0 || height() == 0; }
  // Half-open on both axes: with x 10 and width 30, px 10 to 39 are inside and 40 is not. An empty
  // rect contains no point.
  bool Contains(int32_t px, int32_t py) const {
    return px >= x() && px < right() && py >= y() && py < bottom();
  }
  // The overlap runs from the larger of the left and top edges to the smaller of the right and
  // bottom ones. Rect(0, 0, 10, 10) and Rect(5, 5, 10, 10) give l = t = 5 and r = b = 10, so
  // Rect(5, 5, 5, 5).
  Rect Intersect(const Rect& o) const {
    int32_t l = std::max(x(), o.x()), t = std::max(y(), o.y());
    int32_t r = std::min(right(), o.right()),
            b = std::min(bottom(), o.bottom());
    // Rects that only touch count as apart; the result is then the zero rect at the origin, not an
    // empty rect at the shared edge.
    if (l >= r || t >= b)
      return Rect();
    return Rect(l, t, r - l, b - t);
  }
  const PP_Rect& pp_rect() const { return r_; }
  operator PP_Rect() const { return r_; }  // NOLINT
  // Compares position as well, so two empty rects at different places are not equal.
  bool operator==(const Rect& o) const {
    return x() == o.x() && y() == o.y() && width() == o.width() &&
           height() == o.height();
  }

 private:
  PP_Rect r_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_RECT_H_
