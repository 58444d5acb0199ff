/*
 * Checks the record helpers one group at a time with GoogleTest, mostly through tables of inputs
 * and expected results walked by a single loop. The rows concentrate on the edges of each helper:
 * which sides count as inside, what degenerate shapes give, and what happens near the integer
 * limits. The tests share no state, so they can run in any order. The last one needs real pixels
 * and draws into a small bitmap of its own.
 */
#include "ppapi-board/record/util.h"

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

namespace {

// MakeLTRB keeps the sides as given, so R(10, 10, 0, 0) reaches the helper as a truly unsorted
// rectangle.
SkRect R(float l, float t, float r, float b) {
  return SkRect::MakeLTRB(l, t, r, b);
}
SkPoint P(float x, float y) {
  return SkPoint::Make(x, y);
}

// The side that limits the scale fills the target and the rest is split evenly. For 1600 x 900 in
// 800 x 800 the scale is 1/2, the height 450, and the 350 left over put y at 175. In the second
// row the target's origin counts too: x is 10 + 350 / 2 = 185. The last row multiplies 100000 by
// 100000, which is 10^10.
TEST(UtilTest, LetterBoxRect) {
  struct {
    pp::Rect s, t, want;
  } cases[] = {
      {{1600, 900}, {0, 0, 800, 800}, {0, 175, 800, 450}},
      {{900, 1600}, {10, 20, 800, 800}, {185, 20, 450, 800}},
      {{0, 900}, {10, 20, 800, 800}, {10, 20, 0, 0}},
      {{900, 0}, {10, 20, 800, 800}, {10, 20, 0, 0}},
      // Products beyond 32 bits.
      {{100000, 100000}, {0, 0, 100000, 50000}, {25000, 0, 50000, 50000}},
  };
  for (const auto& c : cases) {
    pp::Rect got = LetterBoxRect(c.s, c.t);
    EXPECT_EQ(got.x(), c.want.x());
    EXPECT_EQ(got.y(), c.want.y());
    EXPECT_EQ(got.width(), c.want.width());
    EXPECT_EQ(got.height(), c.want.height());
  }
}

TEST(UtilTest, StrSplitAndKillEUSpace) {
  using V = std::vector<std::string>;
  // Adjacent delimiters keep the empty field between them.
  EXPECT_EQ(StrSplit("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(StrSplit("a,", ","), (V{"a", ""}));
  EXPECT_EQ(StrSplit("", ","), (V{""}));
  // The delimiter matches as a whole string, not as a set of characters, and one at the very end
  // still opens a last, empty field.
  EXPECT_EQ(StrSplit("x####y####", "####"), (V{"x", "y", ""}));
  // The literal is cut before the b because a hex escape takes every hex digit that follows it,
  // and b is one.
  std::string s =
      "a\xE2\x80\x82"
      "b";
  KillEUSpace(s);
  EXPECT_EQ(s, "a b");
  s = "\xE2\x80\x82\xE2\x80\x82";
  KillEUSpace(s);
  EXPECT_EQ(s, "  ");
  // Only two of the three bytes of an en space: the incomplete sequence has to stay untouched.
  s = "\xE2\x80";
  KillEUSpace(s);
  EXPECT_EQ(s, "\xE2\x80");
}

TEST(UtilTest, ArrowHead) {
  ARROWSTRUCT head{6, 0.5f, false, false};
  SkPath open = GetArrowTrianglePath(head, P(0, 0), P(100, 0));
  ASSERT_EQ(open.countPoints(), 3);
  // The wing's expected x is 100 - 6 / tan(0.5), about 89.02, and the two wings lie 3, half the
  // size, on either side of the shaft.
  EXPECT_NEAR(open.getPoint(0).fX, 89.02f, 0.01f);
  EXPECT_NEAR(open.getPoint(0).fY, 3, 1e-4);
  EXPECT_EQ(open.getPoint(1), P(100, 0));
  EXPECT_NEAR(open.getPoint(2).fY, -3, 1e-4);
  head.closed = true;
  SkPath closed = GetArrowTrianglePath(head, P(0, 0), P(100, 0));
  EXPECT_EQ(closed.countPoints(), 4);
  // The closed head begins at the tip, where the open one begins at a wing, so callers cannot rely
  // on one point order for both.
  EXPECT_EQ(closed.getPoint(0), P(100, 0));
  // A zero-length arrow has no head (never NaN points).
  EXPECT_TRUE(GetArrowTrianglePath(head, P(5, 5), P(5, 5)).isEmpty());
}

// Pins which limits are inclusive. The rectangle border takes a point exactly 10 away but not
// 10.5, while the arrow refuses one exactly 5 from its shaft and the brush one exactly 10 from its
// point. The centre of the thin oval counts as border because the oval is 10 high and its edge is
// only 5 away. Shapes without area or length give false even for a point lying on them.
TEST(UtilTest, PointTests) {
  struct {
    const char* what;
    bool got, want;
  } cases[] = {
      {"rect corner in", SkPtInRect(R(0, 0, 10, 10), P(0, 0)), true},
      {"rect right edge out", SkPtInRect(R(0, 0, 10, 10), P(10, 5)), false},
      {"unsorted rect in", SkPtInRect(R(10, 10, 0, 0), P(0, 0)), true},
      {"unsorted right out", SkPtInRect(R(10, 10, 0, 0), P(10, 5)), false},
      {"border centre", SkPtInRectBorder(R(0, 0, 100, 100), P(50, 50)), false},
      {"border inside", SkPtInRectBorder(R(0, 0, 100, 100), P(5, 50)), true},
      {"border -10", SkPtInRectBorder(R(0, 0, 100, 100), P(-10, 50)), true},
      {"border -10.5", SkPtInRectBorder(R(0, 0, 100, 100), P(-10.5f, 50)),
       false},
      {"border corner out", SkPtInRectBorder(R(0, 0, 100, 100), P(110, 110)),
       true},
      {"tri border near",
       SkPtInTriangleBorder(P(0, 0), P(100, 0), P(0, 100), R(0, 0, 100, 100),
                            P(50, 4)),
       true},
      {"tri border far",
       SkPtInTriangleBorder(P(0, 0), P(100, 0), P(0, 100), R(0, 0, 100, 100),
                            P(50, 20)),
       false},
      {"tri border out of bounds",
       SkPtInTriangleBorder(P(0, 0), P(100, 0), P(0, 100), R(0, 0, 100, 100),
                            P(101, 4)),
       false},
      {"tri degenerate edge never near",
       SkPtInTriangleBorder(P(0, 0), P(0, 0), P(0, 0), R(-5, -5, 5, 5),
                            P(0, 0)),
       false},
      {"tri2 inside", SkPtInTriangle2(P(10, 10), P(0, 0), P(100, 0), P(0, 100)),
       true},
      {"tri2 vertex", SkPtInTriangle2(P(0, 0), P(0, 0), P(100, 0), P(0, 100)),
       true},
      {"tri2 outside",
       SkPtInTriangle2(P(60, 60), P(0, 0), P(100, 0), P(0, 100)), false},
      {"tri2 degenerate", SkPtInTriangle2(P(1, 1), P(0, 0), P(1, 1), P(2, 2)),
       false},
      {"arrow h near", SkPtInArrowPath(P(0, 0), P(100, 0), P(50, 4)), true},
      {"arrow h at 5", SkPtInArrowPath(P(0, 0), P(100, 0), P(50, 5)), false},
      {"arrow h past end", SkPtInArrowPath(P(0, 0), P(100, 0), P(101, 0)),
       false},
      {"arrow diag near", SkPtInArrowPath(P(0, 0), P(100, 100), P(50, 53)),
       true},
      {"arrow diag out of box", SkPtInArrowPath(P(0, 0), P(100, 100), P(-1, 0)),
       false},
      {"arrow zero length", SkPtInArrowPath(P(3, 3), P(3, 3), P(3, 3)), false},
      {"oval border centre", SkPtInOvalBorder(R(0, 0, 100, 50), P(50, 25)),
       false},
      {"oval border edge", SkPtInOvalBorder(R(0, 0, 100, 50), P(2, 25)), true},
      {"thin oval centre", SkPtInOvalBorder(R(0, 0, 100, 10), P(50, 5)), true},
      {"oval in", SkPtInOval(P(50, 25), R(0, 0, 100, 50)), true},
      {"oval corner out", SkPtInOval(P(1, 1), R(0, 0, 100, 50)), false},
      {"brush near", SkPtInBrushPath({P(0, 0), P(20, 0)}, P(29, 0)), true},
      {"brush at 10", SkPtInBrushPath({P(0, 0)}, P(10, 0)), false},
      {"brush empty", SkPtInBrushPath({}, P(0, 0)), false},
  };
  // The helpers already ran while the table was being built, so the loop only compares, and the
  // streamed label is what identifies a failing row.
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(UtilTest, TextHitsAndLength) {
  // With a null typeface the font is whatever Skia falls back to, so the test measures the text
  // instead of expecting a fixed width.
  SkFont font(nullptr, 20);
  float len = GetLengthOfText("Hello", font);
  EXPECT_GT(len, 20);
  SkRect bounds = R(0, 0, 100, 42);
  std::vector<std::string> lines = {"Hello", "Hi"};
  EXPECT_TRUE(SkPtInTextVector(P(1, 1), bounds, lines, font));
  // A y of 25 lands on the second line. A y of 41 misses although the bounds reach 42, so being
  // inside the bounds is not enough for a hit.
  EXPECT_TRUE(SkPtInTextVector(P(1, 25), bounds, lines, font));
  EXPECT_FALSE(SkPtInTextVector(P(len + 1, 5), bounds, lines, font));
  EXPECT_FALSE(SkPtInTextVector(P(1, 41), bounds, lines, font));
  EXPECT_FALSE(SkPtInTextVector(P(1, 1), bounds, {}, font));
}

// Touching counts as intersecting, and collinear segments intersect only if their ranges meet:
// 0..10 and 5..15 do, 0..10 and 11..15 do not. Overlapping bounding boxes prove nothing. In the
// last row both ends of the second segment lie on one side of the first, with cross products of
// -60 and -70.
TEST(UtilTest, LineIntersect) {
  struct {
    const char* what;
    SkPoint a, b, c, d;
    bool want;
  } cases[] = {
      {"crossing", P(0, 0), P(10, 10), P(0, 10), P(10, 0), true},
      {"crossing reversed", P(10, 10), P(0, 0), P(10, 0), P(0, 10), true},
      {"touching at an end", P(0, 0), P(10, 0), P(10, 0), P(10, 10), true},
      {"T touch", P(0, 0), P(10, 0), P(5, 0), P(5, 10), true},
      {"apart", P(0, 0), P(10, 0), P(0, 5), P(10, 5), false},
      {"parallel overlapping boxes", P(0, 0), P(10, 10), P(0, 1), P(10, 11),
       false},
      {"collinear overlapping", P(0, 0), P(10, 0), P(5, 0), P(15, 0), true},
      {"collinear apart", P(0, 0), P(10, 0), P(11, 0), P(15, 0), false},
      {"same side", P(0, 0), P(10, 0), P(2, 1), P(8, 3), false},
      {"boxes overlap, no cross", P(0, 0), P(10, 10), P(6, 0), P(10, 3), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLineIntersect(c.a, c.b, c.c, c.d), c.want) << c.what;
}

TEST(UtilTest, RectangleTests) {
  // One end inside is enough, and so is a line that passes through with both ends outside.
  EXPECT_TRUE(IsLineInRect(R(0, 0, 10, 10), P(5, 5), P(50, 50)));
  EXPECT_TRUE(IsLineInRect(R(0, 0, 10, 10), P(-5, 5), P(15, 5)));
  EXPECT_TRUE(IsLineInRect(R(10, 10, 0, 0), P(-5, 5), P(15, 5)));
  EXPECT_FALSE(IsLineInRect(R(0, 0, 10, 10), P(-5, -5), P(-5, 15)));
  // The bounds are left empty here, yet the edge along y = 0 must still be found.
  EXPECT_TRUE(IsTriangleInRect(R(40, -5, 60, 5), SkRect(), P(0, 0), P(100, 0),
                               P(0, 100)));
  // The area lies wholly inside the triangle and touches no edge, so the answer is false: the
  // outline is tested, not the interior.
  EXPECT_FALSE(IsTriangleInRect(R(10, 10, 20, 20), SkRect(), P(0, 0), P(100, 0),
                                P(0, 100)));
  SkRect box = R(0, 0, 100, 100);
  EXPECT_FALSE(IsRectBorderInRect(R(40, 40, 60, 60), box));
  EXPECT_TRUE(IsRectBorderInRect(R(90, 40, 110, 60), box));
  // An area that surrounds the whole box counts, although no side of one crosses a side of the
  // other.
  EXPECT_TRUE(IsRectBorderInRect(R(-10, -10, 110, 110), box));
  EXPECT_FALSE(IsRectBorderInRect(R(100, 0, 110, 10), box));  // touching
  SkRect oval = R(0, 0, 100, 50);
  EXPECT_FALSE(IsOvalBorderInRect(R(45, 20, 55, 30), oval));
  EXPECT_TRUE(IsOvalBorderInRect(R(-5, 20, 5, 30), oval));
  // At x 40 and 60 the oval's top is at about y 0.51, so both lower corners of the area are
  // outside it. Only the middle of the lower side dips past the edge at (50, 0), which a test of
  // corners alone would miss.
  EXPECT_TRUE(IsOvalBorderInRect(R(40, -5, 60, 0.2f), oval));
  EXPECT_FALSE(IsOvalBorderInRect(R(200, 0, 210, 10), oval));
}

TEST(UtilTest, PointsWidthsAndProjection) {
  SkPath path;
  EXPECT_TRUE(GetPoints(path).empty());
  path.moveTo(0, 0);
  path.quadTo(5, 5, 10, 0);
  EXPECT_EQ(GetPoints(path),
            (std::vector<SkPoint>{P(0, 0), P(5, 5), P(10, 0)}));
  EXPECT_FALSE(IsTouchBrush({3, 3, 3}));
  EXPECT_TRUE(IsTouchBrush({3, 3.01f}));
  EXPECT_FALSE(IsTouchBrush({3}));
  // The eleventh width is not looked at, while the tenth, in the next check, still is.
  EXPECT_FALSE(IsTouchBrush({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
  EXPECT_TRUE(IsTouchBrush({1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
  // The foot lies at t = (10 * 10 + 0 * 10) / 200 = 0.5 along the line. The two checks after it
  // cover the vertical and the horizontal line.
  EXPECT_EQ(GetProjectiveInLine(P(0, 0), P(10, 10), P(10, 0)), P(5, 5));
  EXPECT_EQ(GetProjectiveInLine(P(3, 0), P(3, 10), P(7, 4)), P(3, 4));
  EXPECT_EQ(GetProjectiveInLine(P(0, 2), P(10, 2), P(7, 4)), P(7, 2));
  // Thresholds in double: a float difference of 1e-7 counts as vertical.
  EXPECT_EQ(GetProjectiveInLine(P(1, 0), P(1.0000001f, 10), P(7, 4)).fY, 4);
}

// The -3 row matters because -3 % 2 is -1 in C++, so a check for a remainder of 1 would miss
// negative odd values. The rows at both ends of the range must come out without overflow.
TEST(UtilTest, EvenRounding) {
  struct {
    int32_t in, up, down;
  } cases[] = {
      {4, 4, 4},
      {3, 4, 2},
      {-3, -2, -4},
      {0, 0, 0},
      {INT_MAX, INT_MAX - 1, INT_MAX - 1},
      {INT_MIN, INT_MIN, INT_MIN},
      {INT_MIN + 1, INT_MIN + 2, INT_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundUpToEven(c.in), c.up) << c.in;
    EXPECT_EQ(RoundDownToEven(c.in), c.down) << c.in;
  }
}

TEST(UtilTest, CentreMarkAndRestoreGuard) {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(40, 40);
  bitmap.eraseColor(SK_ColorWHITE);
  SkCanvas canvas(bitmap);
  SkPaint shape;
  shape.setStrokeWidth(10);
  {
    // The guard comes before saveLayer, as its single restore is meant to undo that save.
    SkAutoCanvasRestoreLayer guard(&canvas);
    canvas.saveLayer(nullptr, nullptr);
    // A fresh canvas has a save count of 1, so the layer makes it 2.
    EXPECT_EQ(canvas.getSaveCount(), 2);
    DrawCircleCenter(&canvas, R(0, 0, 40, 40), shape, CENTER_DOT);
  }
  EXPECT_EQ(canvas.getSaveCount(), 1);
  // What is drawn in a layer reaches the bitmap only at the restore, so the pixels are read after
  // the scope has ended.
  EXPECT_EQ(bitmap.getColor(20, 20), SK_ColorBLACK);
  EXPECT_EQ(bitmap.getColor(20, 30), SK_ColorWHITE);
  shape.setStyle(SkPaint::kStrokeAndFill_Style);
  shape.setColor(SK_ColorBLACK);
  bitmap.eraseColor(SK_ColorBLACK);
  DrawCircleCenter(&canvas, R(0, 0, 40, 40), shape, CENTER_CROSS);
  // On a black filled shape the mark has to come out white to be seen. It covers the pixel 3 below
  // the centre but not the one 7 below.
  EXPECT_EQ(bitmap.getColor(20, 23), SK_ColorWHITE);
  EXPECT_EQ(bitmap.getColor(20, 27), SK_ColorBLACK);
  // Both the helper and the guard have to accept a null canvas.
  DrawCircleCenter(nullptr, R(0, 0, 40, 40), shape, CENTER_CROSS);
  SkAutoCanvasRestoreLayer none(nullptr);
}

}  // namespace
