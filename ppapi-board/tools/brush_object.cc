/*
 * Turns the positions of a stroke into short path segments, each handed to AppendSegment with its
 * own width. AddPoint stores a point and its width, may smooth the point, and inserts extra points
 * where the width changes by a step or more; _lastEnd carries the end of one segment to the start
 * of the next. AddPointSimplely draws at the paint's width and leaves _widths unfilled, while
 * AddPoint needs a width for each stored point, so a stroke must keep to one of them until
 * ResetBrush. FitLine is a separate filter for a point that is not stored yet.
 */
#include "ppapi-board/tools/brush_object.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/record/util.h"

namespace {

SkPoint Lerp(SkPoint a, SkPoint b, float t) {
  return a + (b - a) * t;
}

SkPath Segment(SkPoint from, SkPoint to) {
  SkPath path;
  path.moveTo(from);
  path.lineTo(to);
  return path;
}

}  // namespace

void BrushObject::ResetBrush() {
  _points.clear();
  _widths.clear();
  _segments.clear();
  // -1 is below the first segment index, 0. _segmentWidthIndex is not touched here; AddPoint
  // zeroes it at the first point.
  _lastDrawnSegment.exchange(-1);
  _finished.exchange(false);
  _drawnOnce = false;
  _lastEnd = SkPoint::Make(0, 0);
}

void BrushObject::SetWidthFactor(float factor) {
  // A relayed factor of 0 would make the width step 0 and the inserted
  // points endless.
  _widthFactor = (std::isfinite(factor) && factor > 0) ? factor : 1.0f;
}

// Clamps the index: with three widths, -1 gives the first and 7 the third. Without widths the
// answer is 0.
float BrushObject::WidthAt(int32_t index) const {
  if (_widths.empty())
    return 0;
  size_t i = static_cast<size_t>(std::max(index, 0));
  return _widths[std::min(i, _widths.size() - 1)];
}

void BrushObject::AddPoint(SkPoint& point, float width) {
  const float step = _widthFactor * 0.5f;
  const float t = _split;
  // A move of less than 2 keeps the previous width, so the width difference is 0 and no points are
  // inserted into the tiny gap.
  if (!_points.empty() && SkPoint::Distance(point, _points.back()) < 2)
    width = _widths.back();
  _points.push_back(point);
  // Must follow the push, since it averages the stored tail. It may move the caller's point as
  // well.
  SlidePoint(point);
  _widths.push_back(width);
  // A finished touch stroke still records the point and width but gets no further segment.
  if (_touch && _finished.load())
    return;

  const size_t n = _points.size();
  SkPath stroke;
  if (n == 1) {
    stroke = Segment(_points[0], _points[0]);
    _lastEnd = _points[0];
    _segmentWidthIndex = 0;
  } else if (n == 2) {
    auto inserted = InterpolationPoints(_points[0], _points[1], _widths[0],
                                        _widths[1], step);
    if (inserted.empty()) {
      _lastEnd = Lerp(_points[0], _points[1], t);
      stroke = Segment(_points[0], _lastEnd);
      ++_segmentWidthIndex;
    } else {
      SkPoint last = _points.back();
      float lastWidth = _widths.back();
      // The end point steps aside so that the inserted points land before it; _points and _widths
      // must stay parallel.
      _points.pop_back();
      _widths.pop_back();
      for (const auto& [q, wq] : inserted) {
        AppendSegment(Segment(_lastEnd, q), wq);
        _points.push_back(q);
        _widths.push_back(wq);
        _lastEnd = q;
        ++_segmentWidthIndex;
      }
      _points.push_back(last);
      _widths.push_back(lastWidth);
      SkPoint a = _points[_points.size() - 2];
      SkPoint b = _points.back();
      _lastEnd = Lerp(a, b, t);
      stroke = Segment(a, _lastEnd);
      ++_segmentWidthIndex;
    }
  } else {
    const SkPoint p = _points[n - 2];
    const SkPoint q = _points[n - 1];
    auto inserted =
        InterpolationPoints(p, q, _widths[n - 2], _widths[n - 1], step);
    if (inserted.empty()) {
      // The curve rounds the corner at p and a straight piece follows. With a split of 0.25, p at
      // x = 0 and q at x = 40, the curve ends at 10 and the line at 30, where the next segment
      // starts and bends around q.
      SkPoint m = Lerp(p, q, t);
      SkPoint e = Lerp(p, q, 1 - t);
      stroke.moveTo(_lastEnd);
      stroke.quadTo(p, m);
      stroke.moveTo(m);
      stroke.lineTo(e);
      _lastEnd = e;
      ++_segmentWidthIndex;
    } else {
      float qWidth = _widths.back();
      _points.pop_back();
      _widths.pop_back();
      bool first = true;
      for (const auto& [r, wr] : inserted) {
        SkPath piece;
        piece.moveTo(_lastEnd);
        // Only the first piece has to round the corner at p; the others continue straight along
        // the line from p to q.
        if (first) {
          SkPoint m = Lerp(p, r, t);
          SkPoint e = Lerp(p, r, 1 - t);
          piece.quadTo(p, m);
          piece.moveTo(m);
          piece.lineTo(e);
          _lastEnd = e;
          first = false;
        } else {
          piece.lineTo(r);
          _lastEnd = r;
        }
        _points.push_back(r);
        _widths.push_back(wr);
        AppendSegment(piece, wr);
        ++_segmentWidthIndex;
      }
      _points.push_back(q);
      _widths.push_back(qWidth);
      // q gets no segment of its own, as the last inserted point already lies on it. The index
      // still advances so that it keeps naming the last entry of _widths.
      ++_segmentWidthIndex;
      return;
    }
  }
  AppendSegment(stroke, WidthAt(_segmentWidthIndex));
}

void BrushObject::SlidePoint(SkPoint& point) {
  const size_t n = _points.size();
  if (n < 3)
    return;
  // Only long jumps are smoothed, from 20 times the width factor up. At factor 1, (0, 0), (30, 0),
  // (30, 30) turns the last point into (20, 10).
  if (20 * _widthFactor > SkPoint::Distance(point, _points[n - 2]))
    return;
  SkPoint sum = _points[n - 3] + _points[n - 2] + _points[n - 1];
  point = SkPoint::Make(sum.fX / 3, sum.fY / 3);
  _points[n - 1] = point;
}

namespace {

// |wb − wa| / step in double; 0 when that is not a finite number (NaN or
// infinite widths, a zero step).
double InsertedSteps(float wa, float wb, float step) {
  const double steps = std::fabs(double{wb} - wa) / step;
  return std::isfinite(steps) ? steps : 0;
}

}  // namespace

std::vector<std::pair<SkPoint, float>> BrushObject::InterpolationPoints(
    SkPoint a,
    SkPoint b,
    float wa,
    float wb,
    float step) const {
  std::vector<std::pair<SkPoint, float>> out;
  const double steps = InsertedSteps(wa, wb, step);
  if (!(steps >= 1))
    return out;
  int k = static_cast<int>(std::min(steps, double{kMaxInsertedPoints}));
  // Past the cap the points keep reaching b and the widths wb.
  const float widthStep =
      steps > kMaxInsertedPoints
          ? static_cast<float>(std::fabs(double{wb} - wa) / k)
          : step;
  const float sx = (b.fX - a.fX) > 0 ? 1.0f : -1.0f;
  const float sy = (b.fY - a.fY) > 0 ? 1.0f : -1.0f;
  const float dx = std::fabs(b.fX - a.fX) / k;
  const float dy = std::fabs(b.fY - a.fY) / k;
  const float sw = (wb - wa) > 0 ? 1.0f : -1.0f;
  out.reserve(k);
  for (int i = 1; i <= k; ++i) {
    out.emplace_back(SkPoint::Make(a.fX + i * dx * sx, a.fY + i * dy * sy),
                     wa + i * widthStep * sw);
  }
  return out;
}

// Both ends are included. A reversed range or one past the stored points gives (0, 0).
SkPoint BrushObject::CalcAvgPoint(size_t first, size_t last) const {
  if (first > last || last >= _points.size())
    return SkPoint::Make(0, 0);
  SkPoint sum = SkPoint::Make(0, 0);
  for (size_t i = first; i <= last; ++i)
    sum += _points[i];
  const float count = static_cast<float>(last - first + 1);
  return SkPoint::Make(sum.fX / count, sum.fY / count);
}

void BrushObject::InsertValue(SkPoint a,
                              SkPoint b,
                              float wa,
                              float wb,
                              float step,
                              std::vector<SkPoint>& outPoints,
                              std::vector<Line_Segment>& outSegments) const {
  // Rounding up makes the last width exactly wb: 2 to 3.2 at step 0.5 gives 3 points with 2.4, 2.8
  // and 3.2. Results are appended to the caller's vectors; the brush itself stays unchanged.
  const double steps = std::ceil(InsertedSteps(wa, wb, step));
  if (!(steps >= 1))
    return;
  const int k = static_cast<int>(std::min(steps, double{kMaxInsertedPoints}));
  const bool sameX = a.fX == b.fX;
  const bool sameY = a.fY == b.fY;
  const float dx = sameX ? 0 : (b.fX - a.fX) / k;
  const float dy = sameY ? 0 : (b.fY - a.fY) / k;
  float slope = sameX ? 0 : (b.fY - a.fY) / (b.fX - a.fX);
  float inverse = sameY ? 0 : (b.fX - a.fX) / (b.fY - a.fY);
  if (std::fabs(inverse) > 2)
    inverse = inverse >= 0 ? 2 : -2;
  else if (std::fabs(slope) > 2)
    slope = slope >= 0 ? 2 : -2;
  SkPoint previous = a;
  for (int i = 1; i <= k; ++i) {
    float x, y;
    // With equal x there is no slope to follow, so y is stepped and x stays at a.
    if (dx != 0) {
      x = a.fX + i * dx;
      y = (x - a.fX) * slope + a.fY;
    } else {
      y = a.fY + i * dy;
      x = (y - a.fY) * inverse + a.fX;
    }
    SkPoint next = SkPoint::Make(x, y);
    outPoints.push_back(next);
    outSegments.emplace_back(Segment(previous, next), wa + i * (wb - wa) / k);
    previous = next;
  }
}

void BrushObject::AddPointSimplely(SkPoint point) {
  _points.push_back(point);
  const size_t n = _points.size();
  SkPath path;
  if (n == 1) {
    path = Segment(_points[0], _points[0]);
  } else if (n == 2) {
    _lastEnd = Lerp(_points[0], _points[1], 0.5f);
    path = Segment(_points[0], _lastEnd);
  } else {
    path.moveTo(_lastEnd);
    // _finished must be set before the last point is added: only then does the stroke run through
    // to that point. Otherwise it stops at a midpoint, so (0, 0), (10, 0), (10, 10) ends at (10,
    // 5).
    if (_finished.load()) {
      path.lineTo(_points[n - 2]);
      path.lineTo(_points[n - 1]);
    } else {
      _lastEnd = Lerp(_points[n - 2], _points[n - 1], 0.5f);
      path.quadTo(_points[n - 2], _lastEnd);
    }
  }
  AppendSegment(path, _paint.getStrokeWidth());
}

void BrushObject::FitLine(SkPoint& point) {
  const size_t n = _points.size();
  if (n < 3)
    return;
  const int64_t now = lorvan::Clock::Get()->NowTicksUs();
  // 0 means no earlier call to measure from, so the first call with enough points only notes the
  // time.
  if (_lineFitTime == 0) {
    _lineFitTime = now;
    return;
  }
  const int64_t elapsedMs = (now - _lineFitTime) / 1000;
  _lineFitTime = now;
  const float moved = SkPoint::Distance(_points[n - 1], _points[n - 2]);
  // Speed is the last stored move over the milliseconds since the previous call: 40 in 8 ms gives
  // 5 and goes on, 24 gives 3 and leaves the point alone. A move within the same millisecond
  // counts as infinitely fast.
  const float v = elapsedMs > 0 ? moved / static_cast<float>(elapsedMs)
                                : (moved > 0 ? INFINITY : 0);
  WB_LOG("trace_v: %f", v);
  if (v < 4)
    return;
  // Averages up to four points before the newest one; that average and the newest point set the
  // direction.
  SkPoint average = CalcAvgPoint(n >= 5 ? n - 5 : 0, n - 2);
  SkPoint projected = GetProjectiveInLine(average, _points[n - 1], point);
  const float off = SkPoint::Distance(projected, point);
  // Sideways offset relative to the length of the new move: 6 off in a move of 10 gives 0.6 and
  // snaps to the line, 9 off is taken as a real turn and kept. If the point equals the last stored
  // one, the division by zero gives NaN or infinity, the test fails and the point stays.
  const float r = off / SkPoint::Distance(_points[n - 1], point);
  if (r < 0.8f)
    point = projected;
  WB_LOG("relative_distance: %f, distance: %f", r, off);
}
