/*
 * Drives the stroke builder with hand-made points and widths and checks the points, widths and
 * segments that come out. The usual test resets a builder, feeds it through Add and compares
 * counts, because one AddPoint can store several points when the width changes. Others call the
 * helpers directly or hand in zero, infinite and NaN numbers to check that the output stays
 * bounded. The line fitting test replaces the clock, since speed decides there.
 */
#include "ppapi-board/tools/brush_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/clock.h"

namespace {

SkPoint P(float x, float y) {
  return SkPoint::Make(x, y);
}

// Takes the point by value because AddPoint wants an lvalue it may move, which a temporary from
// P() is not. The moved point is lost here, so a test that needs it calls AddPoint itself.
void Add(BrushObject& brush, SkPoint p, float width) {
  brush.AddPoint(p, width);
}

TEST(BrushObjectTest, FirstPointIsADotOfItsWidth) {
  BrushObject brush;
  brush.ResetBrush();
  Add(brush, P(10, 10), 3);
  ASSERT_EQ(brush.segments().size(), 1u);
  EXPECT_EQ(brush.segments()[0].width, 3);
  EXPECT_EQ(brush.segments()[0].path.getBounds(),
            SkRect::MakeXYWH(10, 10, 0, 0));
}

TEST(BrushObjectTest, EqualOrNearWidthsInsertNothing) {
  struct Case {
    float factor;
    std::vector<float> widths;
  };
  const Case cases[] = {
      {1.0f, {3, 3, 3, 3}},
      {1.0f, {3, 3.4f, 3.1f, 3.45f}},  // steps under 0.5
      {2.0f, {3, 3.9f, 3.0f, 3.95f}},  // under 0.5 x 2
  };
  for (const Case& c : cases) {
    BrushObject brush;
    // Set before ResetBrush, so the reset has to keep the factor: at factor 1 the third row's
    // steps of about 0.9 would be over the limit of 0.5.
    brush.SetWidthFactor(c.factor);
    brush.ResetBrush();
    for (size_t i = 0; i < c.widths.size(); ++i)
      Add(brush, P(10 + 10.0f * i, 10), c.widths[i]);
    EXPECT_EQ(brush.points().size(), c.widths.size());
    EXPECT_EQ(brush.segments().size(), c.widths.size());
  }
}

TEST(BrushObjectTest, WidthChangeIsSpreadOverInsertedPoints) {
  BrushObject brush;
  brush.ResetBrush();
  Add(brush, P(0, 0), 1);
  // The width grows by 3 in steps of 0.5, so (4 − 1) / 0.5 = 6 points go in, each 12 / 6 = 2
  // further in x and 6 / 6 = 1 in y.
  Add(brush, P(12, 6), 4);
  // Six points between, rising by 0.5, the last on the new point.
  const auto& points = brush.points();
  const auto& widths = brush.widths();
  ASSERT_EQ(points.size(), 8u);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_FLOAT_EQ(widths[i], 1 + 0.5f * i);
    EXPECT_FLOAT_EQ(points[i].fX, 2.0f * i);
    EXPECT_FLOAT_EQ(points[i].fY, 1.0f * i);
  }
  // The last inserted point falls on the new point, which is then stored again itself: 1 + 6 + 1 =
  // 8.
  EXPECT_EQ(points[6], P(12, 6));
  EXPECT_EQ(points[7], P(12, 6));
  EXPECT_EQ(widths[7], 4);
  // The dot, six pieces and the half segment.
  EXPECT_EQ(brush.segments().size(), 8u);
  EXPECT_EQ(brush.InterpolationPoints(P(0, 0), P(10, 0), 4, 1, 0.5f).back(),
            std::make_pair(P(10, 0), 1.0f));
}

TEST(BrushObjectTest, BarelyMovedPointKeepsTheLastWidth) {
  BrushObject brush;
  brush.ResetBrush();
  Add(brush, P(0, 0), 2);
  // A move of 1.5 is too short to take the 9. Otherwise the change from 2 would insert (9 − 2) /
  // 0.5 = 14 points.
  Add(brush, P(1.5f, 0), 9);
  EXPECT_EQ(brush.widths(), (std::vector<float>{2, 2}));
  EXPECT_EQ(brush.points().size(), 2u);
}

TEST(BrushObjectTest, FarJumpSlidesToTheAverageOfTheLastThree) {
  struct Case {
    float factor;
    float jump;  // distance from the point before the last
    bool slides;
  };
  // The limit is 20 times the factor, and a jump of exactly that length already slides.
  const Case cases[] = {
      {1.0f, 19.0f, false},
      {1.0f, 20.0f, true},
      {2.0f, 39.0f, false},
      {2.0f, 40.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jump);
    BrushObject brush;
    brush.SetWidthFactor(c.factor);
    brush.ResetBrush();
    Add(brush, P(0, 0), 2);
    Add(brush, P(3, 0), 2);
    // Kept in a variable to see the point written back. At factor 1 a jump of 20 gives x = 23,
    // which becomes (0 + 3 + 23) / 3, about 8.67.
    SkPoint next = P(3 + c.jump, 0);
    brush.AddPoint(next, 2);
    SkPoint expected =
        c.slides ? P((0 + 3 + 3 + c.jump) / 3, 0) : P(3 + c.jump, 0);
    EXPECT_FLOAT_EQ(next.fX, expected.fX);
    EXPECT_EQ(brush.points().back(), next);
  }
}

TEST(BrushObjectTest, TouchAndFinishedStoresThePointOnly) {
  BrushObject brush;
  brush.ResetBrush();
  brush.SetTouch(true);
  Add(brush, P(0, 0), 2);
  Add(brush, P(5, 0), 2);
  const size_t segments = brush.segments().size();
  // Finished first, then the last point: the order in which HandleTouch ends a pen stroke. The
  // drop from 2 to 0 then inserts no points and adds no segment.
  brush.SetFinished(true);
  Add(brush, P(10, 0), 0);
  EXPECT_EQ(brush.segments().size(), segments);
  EXPECT_EQ(brush.points().size(), 3u);
  EXPECT_EQ(brush.widths().back(), 0);
}

TEST(BrushObjectTest, ResetStartsOver) {
  BrushObject brush;
  brush.ResetBrush();
  Add(brush, P(0, 0), 2);
  brush.SetLastDrawnSegment(4);
  brush.SetFinished(true);
  brush.SetDrawnOnce(true);
  brush.ResetBrush();
  EXPECT_EQ(brush.LastDrawnSegment(), -1);
  EXPECT_FALSE(brush.IsFinished());
  EXPECT_FALSE(brush.DrawnOnce());
  EXPECT_TRUE(brush.points().empty());
  EXPECT_TRUE(brush.segments().empty());
}

TEST(BrushObjectTest, UnusableWidthFactorsCountAsOne) {
  const float factors[] = {0.0f, -2.0f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  for (float factor : factors) {
    SCOPED_TRACE(factor);
    BrushObject brush;
    brush.SetWidthFactor(factor);
    EXPECT_EQ(brush.GetWidthFactor(), 1.0f);
    brush.ResetBrush();
    Add(brush, P(0, 0), 1);
    Add(brush, P(12, 0), 4);
    EXPECT_EQ(brush.points().size(), 8u);  // as with factor 1
  }
}

TEST(BrushObjectTest, OnePointPairInsertsAtMost256Points) {
  BrushObject brush;
  brush.ResetBrush();
  Add(brush, P(0, 0), 1);
  // (1000 − 1) / 0.5 would be 1998 points. The count is cut to 256 and the steps grow instead, so
  // the last inserted point still reaches the new place and width.
  Add(brush, P(100, 0), 1000);
  EXPECT_EQ(brush.points().size(), 2u + BrushObject::kMaxInsertedPoints);
  const auto& points = brush.points();
  EXPECT_EQ(points[points.size() - 2], P(100, 0));
  EXPECT_FLOAT_EQ(brush.widths()[brush.widths().size() - 2], 1000);
  // A zero step makes an endless count, which inserts nothing.
  EXPECT_TRUE(brush.InterpolationPoints(P(0, 0), P(1, 0), 1, 2, 0).empty());
  EXPECT_TRUE(brush.InterpolationPoints(P(0, 0), P(1, 0), 1, 1, 0).empty());
}

TEST(BrushObjectTest, PeerNumbersStayBounded) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  // The span from −kMax to kMax overflows a float although both ends are finite, and still gets
  // the capped count. An end that is itself NaN or infinite gets no points.
  struct Case {
    float factor, wa, wb;
    size_t inserted;  // by InterpolationPoints at the factor's step
  } cases[] = {
      {0, 1, 4, 6},  // counts as 1.0: (4 − 1) / 0.5
      {kNaN, 1, 4, 6},
      {1e-9f, 1, 4, BrushObject::kMaxInsertedPoints},
      {1, 0, 1e30f, BrushObject::kMaxInsertedPoints},
      {1, -kMax, kMax, BrushObject::kMaxInsertedPoints},
      {1, 0, kNaN, 0},
      {1, kNaN, 2, 0},
      {1, 0, kInf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.factor << " " << c.wa << " " << c.wb);
    BrushObject brush;
    brush.SetWidthFactor(c.factor);
    brush.ResetBrush();
    const float step = brush.GetWidthFactor() * 0.5f;
    const auto inserted =
        brush.InterpolationPoints(P(0, 0), P(50, 0), c.wa, c.wb, step);
    EXPECT_EQ(inserted.size(), c.inserted);
    if (!inserted.empty() && std::isfinite(c.wb)) {
      EXPECT_EQ(inserted.back().first, P(50, 0));
      EXPECT_FLOAT_EQ(inserted.back().second, c.wb);
    }
    std::vector<SkPoint> points;
    std::vector<BrushObject::Line_Segment> segments;
    brush.InsertValue(P(0, 0), P(50, 0), c.wa, c.wb, step, points, segments);
    EXPECT_LE(points.size(), size_t{BrushObject::kMaxInsertedPoints});
    // The same widths again through AddPoint, which stores its two given points and at most 256
    // between them.
    Add(brush, P(0, 0), c.wa);
    Add(brush, P(50, 0), c.wb);
    EXPECT_LE(brush.points().size(), 2u + BrushObject::kMaxInsertedPoints);
  }
}

TEST(BrushObjectTest, FurtherBuilders) {
  BrushObject brush;
  brush.ResetBrush();
  Add(brush, P(0, 0), 2);
  Add(brush, P(4, 0), 2);
  Add(brush, P(8, 0), 2);
  EXPECT_EQ(brush.CalcAvgPoint(0, 2), P(4, 0));
  EXPECT_EQ(brush.CalcAvgPoint(1, 1), P(4, 0));

  // A steep line clamps its inverse slope to 2.
  std::vector<SkPoint> points;
  std::vector<BrushObject::Line_Segment> segments;
  // (3 − 1) / 1 = 2 points: one halfway and one on the end.
  brush.InsertValue(P(0, 0), P(10, 10), 1, 3, 1, points, segments);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], P(5, 5));
  EXPECT_EQ(points[1], P(10, 10));
  EXPECT_EQ(segments[1].width, 3);
  // Only the points are emptied; `segments` keeps the pieces of the first call and is not looked
  // at again.
  points.clear();
  brush.InsertValue(P(0, 0), P(0, 10), 1, 3, 1, points, segments);
  EXPECT_EQ(points, (std::vector<SkPoint>{P(0, 5), P(0, 10)}));

  BrushObject simple;
  simple.paint().setStrokeWidth(7);
  for (float x : {0.0f, 10.0f, 20.0f})
    simple.AddPointSimplely(P(x, 0));
  ASSERT_EQ(simple.segments().size(), 3u);
  EXPECT_EQ(simple.segments()[2].width, 7);
  // The second point draws only as far as the midpoint, (0 + 10) / 2 = 5.
  EXPECT_EQ(simple.segments()[1].path.getBounds(),
            SkRect::MakeLTRB(0, 0, 5, 0));
}

TEST(BrushObjectTest, FitLineSnapsAFastStrokeOntoItsLine) {
  lorvan::FakeClock clock;
  lorvan::Clock::SetForTesting(&clock);
  BrushObject brush;
  brush.ResetBrush();
  for (float x : {0.0f, 10.0f, 20.0f})
    Add(brush, P(x, 0), 2);
  // 3 off the line y = 0 on which the three stored points lie. FitLine stores nothing, so the
  // calls below all measure from (20, 0).
  SkPoint p = P(30, 3);
  brush.FitLine(p);  // the first call only notes the time
  EXPECT_EQ(p, P(30, 3));
  clock.Advance(1);  // 10 pixels in 1 ms
  brush.FitLine(p);
  EXPECT_EQ(p, P(30, 0));
  clock.Advance(10);  // 1 pixel per ms: too slow to snap
  p = P(30, 3);
  brush.FitLine(p);
  EXPECT_EQ(p, P(30, 3));
  // The fake clock is a local, so it has to be taken out before it goes out of scope.
  lorvan::Clock::SetForTesting(nullptr);
}

}  // namespace
