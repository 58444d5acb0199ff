/*
 * Records outlines as three streams, verbs, points and conic weights, and answers geometric
 * questions about them. A move or line uses one point, a quad or conic two, a cubic three and a
 * close none, so readers walk the streams together and writers must append to them in step. The
 * shape helpers are built from the drawing calls, which supply a missing starting move. Hit
 * testing and tight bounds first flatten curves into line contours.
 */
#include "platform/skia/sk_path.h"

#include <algorithm>
#include <cmath>

namespace {

// Cosine of 45 degrees, the conic weight that gives a true quarter circle when the control point
// is the corner of its box.
constexpr SkScalar kQuarterConicWeight = 0.707106781f;

SkPoint Lerp(const SkPoint& a, const SkPoint& b, SkScalar t) {
  return {a.fX + (b.fX - a.fX) * t, a.fY + (b.fY - a.fY) * t};
}

// Cutting a curve into n equal steps of t divides its distance from the chords by about n squared,
// hence the square root. The cap of 256 bounds the work for huge curves.
int SubdivisionsFor(SkScalar deviation, SkScalar tolerance) {
  if (!(deviation > tolerance))
    return 1;
  double n = std::ceil(std::sqrt(deviation / tolerance));
  return static_cast<int>(std::clamp(n, 1.0, 256.0));
}

SkPoint EvalQuad(const SkPoint p[3], SkScalar t) {
  SkPoint a = Lerp(p[0], p[1], t), b = Lerp(p[1], p[2], t);
  return Lerp(a, b, t);
}

// A weighted average over the sum of the weights, which stays positive while w is above 0. For a
// quarter circle from (1, 0) via (1, 1) to (0, 1), t = 0.5 gives x = 0.60355 / 0.85355 = 0.7071.
SkPoint EvalConic(const SkPoint p[3], SkScalar w, SkScalar t) {
  SkScalar u = 1 - t;
  SkScalar b0 = u * u, b1 = 2 * w * u * t, b2 = t * t;
  SkScalar d = b0 + b1 + b2;
  return {(b0 * p[0].fX + b1 * p[1].fX + b2 * p[2].fX) / d,
          (b0 * p[0].fY + b1 * p[1].fY + b2 * p[2].fY) / d};
}

SkPoint EvalCubic(const SkPoint p[4], SkScalar t) {
  SkPoint a = Lerp(p[0], p[1], t), b = Lerp(p[1], p[2], t),
          c = Lerp(p[2], p[3], t);
  SkPoint d = Lerp(a, b, t), e = Lerp(b, c, t);
  return Lerp(d, e, t);
}

SkScalar SecondDiff(const SkPoint& a, const SkPoint& b, const SkPoint& c) {
  return SkPoint::Length(a.fX - 2 * b.fX + c.fX, a.fY - 2 * b.fY + c.fY);
}

bool OnSegment(const SkPoint& a, const SkPoint& b, SkScalar x, SkScalar y) {
  constexpr SkScalar kEps = 1e-3f;
  SkScalar minx = std::min(a.fX, b.fX) - kEps,
           maxx = std::max(a.fX, b.fX) + kEps;
  SkScalar miny = std::min(a.fY, b.fY) - kEps,
           maxy = std::max(a.fY, b.fY) + kEps;
  if (x < minx || x > maxx || y < miny || y > maxy)
    return false;
  double dx = b.fX - a.fX, dy = b.fY - a.fY;
  double len = std::sqrt(dx * dx + dy * dy);
  if (len == 0)
    return std::fabs(x - a.fX) <= kEps && std::fabs(y - a.fY) <= kEps;
  // Cross product over length is the distance to the endless line through a and b, so it takes the
  // box test above to reject (12, 0) for a segment from (0, 0) to (10, 0).
  double cross = (x - a.fX) * dy - (y - a.fY) * dx;
  return std::fabs(cross) / len <= kEps;
}

}  // namespace

SkPath SkPath::Rect(const SkRect& r, SkPathDirection dir) {
  SkPath p;
  p.addRect(r, dir);
  return p;
}

SkPath SkPath::Oval(const SkRect& r, SkPathDirection dir) {
  SkPath p;
  p.addOval(r, dir);
  return p;
}

SkPath SkPath::Line(const SkPoint& a, const SkPoint& b) {
  SkPath p;
  p.moveTo(a).lineTo(b);
  return p;
}

SkPath SkPath::Polygon(const SkPoint pts[], int count, bool close) {
  SkPath p;
  p.addPoly(pts, count, close);
  return p;
}

SkPath& SkPath::reset() {
  verbs_.clear();
  points_.clear();
  weights_.clear();
  fill_type_ = SkPathFillType::kWinding;
  last_move_ = -1;
  need_move_ = true;
  DirtyBounds();
  return *this;
}

bool SkPath::isFinite() const {
  for (const SkPoint& p : points_) {
    if (!p.isFinite())
      return false;
  }
  return true;
}

void SkPath::InjectMoveIfNeeded() {
  if (!need_move_)
    return;
  // After close() the next contour starts where the closed one did; with no earlier move it starts
  // at the origin. last_move_ is an index, so it stays right when transform() changes the points.
  SkPoint start = last_move_ >= 0 ? points_[last_move_] : SkPoint{0, 0};
  moveTo(start);
}

SkPath& SkPath::moveTo(SkScalar x, SkScalar y) {
  last_move_ = static_cast<int>(points_.size());
  verbs_.push_back(kMove_Verb);
  points_.push_back({x, y});
  need_move_ = false;
  DirtyBounds();
  return *this;
}

SkPath& SkPath::lineTo(SkScalar x, SkScalar y) {
  InjectMoveIfNeeded();
  verbs_.push_back(kLine_Verb);
  points_.push_back({x, y});
  DirtyBounds();
  return *this;
}

SkPath& SkPath::quadTo(SkScalar x1, SkScalar y1, SkScalar x2, SkScalar y2) {
  InjectMoveIfNeeded();
  verbs_.push_back(kQuad_Verb);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  DirtyBounds();
  return *this;
}

SkPath& SkPath::conicTo(SkScalar x1,
                        SkScalar y1,
                        SkScalar x2,
                        SkScalar y2,
                        SkScalar w) {
  if (!(w > 0)) {
    // A non-positive weight degenerates to a line.
    return lineTo(x2, y2);
  }
  // Weight 1 is exactly a quad, so it is stored as one and takes no entry in weights_.
  if (w == 1)
    return quadTo(x1, y1, x2, y2);
  InjectMoveIfNeeded();
  verbs_.push_back(kConic_Verb);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  weights_.push_back(w);
  DirtyBounds();
  return *this;
}

SkPath& SkPath::cubicTo(SkScalar x1,
                        SkScalar y1,
                        SkScalar x2,
                        SkScalar y2,
                        SkScalar x3,
                        SkScalar y3) {
  InjectMoveIfNeeded();
  verbs_.push_back(kCubic_Verb);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  points_.push_back({x3, y3});
  DirtyBounds();
  return *this;
}

SkPath& SkPath::close() {
  // Repeated closes collapse into one, and closing an empty path does nothing. Cached bounds stay
  // valid because no point is added.
  if (!verbs_.empty() && verbs_.back() != kClose_Verb) {
    verbs_.push_back(kClose_Verb);
    need_move_ = true;
  }
  return *this;
}

SkPath& SkPath::addRect(const SkRect& r, SkPathDirection dir, unsigned start) {
  const SkPoint corners[4] = {{r.fLeft, r.fTop},
                              {r.fRight, r.fTop},
                              {r.fRight, r.fBottom},
                              {r.fLeft, r.fBottom}};
  // A step of 3 modulo 4 is one corner backwards. Three lines are enough, since close() supplies
  // the fourth side.
  const int step = dir == SkPathDirection::kCW ? 1 : 3;
  int i = static_cast<int>(start % 4);
  moveTo(corners[i]);
  for (int n = 0; n < 3; ++n) {
    i = (i + step) % 4;
    lineTo(corners[i]);
  }
  return close();
}

SkPath& SkPath::addOval(const SkRect& r, SkPathDirection dir, unsigned start) {
  const SkScalar cx = r.centerX(), cy = r.centerY();
  // Ends of the axes (top, right, bottom, left) and the corners that
  // follow each of them clockwise.
  const SkPoint ends[4] = {
      {cx, r.fTop}, {r.fRight, cy}, {cx, r.fBottom}, {r.fLeft, cy}};
  const SkPoint corners[4] = {{r.fRight, r.fTop},
                              {r.fRight, r.fBottom},
                              {r.fLeft, r.fBottom},
                              {r.fLeft, r.fTop}};
  int i = static_cast<int>(start % 4);
  moveTo(ends[i]);
  for (int n = 0; n < 4; ++n) {
    if (dir == SkPathDirection::kCW) {
      const SkPoint& c = corners[i];
      i = (i + 1) % 4;
      conicTo(c, ends[i], kQuarterConicWeight);
    } else {
      // Going backwards, the corner between two ends has the index of the earlier end: from the
      // top (0) to the left (3) the control point is corners[3], left-top.
      int prev = (i + 3) % 4;
      conicTo(corners[prev], ends[prev], kQuarterConicWeight);
      i = prev;
    }
  }
  return close();
}

SkPath& SkPath::addCircle(SkScalar x,
                          SkScalar y,
                          SkScalar radius,
                          SkPathDirection dir) {
  if (radius > 0)
    addOval(SkRect::MakeLTRB(x - radius, y - radius, x + radius, y + radius),
            dir);
  return *this;
}

SkPath& SkPath::addPoly(const SkPoint pts[], int count, bool close_it) {
  if (count <= 0)
    return *this;
  moveTo(pts[0]);
  for (int i = 1; i < count; ++i)
    lineTo(pts[i]);
  if (close_it)
    close();
  return *this;
}

SkPath& SkPath::addPath(const SkPath& src,
                        SkScalar dx,
                        SkScalar dy,
                        AddPathMode mode) {
  return addPath(src, SkMatrix::Translate(dx, dy), mode);
}

SkPath& SkPath::addPath(const SkPath& src,
                        const SkMatrix& matrix,
                        AddPathMode mode) {
  if (src.isEmpty())
    return *this;
  SkPath copy = src;  // src may be *this
  std::vector<SkPoint> pts(copy.points_.size());
  matrix.mapPoints(pts.data(), copy.points_.data(),
                   static_cast<int>(pts.size()));
  size_t p = 0, w = 0;
  bool first = true;
  for (uint8_t v : copy.verbs_) {
    switch (v) {
      case kMove_Verb:
        // Extending turns only the first move into a line that joins src to the existing path;
        // later moves still start contours. An empty path has nothing to join, so the move is
        // kept.
        if (first && mode == kExtend_AddPathMode && !isEmpty())
          lineTo(pts[p]);
        else
          moveTo(pts[p]);
        p += 1;
        break;
      case kLine_Verb:
        lineTo(pts[p]);
        p += 1;
        break;
      case kQuad_Verb:
        quadTo(pts[p], pts[p + 1]);
        p += 2;
        break;
      case kConic_Verb:
        conicTo(pts[p], pts[p + 1], copy.weights_[w++]);
        p += 2;
        break;
      case kCubic_Verb:
        cubicTo(pts[p], pts[p + 1], pts[p + 2]);
        p += 3;
        break;
      case kClose_Verb:
        close();
        break;
    }
    first = false;
  }
  return *this;
}

void SkPath::offset(SkScalar dx, SkScalar dy, SkPath* dst) const {
  // A null dst edits this path itself despite the const, so such a call needs an object not
  // declared const.
  SkPath* out = dst ? dst : const_cast<SkPath*>(this);
  if (out != this)
    *out = *this;
  for (SkPoint& p : out->points_)
    p.offset(dx, dy);
  out->DirtyBounds();
}

void SkPath::transform(const SkMatrix& matrix, SkPath* dst) const {
  SkPath* out = dst ? dst : const_cast<SkPath*>(this);
  if (out != this)
    *out = *this;
  matrix.mapPoints(out->points_.data(), static_cast<int>(out->points_.size()));
  out->DirtyBounds();
}

// Returns the full count even when max is smaller, so a first call with max 0 tells the caller how
// much room to provide.
int SkPath::getPoints(SkPoint points[], int max) const {
  int n = std::min(max, countPoints());
  for (int i = 0; i < n; ++i)
    points[i] = points_[i];
  return countPoints();
}

int SkPath::getVerbs(uint8_t verbs[], int max) const {
  int n = std::min(max, countVerbs());
  for (int i = 0; i < n; ++i)
    verbs[i] = verbs_[i];
  return countVerbs();
}

SkPoint SkPath::getPoint(int index) const {
  if (index < 0 || index >= countPoints())
    return {0, 0};
  return points_[index];
}

bool SkPath::getLastPt(SkPoint* last) const {
  if (points_.empty()) {
    if (last)
      *last = {0, 0};
    return false;
  }
  if (last)
    *last = points_.back();
  return true;
}

void SkPath::setLastPt(SkScalar x, SkScalar y) {
  if (points_.empty()) {
    moveTo(x, y);
    return;
  }
  points_.back() = {x, y};
  DirtyBounds();
}

// Covers control points too, so it can be larger than the drawn curve. The cache is written under
// const, so threads sharing a path must synchronise this call.
const SkRect& SkPath::getBounds() const {
  if (bounds_dirty_) {
    bounds_.setBounds(points_.data(), countPoints());
    bounds_dirty_ = false;
  }
  return bounds_;
}

// Samples lie on the curves, so control points do not widen the result, but it may fall slightly
// short of a true extreme.
SkRect SkPath::computeTightBounds() const {
  std::vector<SkPoint> all;
  for (const Contour& c : flatten(0.05f))
    all.insert(all.end(), c.points.begin(), c.points.end());
  SkRect r;
  r.setBounds(all.data(), static_cast<int>(all.size()));
  return r;
}

std::vector<SkPath::Contour> SkPath::flatten(SkScalar tolerance) const {
  std::vector<Contour> out;
  size_t p = 0, w = 0;
  SkPoint last{0, 0};
  auto current = [&]() -> Contour& {
    if (out.empty() || out.back().closed) {
      out.push_back({});
      out.back().points.push_back(last);
    }
    return out.back();
  };
  for (uint8_t v : verbs_) {
    switch (v) {
      case kMove_Verb:
        out.push_back({});
        last = points_[p++];
        out.back().points.push_back(last);
        break;
      case kLine_Verb:
        current().points.push_back(points_[p]);
        last = points_[p++];
        break;
      case kQuad_Verb:
      case kConic_Verb: {
        Contour& c = current();
        SkPoint q[3] = {last, points_[p], points_[p + 1]};
        SkScalar weight = v == kConic_Verb ? weights_[w++] : 1;
        // A quarter of the second difference is a quad's largest distance from its chord. For (0,
        // 0), (4, 8), (8, 0) that is 16 / 4 = 4, and with tolerance 0.1 the count is
        // ceil(sqrt(40)) = 7.
        int n =
            SubdivisionsFor(SecondDiff(q[0], q[1], q[2]) * 0.25f, tolerance);
        for (int i = 1; i <= n; ++i) {
          SkScalar t = static_cast<SkScalar>(i) / n;
          c.points.push_back(v == kQuad_Verb ? EvalQuad(q, t)
                                             : EvalConic(q, weight, t));
        }
        // Continues from the stored end point, not the last sample, so rounding does not carry
        // into the next segment.
        last = q[2];
        p += 2;
        break;
      }
      case kCubic_Verb: {
        Contour& c = current();
        SkPoint q[4] = {last, points_[p], points_[p + 1], points_[p + 2]};
        // A cubic's second derivative is at most 6 times the larger second difference, and the
        // chord error at most an eighth of that, which gives 0.75.
        SkScalar dev = std::max(SecondDiff(q[0], q[1], q[2]),
                                SecondDiff(q[1], q[2], q[3])) *
                       0.75f;
        int n = SubdivisionsFor(dev, tolerance);
        for (int i = 1; i <= n; ++i)
          c.points.push_back(EvalCubic(q, static_cast<SkScalar>(i) / n));
        last = q[3];
        p += 3;
        break;
      }
      case kClose_Verb:
        // Marks the contour closed without adding a copy of its first point.
        if (!out.empty()) {
          out.back().closed = true;
          last = out.back().points.front();
        }
        break;
    }
  }
  return out;
}

bool SkPath::contains(SkScalar x, SkScalar y) const {
  const bool inverse = isInverseFillType();
  if (isEmpty() || !std::isfinite(x) || !std::isfinite(y))
    return inverse;
  const SkRect& b = getBounds();
  // Curves stay within the hull of their control points, so a point outside these bounds needs no
  // flattening.
  if (x < b.fLeft || x > b.fRight || y < b.fTop || y > b.fBottom)
    return inverse;
  int winding = 0;
  for (const Contour& c : flatten(0.1f)) {
    const auto& pts = c.points;
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
      const SkPoint& a = pts[i];
      // Wraps to the first point, so open contours are tested as if closed.
      const SkPoint& e = pts[(i + 1) % n];
      if (OnSegment(a, e, x, y))
        return !inverse;
      // Counts edges crossed by a ray towards larger x, +1 where y increases and -1 where it
      // decreases. Each edge includes its lower-y end and excludes the other, so a vertex the
      // outline passes through counts once and horizontal edges never do.
      if (a.fY <= y) {
        if (e.fY > y && SkPoint::CrossProduct(e - a, SkPoint{x, y} - a) > 0)
          ++winding;
      } else if (e.fY <= y &&
                 SkPoint::CrossProduct(e - a, SkPoint{x, y} - a) < 0) {
        --winding;
      }
    }
  }
  // Two nested contours in the same direction give winding 2 in the middle: filled under the
  // winding rule, a hole under even-odd.
  bool inside = (fill_type_ == SkPathFillType::kEvenOdd ||
                 fill_type_ == SkPathFillType::kInverseEvenOdd)
                    ? (winding & 1) != 0
                    : winding != 0;
  return inside != inverse;
}

// Compares the recorded outline, not the drawn shape: the same rectangle started at another corner
// is unequal.
bool operator==(const SkPath& a, const SkPath& b) {
  return a.fill_type_ == b.fill_type_ && a.verbs_ == b.verbs_ &&
         a.points_ == b.points_ && a.weights_ == b.weights_;
}
