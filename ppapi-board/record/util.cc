/*
 * Collects stateless helpers for a drawing board: fitting rectangles, splitting text, building
 * arrow heads, testing whether a point or an area hits a shape, and spreading work over threads.
 * The point tests for arrows and triangle outlines limit the point to a range first and then
 * measure, because DistanceToLine() knows no end points. The area tests build on each other: a
 * triangle is three calls of IsLineInRect(), which asks SkPtInRect() about the end points and
 * IsLineIntersect() about the four sides.
 */
#include "ppapi-board/record/util.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace {

// Distance from p to the line through a and b; a line of two equal points
// is never near (infinity).
float DistanceToLine(SkPoint a, SkPoint b, SkPoint p) {
  float len = SkPoint::Distance(a, b);
  if (len == 0)
    return std::numeric_limits<float>::infinity();
  // The line has no ends here: for a = (0,0) and b = (10,0) the point (100,3) gives |-30| / 10 =
  // 3.
  return std::fabs((b.fY - a.fY) * p.fX + (a.fX - b.fX) * p.fY + b.fX * a.fY -
                   a.fX * b.fY) /
         len;
}

// Both rectangles overlap with positive extent on both axes.
bool Overlaps(const SkRect& a, const SkRect& b) {
  return std::min(a.fRight, b.fRight) > std::max(a.fLeft, b.fLeft) &&
         std::min(a.fBottom, b.fBottom) > std::max(a.fTop, b.fTop);
}

int32_t ClampToInt(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

}  // namespace

pp::Rect LetterBoxRect(const pp::Rect& s, const pp::Rect& t) {
  if (s.width() == 0 || s.height() == 0)
    return pp::Rect(t.x(), t.y(), 0, 0);
  // Full height is tried first, and full width when that is too wide. A 400x300 source in an
  // 800x800 target gives w = 1066, so w becomes 800, h 600, and y moves down 100. The products are
  // 64-bit because two 32-bit sides can overflow.
  int64_t w = int64_t{t.height()} * s.width() / s.height();
  int64_t h = t.height();
  if (t.width() < w) {
    w = t.width();
    h = int64_t{t.width()} * s.height() / s.width();
  }
  int64_t x = t.x() + (int64_t{t.width()} - w) / 2;
  int64_t y = t.y() + (int64_t{t.height()} - h) / 2;
  return pp::Rect(ClampToInt(x), ClampToInt(y),
                  ClampToInt(std::max<int64_t>(w, 0)),
                  ClampToInt(std::max<int64_t>(h, 0)));
}

std::vector<std::string> StrSplit(const std::string& text,
                                  const std::string& delimiter) {
  std::vector<std::string> out;
  if (delimiter.empty()) {
    out.push_back(text);
    return out;
  }
  // The added delimiter lets the loop find the last piece too: "a,,b" split at "," gives "a", ""
  // and "b", and an empty text gives one empty piece.
  std::string s = text + delimiter;
  size_t pos = 0;
  for (size_t hit = s.find(delimiter); hit != std::string::npos;
       hit = s.find(delimiter, pos)) {
    out.push_back(s.substr(pos, hit - pos));
    pos = hit + delimiter.size();
  }
  return out;
}

void KillEUSpace(std::string& text) {
  static const std::string kEnSpace = "\xE2\x80\x82";
  if (text.size() < 3)
    return;
  for (size_t pos = text.find(kEnSpace); pos != std::string::npos;
       pos = text.find(kEnSpace, pos + 1))
    text.replace(pos, kEnSpace.size(), 1, ' ');
}

SkPath GetArrowTrianglePath(const ARROWSTRUCT& head, SkPoint a, SkPoint b) {
  SkPath path;
  SkPoint d = b - a;
  float len = d.length();
  if (len == 0)
    return path;
  float s = head.size;
  float t = std::tan(head.angle);
  // m lies size / tan(angle) back from the tip and o reaches half of size to the side. For a =
  // (0,0), b = (100,0), size 10 and a tangent of 1: m = (90,0), o = (0,5), corners (90,5) and
  // (90,-5).
  SkPoint m = b - d * (s / (t * len));
  SkPoint o = SkPoint::Make(-d.fY, d.fX) * (s / (2 * len));
  SkPoint p1 = m + o;
  SkPoint p2 = m - o;
  if (head.closed) {
    path.moveTo(b);
    path.lineTo(p1);
    path.lineTo(p2);
    path.lineTo(b);
    path.close();
  } else {
    path.moveTo(p1);
    path.lineTo(b);
    path.lineTo(p2);
  }
  return path;
}

void DrawCircleCenter(SkCanvas* canvas,
                      const SkRect& box,
                      const SkPaint& shapePaint,
                      int style) {
  if (!canvas)
    return;
  SkPaint paint;
  paint.setStrokeWidth(2);
  bool white = shapePaint.getStyle() == SkPaint::kStrokeAndFill_Style &&
               shapePaint.getColor() == SK_ColorBLACK;
  paint.setColor(white ? SK_ColorWHITE : SK_ColorBLACK);
  SkPoint c = SkPoint::Make(box.fLeft * 0.5f + box.fRight * 0.5f,
                            box.fTop * 0.5f + box.fBottom * 0.5f);
  if (style == CENTER_CROSS) {
    canvas->drawLine(c.fX, c.fY - 5, c.fX, c.fY + 5, paint);
    canvas->drawLine(c.fX - 5, c.fY, c.fX + 5, c.fY, paint);
  } else if (style == CENTER_DOT) {
    paint.setStyle(SkPaint::kStrokeAndFill_Style);
    canvas->drawCircle(c, shapePaint.getStrokeWidth() * 0.5f, paint);
  }
}

// Left and top edges are in, right and bottom out, whichever way round the sides are given; a
// rectangle without area contains nothing.
bool SkPtInRect(const SkRect& r, SkPoint p) {
  float l = std::min(r.fLeft, r.fRight), rr = std::max(r.fLeft, r.fRight);
  float t = std::min(r.fTop, r.fBottom), b = std::max(r.fTop, r.fBottom);
  return l <= p.fX && p.fX < rr && t <= p.fY && p.fY < b;
}

bool SkPtInRectBorder(const SkRect& r, SkPoint p) {
  float l = std::min(r.fLeft, r.fRight), rr = std::max(r.fLeft, r.fRight);
  float t = std::min(r.fTop, r.fBottom), b = std::max(r.fTop, r.fBottom);
  // Written as a negated test so that a NaN coordinate is rejected. What passes lies in the box
  // grown by 10, and the return keeps the band within 10 of a side; a box up to 20 wide or high is
  // hit throughout.
  if (!(p.fX >= l - 10 && p.fX <= rr + 10 && p.fY >= t - 10 && p.fY <= b + 10))
    return false;
  return p.fX <= l + 10 || p.fY <= t + 10 || p.fX >= rr - 10 || p.fY >= b - 10;
}

bool SkPtInOval(SkPoint p, const SkRect& r) {
  float cx = r.fLeft * 0.5f + r.fRight * 0.5f;
  float cy = r.fTop * 0.5f + r.fBottom * 0.5f;
  float ha = (r.fRight - r.fLeft) * 0.5f;
  float hb = (r.fBottom - r.fTop) * 0.5f;
  float dx = p.fX - cx, dy = p.fY - cy;
  // Swapped sides do no harm, as the half axes are squared. With a zero width or height the
  // quotient is infinite or NaN and the answer is false.
  return dx * dx / (ha * ha) + dy * dy / (hb * hb) <= 1;
}

bool SkPtInOvalBorder(const SkRect& r, SkPoint p) {
  float w = r.fRight - r.fLeft, h = r.fBottom - r.fTop;
  float cx = r.fLeft * 0.5f + r.fRight * 0.5f;
  float cy = r.fTop * 0.5f + r.fBottom * 0.5f;
  if (std::min(w, h) < 20 && SkPtInOval(p, r))
    return true;
  // Beyond the box the roots below would be taken of negative numbers.
  if (!SkPtInRect(r, p))
    return false;
  float dy = p.fY - cy, dx = p.fX - cx;
  // ex is the outline's half width at p's height, ey its half height at p's x. In a 100x100 oval
  // from (0,0), the point (15,50) is 15 from the left side and hits; the centre is 50 away and
  // does not.
  float ex = (w / 2) * std::sqrt(1 - 4 * dy * dy / (h * h));
  float ey = (h / 2) * std::sqrt(1 - 4 * dx * dx / (w * w));
  float m = std::min(
      std::min(std::fabs(p.fX - (cx + ex)), std::fabs(p.fX - (cx - ex))),
      std::min(std::fabs(p.fY - (cy + ey)), std::fabs(p.fY - (cy - ey))));
  return m <= 20;
}

bool SkPtInTriangle2(SkPoint p, SkPoint a, SkPoint b, SkPoint c) {
  float d =
      (b.fY - c.fY) * a.fX + (c.fX - b.fX) * a.fY + b.fX * c.fY - b.fY * c.fX;
  if (d == 0)
    return false;
  // s and t are the weights of b and c; dividing by the signed d makes them the same for either
  // winding. Points on an edge count as inside.
  float s = ((c.fY - a.fY) * p.fX + (a.fX - c.fX) * p.fY + c.fX * a.fY -
             c.fY * a.fX) /
            d;
  float t = ((a.fY - b.fY) * p.fX + (b.fX - a.fX) * p.fY + b.fY * a.fX -
             b.fX * a.fY) /
            d;
  return s >= 0 && s <= 1 && t >= 0 && t <= 1 && s + t <= 1;
}

bool SkPtInTriangleBorder(SkPoint a,
                          SkPoint b,
                          SkPoint c,
                          const SkRect& bounds,
                          SkPoint p) {
  // Needed because the distances below are to endless lines, which run on past the corners.
  if (!SkPtInRect(bounds, p))
    return false;
  return DistanceToLine(a, b, p) <= 5 || DistanceToLine(a, c, p) <= 5 ||
         DistanceToLine(b, c, p) <= 5;
}

bool SkPtInArrowPath(SkPoint a, SkPoint b, SkPoint p) {
  float minX = std::min(a.fX, b.fX), maxX = std::max(a.fX, b.fX);
  float minY = std::min(a.fY, b.fY), maxY = std::max(a.fY, b.fY);
  if (std::fabs(a.fY - b.fY) < 1 && (p.fX < minX || p.fX > maxX))
    return false;
  if (std::fabs(a.fX - b.fX) < 1 && (p.fY < minY || p.fY > maxY))
    return false;
  // Skipped for an exactly level or upright line, whose box has no area and would reject points
  // beside it: from (0,0) to (100,0), the point (50,4) gets through and is 4 away.
  if (maxX > minX && maxY > minY &&
      !(minX <= p.fX && p.fX < maxX && minY <= p.fY && p.fY < maxY))
    return false;
  return DistanceToLine(a, b, p) < 5;
}

bool SkPtInBrushPath(const std::vector<SkPoint>& points, SkPoint p) {
  for (const SkPoint& q : points) {
    if (SkPoint::Distance(q, p) < 10)
      return true;
  }
  return false;
}

float GetLengthOfText(const std::string& text, const SkFont& font) {
  SkRect bounds;
  font.measureText(text.data(), text.size(), SkTextEncoding::kUTF8, &bounds);
  return bounds.width();
}

bool SkPtInTextVector(SkPoint p,
                      const SkRect& bounds,
                      const std::vector<std::string>& lines,
                      const SkFont& font) {
  float s = font.getSize();
  for (size_t i = 0; i < lines.size(); ++i) {
    float top = bounds.fTop + i * s;
    SkRect box = SkRect::MakeLTRB(
                     bounds.fLeft, top,
                     bounds.fLeft + GetLengthOfText(lines[i], font), top + s)
                     .makeSorted();
    if (box.contains(p.fX, p.fY))
      return true;
  }
  return false;
}

bool IsLineIntersect(SkPoint p1, SkPoint p2, SkPoint p3, SkPoint p4) {
  // Segments on one line give zero products below, so this box check is what keeps (0,0)-(1,0) and
  // (2,0)-(3,0) apart.
  if (std::max(p1.fX, p2.fX) < std::min(p3.fX, p4.fX) ||
      std::max(p3.fX, p4.fX) < std::min(p1.fX, p2.fX) ||
      std::max(p1.fY, p2.fY) < std::min(p3.fY, p4.fY) ||
      std::max(p3.fY, p4.fY) < std::min(p1.fY, p2.fY))
    return false;
  // c3 and c4 are written with opposite orientations on purpose: their
  // product is >= 0 when p3 and p4 lie on different sides (or touch).
  SkPoint d = p2 - p1;
  float c3 = (p3.fX - p1.fX) * d.fY - d.fX * (p3.fY - p1.fY);
  float c4 = (p4.fY - p1.fY) * d.fX - d.fY * (p4.fX - p1.fX);
  if (static_cast<double>(c3) * c4 < 0)
    return false;
  SkPoint e = p4 - p3;
  float c1 = (p1.fX - p3.fX) * e.fY - e.fX * (p1.fY - p3.fY);
  float c2 = (p2.fY - p3.fY) * e.fX - e.fY * (p2.fX - p3.fX);
  return static_cast<double>(c1) * c2 >= 0;
}

bool IsLineInRect(SkRect rect, SkPoint p1, SkPoint p2) {
  if (SkPtInRect(rect, p1) || SkPtInRect(rect, p2))
    return true;
  rect.sort();
  SkPoint tl = SkPoint::Make(rect.fLeft, rect.fTop);
  SkPoint tr = SkPoint::Make(rect.fRight, rect.fTop);
  SkPoint bl = SkPoint::Make(rect.fLeft, rect.fBottom);
  SkPoint br = SkPoint::Make(rect.fRight, rect.fBottom);
  return IsLineIntersect(p1, p2, tl, tr) || IsLineIntersect(p1, p2, tl, bl) ||
         IsLineIntersect(p1, p2, tr, br) || IsLineIntersect(p1, p2, bl, br);
}

bool IsTriangleInRect(const SkRect& area,
                      const SkRect& /*bounds*/,
                      SkPoint a,
                      SkPoint b,
                      SkPoint c) {
  // Asks about the sides alone: an area wholly inside the triangle touches none and gives false.
  return IsLineInRect(area, a, b) || IsLineInRect(area, a, c) ||
         IsLineInRect(area, c, b);
}

bool IsRectBorderInRect(const SkRect& area, const SkRect& box) {
  if (!Overlaps(area, box))
    return false;
  return !(box.fLeft < area.fLeft && box.fTop < area.fTop &&
           area.fRight < box.fRight && area.fBottom < box.fBottom);
}

bool IsOvalBorderInRect(const SkRect& area, const SkRect& box) {
  if (!Overlaps(area, box))
    return false;
  int inside = SkPtInOval({area.fLeft, area.fTop}, box) +
               SkPtInOval({area.fLeft, area.fBottom}, box) +
               SkPtInOval({area.fRight, area.fTop}, box) +
               SkPtInOval({area.fRight, area.fBottom}, box);
  // Four corners inside put the whole area inside, as an oval is convex; one to three mean the
  // outline passes through.
  if (inside == 4)
    return false;
  if (inside > 0)
    return true;
  float cx = box.fLeft * 0.5f + box.fRight * 0.5f;
  float cy = box.fTop * 0.5f + box.fBottom * 0.5f;
  // With no corner inside, the oval can still bulge over a side: the area (40,-10) to (60,0.5) and
  // the box (0,0) to (100,100) meet at the axis end (50,0).
  return IsLineInRect(area, {cx, box.fTop}, {cx, box.fBottom}) ||
         IsLineInRect(area, {box.fLeft, cy}, {box.fRight, cy});
}

std::vector<SkPoint> GetPoints(const SkPath& path) {
  return path.pointData();
}

bool IsTouchBrush(const std::vector<float>& widths) {
  size_t n = std::min<size_t>(widths.size(), 10);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (std::fabs(widths[i] - widths[i + 1]) > 1.0f / 4096)
      return true;
  }
  return false;
}

SkPoint GetProjectiveInLine(SkPoint a, SkPoint b, SkPoint p) {
  if (std::fabs(static_cast<double>(b.fX) - a.fX) < 0.000001)
    return {a.fX, p.fY};
  if (std::fabs(static_cast<double>(b.fY) - a.fY) < 0.000001)
    return {p.fX, a.fY};
  float k = (b.fY - a.fY) / (b.fX - a.fX);
  float c = a.fY - a.fX * k;
  float k2 = -(b.fX - a.fX) / (b.fY - a.fY);
  // Meets the line with its perpendicular through p: a = (0,0), b = (10,10) and p = (10,0) give k
  // = 1, k2 = -1 and (5,5). The early returns keep both slopes from a division by zero.
  float x = (p.fY - k2 * p.fX - c) / (k - k2);
  return {x, k * x + c};
}

int32_t RoundUpToEven(int32_t value) {
  if (value % 2 == 0)
    return value;
  return value == std::numeric_limits<int32_t>::max() ? value - 1 : value + 1;
}

int32_t RoundDownToEven(int32_t value) {
  // INT_MIN is even, so an odd value always has an even below it.
  return value % 2 == 0 ? value : value - 1;
}

int32_t SaturatedInt(float value) {
  // Converting NaN or an out-of-range float to int is undefined, so these are settled before the
  // cast, which cuts toward zero.
  if (std::isnan(value))
    return 0;
  // 2^31 is the first float above the range; -2^31 is in it.
  if (value >= 2147483648.0f)
    return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f)
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void ForEachIndex(size_t count,
                  unsigned threads,
                  const std::function<void(size_t)>& work) {
  const size_t runs =
      std::clamp<size_t>(threads, 1, std::max<size_t>(count, 1));
  // Rounded up: 10 items in 4 runs go as 3, 3, 3 and 1. With 5 items the length is 2, and the last
  // run starts past the end and does nothing.
  const size_t length = (count + runs - 1) / std::max<size_t>(runs, 1);
  auto run = [&](size_t index) {
    const size_t end = std::min(count, (index + 1) * length);
    for (size_t i = index * length; i < end; ++i)
      work(i);
  };
  std::vector<std::thread> others;
  for (size_t index = 1; index < runs; ++index) {
    try {
      others.emplace_back(run, index);
    } catch (const std::system_error&) {
      run(index);  // no thread to be had: this one does it
    }
  }
  // The calling thread takes the first share. The joins have to come before the return, since the
  // threads use `run` and `work` by reference; `work` has to bear being called from several
  // threads at once.
  run(0);
  for (std::thread& thread : others)
    thread.join();
}
