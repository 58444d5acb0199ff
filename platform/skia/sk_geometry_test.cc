/*
 * Checks paths, matrices, rectangles and paints against small inputs whose results can be worked
 * out by hand. The path tests read back stored points, verbs, bounds and hit tests; the matrix
 * tests map single points to fix the order in which steps apply. The rectangle and paint tests pin
 * edge rules, rounding and the inputs that are refused. Results that must be exact use EXPECT_EQ,
 * while rotated points are compared with a tolerance.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "platform/skia/sk_matrix.h"
#include "platform/skia/sk_paint.h"
#include "platform/skia/sk_path.h"

namespace {

// The buffer is sized from countPoints() first, so getPoints can fill it without cutting the list
// short.
std::vector<SkPoint> Points(const SkPath& p) {
  std::vector<SkPoint> pts(p.countPoints());
  p.getPoints(pts.data(), static_cast<int>(pts.size()));
  return pts;
}

TEST(SkPathTest, ArrowOfMovesAndLinesKeepsEveryPoint) {
  // Shaft then an open head drawn as its own contour.
  SkPath arrow;
  arrow.moveTo(0, 0).lineTo(100, 0);
  // The second moveTo opens a new contour, so the shaft owns points 0 and 1 and the head points 2
  // to 4. The repeated (100, 0) is kept, which makes five points.
  arrow.moveTo(89, 3).lineTo(100, 0).lineTo(89, -3);
  std::vector<SkPoint> pts = Points(arrow);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(pts[0], SkPoint::Make(0, 0));
  EXPECT_EQ(pts[2], SkPoint::Make(89, 3));
  EXPECT_EQ(pts[4], SkPoint::Make(89, -3));
  EXPECT_EQ(arrow.countVerbs(), 5);
  EXPECT_EQ(arrow.getBounds(), SkRect::MakeLTRB(0, -3, 100, 3));
  // getPoints with a short buffer still reports the total.
  SkPoint two[2];
  EXPECT_EQ(arrow.getPoints(two, 2), 5);
  EXPECT_EQ(two[1], SkPoint::Make(100, 0));
}

TEST(SkPathTest, BoundsCoverControlPoints) {
  SkPath p;
  p.moveTo(0, 0).quadTo(50, 100, 100, 0);
  // Plain bounds take in the control point (50, 100), so the bottom is 100 although the curve does
  // not reach it. At its middle the curve is at 0.25 * 0 + 0.5 * 100 + 0.25 * 0 = 50, hence the
  // tight bottom below 51.
  EXPECT_EQ(p.getBounds(), SkRect::MakeLTRB(0, 0, 100, 100));
  EXPECT_LT(p.computeTightBounds().fBottom, 51);
  EXPECT_EQ(SkPath().getBounds(), SkRect::MakeEmpty());
  // A line without a move starts at the origin; after close it starts at
  // the contour's first point.
  SkPath q;
  q.lineTo(10, 10);
  EXPECT_EQ(Points(q).size(), 2u);
  q.moveTo(5, 5).lineTo(6, 6).close().lineTo(7, 9);
  std::vector<SkPoint> pts = Points(q);
  // Two points come from the first line with its implied origin, two from the second contour, and
  // two from the line after close: the implied (5, 5) at index 4, then (7, 9).
  ASSERT_EQ(pts.size(), 6u);
  EXPECT_EQ(pts[4], SkPoint::Make(5, 5));
}

TEST(SkPathTest, RectClockwiseAndOval) {
  SkPath r;
  r.addRect(SkRect::MakeLTRB(10, 20, 30, 40));
  std::vector<SkPoint> pts = Points(r);
  // Only the four corners are stored; closing the contour adds no fifth point.
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(pts[0], SkPoint::Make(10, 20));
  EXPECT_EQ(pts[1], SkPoint::Make(30, 20));
  EXPECT_EQ(pts[2], SkPoint::Make(30, 40));
  EXPECT_EQ(pts[3], SkPoint::Make(10, 40));

  SkPath o;
  o.addOval(SkRect::MakeLTRB(0, 0, 100, 50));
  // One start point plus two for each of four quarter arcs: 1 + 4 * 2 = 9. Point 2 is therefore
  // the end of the first quarter.
  EXPECT_EQ(o.countPoints(), 9);
  EXPECT_EQ(o.getPoint(0), SkPoint::Make(100, 25));
  EXPECT_EQ(o.getPoint(2), SkPoint::Make(50, 50));  // clockwise: down first
  EXPECT_EQ(o.getBounds(), SkRect::MakeLTRB(0, 0, 100, 50));
  EXPECT_TRUE(o.contains(50, 25));
  EXPECT_TRUE(o.contains(99, 25));
  EXPECT_FALSE(o.contains(3, 3));  // corner outside the ellipse
}

TEST(SkPathTest, ContainsTriangleIncludingEdges) {
  SkPath t;
  t.moveTo(50, 0).lineTo(0, 100).lineTo(100, 100).close();
  // Vertices and points on an edge count as inside. At y = 10 the left side is at x = 45, so (10,
  // 10) is outside though it lies within the bounds.
  struct Case {
    SkScalar x, y;
    bool in;
  } cases[] = {{50, 50, true},  {50, 0, true},   {0, 100, true},
               {50, 100, true}, {10, 10, false}, {101, 100, false},
               {50, -1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(t.contains(c.x, c.y), c.in) << c.x << "," << c.y;
}

TEST(SkPathTest, OffsetTransformAddPath) {
  SkPath a;
  a.moveTo(1, 2).lineTo(3, 4);
  // The offset must change the copy alone: a still has (3, 4) afterwards, which the scale below
  // turns into (6, 12).
  SkPath b = a;
  b.offset(10, 20);
  EXPECT_EQ(b.getPoint(1), SkPoint::Make(13, 24));
  EXPECT_EQ(b.getBounds(), SkRect::MakeLTRB(11, 22, 13, 24));
  a.transform(SkMatrix::Scale(2, 3));
  EXPECT_EQ(a.getPoint(1), SkPoint::Make(6, 12));
  SkPath c;
  c.addPath(a).addPath(b, 1, 1);
  EXPECT_EQ(c.countPoints(), 4);
  EXPECT_EQ(c.countVerbs(), 4);
  // Point 3 is the last point of b, (13, 24), moved by the extra (1, 1).
  EXPECT_EQ(c.getPoint(3), SkPoint::Make(14, 25));
  c.addPath(c);  // adding itself doubles it
  EXPECT_EQ(c.countPoints(), 8);
}

TEST(SkMatrixTest, RotateSnapsAndMaps) {
  SkMatrix m;
  m.setRotate(90);
  // These comparisons are exact, so the rotation has to snap: the cosine of 90 degrees computed in
  // floating point is a tiny non-zero number.
  EXPECT_EQ(m.getScaleX(), 0.0f);
  EXPECT_EQ(m.getScaleY(), 0.0f);
  EXPECT_EQ(m.getSkewX(), -1.0f);
  EXPECT_EQ(m.getSkewY(), 1.0f);
  EXPECT_EQ(m.mapXY(10, 0), SkPoint::Make(0, 10));

  // About a pivot, then moved.
  m.setRotate(180, 50, 50);
  // The half turn about (50, 50) takes (60, 50) to (40, 50), and the later move makes it 45.
  m.postTranslate(5, 0);
  SkPoint p = m.mapXY(60, 50);
  EXPECT_FLOAT_EQ(p.fX, 45);
  EXPECT_FLOAT_EQ(p.fY, 50);

  // postRotate applies after what is there.
  SkMatrix t = SkMatrix::Translate(10, 0);
  // The origin goes to (10, 0) and then turns to (0, 10). With the steps the other way round it
  // would end at (10, 0).
  t.postRotate(90);
  p = t.mapXY(0, 0);
  EXPECT_NEAR(p.fX, 0, 1e-5);
  EXPECT_NEAR(p.fY, 10, 1e-5);

  SkMatrix inv;
  ASSERT_TRUE(t.invert(&inv));
  p = inv.mapXY(0, 10);
  EXPECT_NEAR(p.fX, 0, 1e-5);
  EXPECT_NEAR(p.fY, 0, 1e-5);
  // A zero x scale folds all x values into one, so there is no inverse.
  EXPECT_FALSE(SkMatrix::Scale(0, 1).invert(&inv));

  // The quarter turn maps (x, y) to (-y, x), and the result is the sorted box around the mapped
  // corners.
  SkRect r = SkMatrix::RotateDeg(90).mapRect(SkRect::MakeLTRB(0, 0, 10, 20));
  EXPECT_EQ(r, SkRect::MakeLTRB(-20, 0, 0, 10));
}

TEST(SkRectTest, HalfOpenContainsAndIntersect) {
  SkRect r = SkRect::MakeLTRB(0, 0, 10, 10);
  EXPECT_TRUE(r.contains(0, 0));
  EXPECT_FALSE(r.contains(10, 5));
  EXPECT_TRUE(SkRect::MakeLTRB(10, 10, 0, 0).isEmpty());
  SkRect a = SkRect::MakeLTRB(0, 0, 10, 10);
  // A successful intersect overwrites a with the overlap, so the next call starts from 5 to 10.
  // Touching only at x = 10 is no overlap.
  EXPECT_TRUE(a.intersect(SkRect::MakeLTRB(5, 5, 20, 20)));
  EXPECT_EQ(a, SkRect::MakeLTRB(5, 5, 10, 10));
  EXPECT_FALSE(a.intersect(SkRect::MakeLTRB(10, 0, 20, 20)));
  EXPECT_EQ(SkRect::MakeLTRB(0.4f, 0.6f, 9.5f, 9.4f).roundOut(),
            SkIRect::MakeLTRB(0, 0, 10, 10));
  // The plain sum would exceed the int range, so the right edge stops at INT32_MAX.
  EXPECT_EQ(SkIRect::MakeXYWH(INT32_MAX - 1, 0, 10, 1).right(), INT32_MAX);
}

TEST(SkPaintTest, ColourBitExactAndAlpha) {
  SkPaint p;
  // Colours with low alpha and bright channels, such as 0x01FEFDFC, would not survive being stored
  // premultiplied.
  for (SkColor c : {0xFFFF0000u, 0x80123456u, 0x01FEFDFCu, 0u}) {
    p.setColor(c);
    EXPECT_EQ(p.getColor(), c);
  }
  p.setColor(0xFFFFFF00);
  // 0.77647066 * 255 is about 198, or 0xC6; the colour channels stay as they were.
  p.setAlphaf(0.77647066f);
  EXPECT_EQ(p.getAlpha(), 198);
  EXPECT_EQ(p.getColor(), 0xC6FFFF00u);
  EXPECT_EQ(p.getStrokeMiter(), 4);
  EXPECT_FALSE(p.isAntiAlias());
  p.setStrokeWidth(-1);
  EXPECT_EQ(p.getStrokeWidth(), 0);

  // Dash intervals come in on/off pairs, so an odd count is refused, as is a pattern of total
  // length zero.
  const SkScalar odd[] = {10, 5, 2};
  EXPECT_EQ(SkDashPathEffect::Make(odd, 3, 0), nullptr);
  const SkScalar zeros[] = {0, 0};
  EXPECT_EQ(SkDashPathEffect::Make(zeros, 2, 0), nullptr);
  const SkScalar dash[] = {10, 5, 2, 5};
  auto e = SkDashPathEffect::Make(dash, 4, 0);
  ASSERT_TRUE(e);
  std::vector<SkScalar> got;
  EXPECT_TRUE(e->asDash(&got, nullptr));
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(SkMaskFilter::MakeBlur(kSolid_SkBlurStyle, 0), nullptr);
  // NaN compares false with every number, so a lone "sigma <= 0" test would let it through.
  EXPECT_EQ(SkMaskFilter::MakeBlur(kSolid_SkBlurStyle, NAN), nullptr);
}

}  // namespace
