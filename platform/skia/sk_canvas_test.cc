/*
 * Draws small scenes into in-memory bitmaps and reads pixels back to check coverage, blending,
 * clipping, layers, image sampling, text and drawn-area tracking. Each test fills a bitmap with a
 * known colour, makes a canvas that shares its pixels, draws, and reads the bitmap directly
 * without a flush. Exact comparisons with a solid colour rely on probes that are wholly covered or
 * not covered at all, because a partly covered pixel gives a mixed colour. Where blending rounds,
 * Near allows a few levels per channel. When moving a shape, work out its probe points again.
 */
#include "platform/skia/sk_canvas.h"

#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "platform/skia/sk_font.h"

namespace {

// Pass opaque as false when a test needs the bitmap to store alpha below 255. A failed allocation
// is recorded as a test failure, but the test runs on.
SkBitmap MakeBitmap(int w, int h, SkColor fill, bool opaque = true) {
  SkBitmap bm;
  EXPECT_TRUE(bm.tryAllocN32Pixels(w, h, opaque));
  bm.eraseColor(fill);
  return bm;
}

// Anti-aliasing is on, so edges that fall between pixels come out mixed. The hairline tests switch
// it off to get whole pixels.
SkPaint Stroke(SkColor c,
               SkScalar width,
               SkPaint::Cap cap = SkPaint::kButt_Cap) {
  SkPaint p;
  p.setColor(c);
  p.setStyle(SkPaint::kStroke_Style);
  p.setStrokeWidth(width);
  p.setStrokeCap(cap);
  p.setAntiAlias(true);
  return p;
}

// Compares the four channels separately, alpha included, so errors do not add up across them. The
// int parameters keep the subtraction signed when the first value is the smaller.
bool Near(SkColor a, SkColor b, int tol = 3) {
  auto d = [](int x, int y) { return std::abs(x - y); };
  return d(SkColorGetA(a), SkColorGetA(b)) <= tol &&
         d(SkColorGetR(a), SkColorGetR(b)) <= tol &&
         d(SkColorGetG(a), SkColorGetG(b)) <= tol &&
         d(SkColorGetB(a), SkColorGetB(b)) <= tol;
}

TEST(SkCanvasTest, RedLineReadsBackRedInBgraBytes) {
  SkBitmap bm = MakeBitmap(40, 20, 0xFF1B1A1A);
  SkCanvas canvas(bm);
  // A width of 4 around y = 10 covers rows 8 to 11 completely, so row 10 holds pure red and row 2
  // stays background.
  canvas.drawLine(0, 10, 40, 10, Stroke(SK_ColorRED, 4));
  // Reads raw bytes because getColor would hide a wrong channel order in memory.
  const uint8_t* px = reinterpret_cast<const uint8_t*>(bm.getAddr32(20, 10));
  EXPECT_EQ(px[0], 0);                         // B
  EXPECT_EQ(px[1], 0);                         // G
  EXPECT_EQ(px[2], 255);                       // R
  EXPECT_EQ(px[3], 255);                       // A
  EXPECT_EQ(bm.getColor(20, 2), 0xFF1B1A1Au);  // margin untouched
}

// Every pixel a draw changes lies in the bounds taken after it, and a
// small draw does not report the bitmap.
TEST(SkCanvasTest, DrawnBoundsHoldWhatDrawsChanged) {
  SkBitmap bm = MakeBitmap(200, 120, 0xFF1B1A1A);
  SkCanvas canvas(bm);
  EXPECT_EQ(canvas.takeDrawnBounds(), SkIRect::MakeWH(200, 120))
      << "a new canvas counts as drawn all over";
  // Taking the bounds also resets them, which gives the rows below an empty start.
  EXPECT_TRUE(canvas.takeDrawnBounds().isEmpty());
  SkBitmap picture = MakeBitmap(8, 8, SK_ColorBLUE);
  sk_sp<SkImage> image = SkImage::MakeFromBitmap(picture);
  const struct {
    const char* what;
    std::function<void(SkCanvas&)> draw;
  } rows[] = {
      {"round-capped quad and line",
       [](SkCanvas& c) {
         SkPath path;
         path.moveTo(10, 10);
         path.quadTo(20, 30, 30, 12);
         path.moveTo(30, 12);
         path.lineTo(36, 18);
         // Width 7 with round caps puts ink 3.5 pixels beyond the path's ends, so bounds made from
         // the points alone would fail.
         c.drawPath(path, Stroke(SK_ColorRED, 7, SkPaint::kRound_Cap));
       }},
      {"rotated rectangle",
       [](SkCanvas& c) {
         c.save();
         // The turned rectangle reaches up to about y = 46.3, above its unrotated top of 50, so
         // the bounds have to follow the matrix.
         c.rotate(30, 100, 60);
         SkPaint fill;
         fill.setColor(SK_ColorGREEN);
         fill.setAntiAlias(true);
         c.drawRect(SkRect::MakeXYWH(90, 50, 20, 10), fill);
         c.restore();
       }},
      {"scaled image",
       [&image](SkCanvas& c) {
         SkPaint paint;
         paint.setFilterQuality(kMedium_SkFilterQuality);
         // Fractional edges leave partly covered pixels around the picture, and those must lie
         // within the bounds too.
         c.drawImageRect(image, SkRect::MakeXYWH(150.5f, 80.25f, 17, 13),
                         &paint);
       }},
      {"multiply layer",
       [](SkCanvas& c) {
         SkPaint layer;
         layer.setAlphaf(0.7f);
         layer.setBlendMode(SkBlendMode::kMultiply);
         // The stroke lands in the layer and reaches the bitmap only at restore. The layer has no
         // bounds of its own, so the size limit below fails if restore reports the whole layer.
         c.saveLayer(nullptr, &layer);
         c.drawPath(SkPath().moveTo(60, 90).lineTo(80, 100),
                    Stroke(SK_ColorYELLOW, 9, SkPaint::kRound_Cap));
         c.restore();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SkBitmap before;
    // Needs its own pixel memory: a plain SkBitmap copy would share the pixels and show no change.
    ASSERT_TRUE(before.tryAllocPixels(bm.info()));
    memcpy(before.getPixels(), bm.getPixels(), bm.computeByteSize());
    row.draw(canvas);
    // Taken after each row, so every draw is measured on its own.
    const SkIRect drawn = canvas.takeDrawnBounds();
    EXPECT_FALSE(drawn.isEmpty());
    // The limit is 6000 pixels, a quarter of the bitmap; bounds that simply named everything would
    // otherwise pass the containment check.
    EXPECT_LT(drawn.width() * drawn.height(), 200 * 120 / 4);
    int changed = 0, outside = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (*bm.getAddr32(x, y) == *before.getAddr32(x, y))
          continue;
        ++changed;
        if (!drawn.contains(x, y))
          ++outside;
      }
    }
    // Guards against a draw that does nothing, for which no changed pixel could lie outside.
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outside, 0);
  }
  canvas.drawColor(SK_ColorWHITE, SkBlendMode::kSrc);
  EXPECT_EQ(canvas.takeDrawnBounds(), SkIRect::MakeWH(200, 120));
}

TEST(SkCanvasTest, WidthZeroIsOnePixelHairlineAtAnyScale) {
  for (SkScalar scale : {1.0f, 4.0f}) {
    SkBitmap bm = MakeBitmap(100, 100, SK_ColorWHITE);
    SkCanvas canvas(bm);
    canvas.scale(scale, scale);
    SkPaint p = Stroke(SK_ColorBLACK, 0);
    p.setAntiAlias(false);
    // Dividing by the scale keeps the line at the same device position: 50.5 / 4 = 12.625, and the
    // matrix brings it back to 50.5, the centre of row 50. Only the width could then differ, and
    // rows 49 and 51 would show it.
    canvas.drawLine(10 / scale, 50.5f / scale, 90 / scale, 50.5f / scale, p);
    EXPECT_EQ(bm.getColor(50, 50), SK_ColorBLACK) << scale;
    EXPECT_EQ(bm.getColor(50, 49), SK_ColorWHITE) << scale;
    EXPECT_EQ(bm.getColor(50, 51), SK_ColorWHITE) << scale;
  }
}

// The line starts at x = 20 with a half width of 5. A butt cap stops there, a square cap fills
// back to x = 15, and a round cap is a disc of radius 5. The disc covers pixel (16, 50) fully but
// (16, 46) only in part, which is not pure black.
TEST(SkCanvasTest, CapsAndDashes) {
  struct Case {
    SkPaint::Cap cap;
    bool beyond_end;   // (16, 50): past the end by 4
    bool past_corner;  // (16, 46): past the end and off the axis
  } cases[] = {{SkPaint::kButt_Cap, false, false},
               {SkPaint::kSquare_Cap, true, true},
               {SkPaint::kRound_Cap, true, false}};
  for (const Case& c : cases) {
    SkBitmap bm = MakeBitmap(100, 100, SK_ColorWHITE);
    SkCanvas canvas(bm);
    canvas.drawLine(20, 50, 80, 50, Stroke(SK_ColorBLACK, 10, c.cap));
    EXPECT_EQ(bm.getColor(50, 50), SK_ColorBLACK);
    EXPECT_EQ(bm.getColor(16, 50) == SK_ColorBLACK, c.beyond_end) << c.cap;
    EXPECT_EQ(bm.getColor(16, 46) == SK_ColorBLACK, c.past_corner) << c.cap;
  }

  SkBitmap bm = MakeBitmap(100, 20, SK_ColorWHITE);
  SkCanvas canvas(bm);
  SkPaint dash = Stroke(SK_ColorBLACK, 4);
  // Ten on and ten off from phase 0 inks 0..10, 20..30 and so on to 80..90, so 5 and 25 hit dashes
  // while 15 and 95 hit gaps.
  const SkScalar intervals[] = {10, 10};
  dash.setPathEffect(SkDashPathEffect::Make(intervals, 2, 0));
  canvas.drawLine(0, 10, 100, 10, dash);
  EXPECT_EQ(bm.getColor(5, 10), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(15, 10), SK_ColorWHITE);
  EXPECT_EQ(bm.getColor(25, 10), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(95, 10), SK_ColorWHITE);
}

TEST(SkCanvasTest, PointsAreSquaresOrDiscs) {
  SkBitmap bm = MakeBitmap(100, 50, SK_ColorWHITE);
  SkCanvas canvas(bm);
  // The square spans 20 to 30 both ways, so pixel (20, 20) is its corner and row 31 is clear. The
  // disc has radius 5, and the nearest corner of pixel (70, 20) is about 5.7 from its centre.
  canvas.drawPoint(25, 25, Stroke(SK_ColorBLACK, 10, SkPaint::kButt_Cap));
  canvas.drawPoint(75, 25, Stroke(SK_ColorBLACK, 10, SkPaint::kRound_Cap));
  EXPECT_EQ(bm.getColor(20, 20), SK_ColorBLACK);  // square corner
  EXPECT_EQ(bm.getColor(70, 20), SK_ColorWHITE);  // outside the disc
  EXPECT_EQ(bm.getColor(75, 21), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(25, 31), SK_ColorWHITE);
  // A hairline point is a single pixel.
  SkPaint hair = Stroke(SK_ColorBLACK, 0);
  hair.setAntiAlias(false);
  // The half coordinates name the centre of pixel (50, 45), so the dot does not sit on a border
  // between pixels.
  canvas.drawPoint(50.5f, 45.5f, hair);
  EXPECT_EQ(bm.getColor(50, 45), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(51, 45), SK_ColorWHITE);
  EXPECT_EQ(bm.getColor(50, 46), SK_ColorWHITE);
}

TEST(SkCanvasTest, ShapesCoverInteriorsNotMargins) {
  SkBitmap bm = MakeBitmap(200, 100, SK_ColorWHITE);
  SkCanvas canvas(bm);
  SkPaint fill;
  fill.setColor(SK_ColorBLACK);
  fill.setAntiAlias(true);
  canvas.drawCircle(50, 50, 20, fill);
  canvas.drawOval(SkRect::MakeLTRB(110, 40, 190, 60), fill);
  SkPaint outline = Stroke(SK_ColorBLACK, 2);
  canvas.drawRect(SkRect::MakeLTRB(5, 5, 195, 95), outline);
  struct Probe {
    int x, y;
    // Probes lie on both sides of each edge. The circle's top is at y = 30, between 32 and 27;
    // (65, 65) is about 21 from its centre, beyond the radius of 20. (112, 42) is inside the
    // oval's box but outside its curve. The outline covers 4..6 on the left, so 5 is ink and 8 is
    // not.
    bool ink;
  } probes[] = {{50, 50, true},   {50, 32, true},  {50, 27, false},
                {65, 65, false},  {185, 50, true}, {112, 42, false},
                {150, 45, true},  {5, 50, true},   {8, 50, false},
                {196, 50, false}, {2, 2, false}};
  for (const Probe& p : probes) {
    EXPECT_EQ(bm.getColor(p.x, p.y) == SK_ColorBLACK, p.ink)
        << p.x << "," << p.y << " " << std::hex << bm.getColor(p.x, p.y);
  }
}

TEST(SkCanvasTest, TranslucentStrokeAndFillBlendsOnce) {
  SkBitmap bm = MakeBitmap(100, 100, SK_ColorWHITE);
  SkCanvas canvas(bm);
  // The stroke spans 15..25 on the left and the fill starts at 20, so x = 21 lies in both. One
  // blend of half red over white leaves green near 127; blending the two parts separately would
  // bring it to about 63 there.
  SkPaint p = Stroke(SkColorSetARGB(128, 255, 0, 0), 10);
  p.setStyle(SkPaint::kStrokeAndFill_Style);
  canvas.drawRect(SkRect::MakeLTRB(20, 20, 80, 80), p);
  SkColor centre = bm.getColor(50, 50);
  EXPECT_TRUE(Near(centre, SkColorSetRGB(255, 127, 127))) << std::hex << centre;
  EXPECT_EQ(bm.getColor(21, 50), centre);  // stroke over fill
  EXPECT_EQ(bm.getColor(17, 50), centre);  // stroke only
  EXPECT_EQ(bm.getColor(10, 50), SK_ColorWHITE);
}

TEST(SkCanvasTest, SolidBlurWidensLineKeepsCoreOpaque) {
  auto draw = [](bool blur) {
    SkBitmap bm = MakeBitmap(100, 100, SK_ColorBLACK);
    SkCanvas canvas(bm);
    SkPaint p = Stroke(SK_ColorRED, 4, SkPaint::kRound_Cap);
    // The solid style keeps the line itself at full strength and adds the blur outside it. The
    // core covers rows 48 to 51, so row 51 must stay pure red, row 55 must glow more faintly than
    // row 53, and distant pixels must stay black.
    if (blur)
      p.setMaskFilter(SkMaskFilter::MakeBlur(kSolid_SkBlurStyle, 3));
    canvas.drawLine(20, 50, 80, 50, p);
    return bm;
  };
  SkBitmap plain = draw(false), blurred = draw(true);
  EXPECT_EQ(plain.getColor(50, 50), SK_ColorRED);
  EXPECT_EQ(blurred.getColor(50, 50), SK_ColorRED);
  EXPECT_EQ(blurred.getColor(50, 51), SK_ColorRED);
  EXPECT_EQ(plain.getColor(50, 55), SK_ColorBLACK);
  EXPECT_GT(SkColorGetR(blurred.getColor(50, 55)), 20u);
  EXPECT_LT(SkColorGetR(blurred.getColor(50, 55)),
            SkColorGetR(blurred.getColor(50, 53)));
  EXPECT_EQ(blurred.getColor(50, 75), SK_ColorBLACK);
  EXPECT_EQ(blurred.getColor(5, 50), SK_ColorBLACK);
}

TEST(SkCanvasTest, StrictSourceRectLeavesNoFringe) {
  // Left half red, right half blue.
  SkBitmap src = MakeBitmap(20, 10, SK_ColorBLUE);
  // The blue half directly borders the source rectangle used below, so a sample that crosses the
  // border shows as a colour error.
  src.erase(SK_ColorRED, SkIRect::MakeLTRB(0, 0, 10, 10));
  sk_sp<SkImage> image = SkImage::MakeFromBitmap(src);
  ASSERT_TRUE(image);
  SkBitmap bm = MakeBitmap(100, 100, SK_ColorWHITE);
  SkCanvas canvas(bm);
  SkPaint p;
  p.setFilterQuality(kHigh_SkFilterQuality);
  // At ten times magnification, the centre of destination pixel 99 maps to 9.95, past the centre
  // of the last red column at 9.5. An interpolating filter would mix in blue column 10 there
  // unless strict mode keeps it out.
  canvas.drawImageRect(image, SkRect::MakeLTRB(0, 0, 10, 10),
                       SkRect::MakeLTRB(0, 0, 100, 100), &p,
                       SkCanvas::kStrict_SrcRectConstraint);
  for (int y : {0, 50, 99}) {
    for (int x : {0, 50, 98, 99})
      EXPECT_EQ(bm.getColor(x, y), SK_ColorRED) << x << "," << y;
  }
}

TEST(SkCanvasTest, ScaledImageClampsAtEdges) {
  SkBitmap src = MakeBitmap(2, 2, SK_ColorRED);
  sk_sp<SkImage> image = SkImage::MakeFromBitmap(src);
  SkBitmap bm = MakeBitmap(40, 40, SK_ColorWHITE);
  SkCanvas canvas(bm);
  SkPaint p;
  p.setFilterQuality(kMedium_SkFilterQuality);
  // Each source pixel grows to 20, so the centre of pixel 0 maps to 0.025, before the first source
  // centre at 0.5. Without clamping, the filter would blend in transparency and let the white
  // background through.
  canvas.drawImageRect(image, SkRect::MakeLTRB(0, 0, 40, 40), &p);
  EXPECT_EQ(bm.getColor(0, 0), SK_ColorRED);
  EXPECT_EQ(bm.getColor(39, 39), SK_ColorRED);

  SkBitmap out = MakeBitmap(9, 7, SK_ColorWHITE);
  // scalePixels must clamp as well. The ratios of 4.5 and 3.5 put the pixel borders off the grid.
  ASSERT_TRUE(image->scalePixels(out.pixmap(), kMedium_SkFilterQuality));
  EXPECT_EQ(out.getColor(0, 0), SK_ColorRED);
  EXPECT_EQ(out.getColor(8, 6), SK_ColorRED);
}

TEST(SkCanvasTest, AliasedClipFallsOnWholePixels) {
  SkBitmap bm = MakeBitmap(100, 100, SK_ColorWHITE);
  SkCanvas canvas(bm);
  // Without anti-aliasing the edges round to the nearest pixel: 10.4 to 10 and 50.6 to 51. Pixels
  // 10 to 50 are therefore inside at full strength.
  canvas.clipRect(SkRect::MakeLTRB(10.4f, 10.4f, 50.6f, 50.6f));
  canvas.drawColor(SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(10, 10), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(50, 50), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(9, 30), SK_ColorWHITE);
  EXPECT_EQ(bm.getColor(51, 30), SK_ColorWHITE);
  EXPECT_EQ(canvas.getDeviceClipBounds(), SkIRect::MakeLTRB(10, 10, 51, 51));

  // A clip set outside any save stays for all later drawing; a difference
  // clip inside a save goes with its restore.
  canvas.save();
  canvas.clipRect(SkRect::MakeLTRB(20, 20, 30, 30), SkClipOp::kDifference);
  canvas.drawColor(SK_ColorRED);
  EXPECT_EQ(bm.getColor(15, 15), SK_ColorRED);
  EXPECT_EQ(bm.getColor(25, 25), SK_ColorBLACK);
  canvas.restore();
  // After restore the hole at 20..30 is gone, but the outer clip still holds, so (25, 25) turns
  // blue while (60, 60) stays white.
  canvas.drawColor(SK_ColorBLUE);
  EXPECT_EQ(bm.getColor(25, 25), SK_ColorBLUE);
  EXPECT_EQ(bm.getColor(60, 60), SK_ColorWHITE);
}

TEST(SkCanvasTest, RotateAboutPointAndRestore) {
  SkBitmap bm = MakeBitmap(100, 100, SK_ColorWHITE);
  SkCanvas canvas(bm);
  SkPaint fill;
  fill.setColor(SK_ColorBLACK);
  canvas.save();
  // With y pointing down, a quarter turn about (50, 50) sends (x, y) to (100 - y, x). The
  // rectangle 60..90 by 45..55 lands on 45..55 by 60..90, so it covers (50, 75) and leaves (75,
  // 50).
  canvas.rotate(90, 50, 50);
  canvas.drawRect(SkRect::MakeLTRB(60, 45, 90, 55), fill);
  canvas.restore();
  EXPECT_EQ(bm.getColor(50, 75), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(75, 50), SK_ColorWHITE);
  canvas.drawRect(SkRect::MakeLTRB(60, 45, 90, 55), fill);  // unrotated now
  EXPECT_EQ(bm.getColor(75, 50), SK_ColorBLACK);
  // The count starts at 1 for the base record, so 1 means that save and restore balanced.
  EXPECT_EQ(canvas.getSaveCount(), 1);
}

TEST(SkCanvasTest, MultiplyLayerAppliesAlphaOnce) {
  SkBitmap bm = MakeBitmap(100, 60, SkColorSetRGB(0, 0, 255));
  SkCanvas canvas(bm);
  SkPaint layer;
  layer.setAlphaf(0.5f);
  layer.setBlendMode(SkBlendMode::kMultiply);
  canvas.saveLayer(nullptr, &layer);
  SkPaint yellow;
  yellow.setColor(SK_ColorYELLOW);
  canvas.drawRect(SkRect::MakeLTRB(10, 10, 60, 50), yellow);
  // Opaque yellow over yellow changes nothing inside the layer, so the overlap at 40..60 must
  // match the rest. If the layer's alpha were applied to each rectangle, the overlap would come
  // out darker, with blue near 64.
  canvas.drawRect(SkRect::MakeLTRB(40, 10, 90, 50), yellow);  // overlaps
  canvas.restore();
  SkColor single = bm.getColor(20, 30), both = bm.getColor(50, 30);
  EXPECT_EQ(single, both);
  // Yellow multiplied with blue is black; at half strength half blue.
  EXPECT_TRUE(Near(single, SkColorSetRGB(0, 0, 128))) << std::hex << single;
  // Where the layer is empty, multiplying must leave the backdrop alone.
  EXPECT_EQ(bm.getColor(95, 30), SkColorSetRGB(0, 0, 255));
}

TEST(SkCanvasTest, ReusedLayerStartsClear) {
  SkBitmap bm = MakeBitmap(200, 100, SK_ColorWHITE);
  SkCanvas canvas(bm);
  SkPaint black;
  black.setColor(SK_ColorBLACK);
  SkPaint white;
  white.setColor(SK_ColorWHITE);
  // First layer: a filled rectangle, a mitred zigzag and a blurred line.
  canvas.saveLayer(nullptr, nullptr);
  // The shapes are chosen for ink that spreads past their points, through stroke width, joins and
  // blur. Clearing a reused surface by too small an area would leave some of it behind.
  canvas.drawRect(SkRect::MakeLTRB(10, 10, 40, 40), black);
  SkPaint mitre = Stroke(SK_ColorBLACK, 10);
  mitre.setStrokeJoin(SkPaint::kMiter_Join);
  SkPath zigzag;
  zigzag.moveTo(60, 80).lineTo(70, 20).lineTo(80, 80);
  canvas.drawPath(zigzag, mitre);
  SkPaint glow = Stroke(SK_ColorBLACK, 4);
  glow.setMaskFilter(SkMaskFilter::MakeBlur(kSolid_SkBlurStyle, 4));
  canvas.drawLine(100, 50, 140, 50, glow);
  canvas.restore();
  EXPECT_EQ(bm.getColor(20, 20), SK_ColorBLACK);
  // Paint the base white again, then use a second layer elsewhere.
  canvas.drawRect(SkRect::MakeWH(150, 100), white);
  canvas.saveLayer(nullptr, nullptr);
  canvas.drawRect(SkRect::MakeLTRB(160, 10, 190, 40), black);
  canvas.restore();
  EXPECT_EQ(bm.getColor(175, 25), SK_ColorBLACK);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 150; ++x)
      ASSERT_EQ(bm.getColor(x, y), SK_ColorWHITE) << x << "," << y;
  }
}

TEST(SkCanvasTest, MultiplyLayerMatchesCairosBlend) {
  // The same scene composited by hand (aligned clip) and by Cairo (an
  // anti-aliased clip takes the general path).
  auto scene = [](bool aa_clip) {
    SkBitmap bm = MakeBitmap(120, 60, SK_ColorWHITE, false);
    SkCanvas canvas(bm);
    for (int i = 0; i < 6; ++i) {
      SkPaint band;
      // The bands step through different colours and opacities, from alpha 255 down to 105, so the
      // blend is compared over several backdrops.
      band.setColor(SkColorSetARGB(255 - i * 30, 40 * i, 255 - 40 * i, 90));
      canvas.drawRect(SkRect::MakeXYWH(i * 20, 0, 20, 60), band);
    }
    // The clip equals the bitmap in both scenes and cuts nothing off; only the anti-alias flag
    // differs, and it selects the compositing path.
    canvas.clipRect(SkRect::MakeLTRB(0, 0, 120, 60), aa_clip);
    SkPaint layer;
    layer.setAlphaf(0.77647066f);
    layer.setBlendMode(SkBlendMode::kMultiply);
    canvas.saveLayer(nullptr, &layer);
    SkPaint pen =
        Stroke(SkColorSetARGB(200, 250, 220, 30), 14, SkPaint::kRound_Cap);
    // The slanted, translucent stroke gives edge pixels many partial alphas, where rounding
    // differs most easily between the two paths. The tolerance of 2 covers that rounding.
    canvas.drawLine(5, 30, 115, 22, pen);
    canvas.restore();
    return bm;
  };
  SkBitmap hand = scene(false), cairo = scene(true);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 120; ++x) {
      ASSERT_TRUE(Near(hand.getColor(x, y), cairo.getColor(x, y), 2))
          << x << "," << y << " " << std::hex << hand.getColor(x, y) << " "
          << cairo.getColor(x, y);
    }
  }
}

TEST(SkCanvasTest, BadInputNeverStopsLaterDrawing) {
  SkBitmap bm = MakeBitmap(60, 60, SK_ColorWHITE);
  SkCanvas canvas(bm);
  SkPaint p;
  p.setColor(SK_ColorBLACK);
  SkPath bad;
  // One NaN and one infinite coordinate; the path must be skipped whole, so (30, 10) stays white.
  bad.moveTo(0, 0).lineTo(NAN, 10).lineTo(20, INFINITY);
  canvas.drawPath(bad, p);
  canvas.drawString("\xFF\xFE bad \xC3", 5, 30, SkFont(nullptr, 12), p);
  canvas.save();
  // The zero scale is kept inside save and restore, so the matrix is usable again for the draws
  // after it.
  canvas.scale(0, 0);  // singular
  canvas.drawRect(SkRect::MakeLTRB(0, 0, 60, 60), p);
  canvas.restore();
  SkFont font(nullptr, 12);
  // The explicit length of 3 keeps the NUL inside the string, so the text code receives it.
  canvas.drawString(std::string("a\0b", 3), 5, 50, font, p);
  // Beyond Cairo's coordinate range: skipped, not drawn wrapped around.
  canvas.drawLine(2, 58, 1e9f, 58, Stroke(SK_ColorBLACK, 2));
  // This rectangle would blacken the whole bitmap if it were drawn, so the white probes prove that
  // it was skipped.
  canvas.drawRect(SkRect::MakeLTRB(-1e9f, -1e9f, 1e9f, 1e9f), p);
  EXPECT_EQ(bm.getColor(30, 10), SK_ColorWHITE);
  // An ordinary draw at the end shows that none of the bad calls left the canvas in an error
  // state.
  canvas.drawRect(SkRect::MakeLTRB(40, 40, 50, 50), p);
  EXPECT_EQ(bm.getColor(45, 45), SK_ColorBLACK);
  EXPECT_EQ(bm.getColor(2, 2), SK_ColorWHITE);
}

TEST(SkCanvasTest, ClearWithSourceReplacesAndTextDrawsAtBaseline) {
  SkBitmap bm = MakeBitmap(200, 60, SK_ColorWHITE, false);
  SkCanvas canvas(bm);
  // The bitmap stores alpha, so replacing gives alpha 0x80, whereas blending over the white fill
  // would have kept it at 255.
  canvas.clear(SkColorSetARGB(0x80, 0, 0, 0xFF));
  EXPECT_TRUE(Near(bm.getColor(0, 0), SkColorSetARGB(0x80, 0, 0, 0xFF)));
  canvas.clear(SK_ColorWHITE);
  SkPaint p;
  p.setColor(SK_ColorBLACK);
  p.setAntiAlias(true);
  SkFont font(SkTypeface::MakeDefault(), 40);
  // H has no descender, so its ink belongs above y = 45. Counting dark pixels avoids depending on
  // the exact shapes of the default typeface, and the small allowance below the baseline leaves
  // room for edge pixels.
  canvas.drawString("HH", 10, 45, font, p);
  int ink_above = 0, ink_below = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (SkColorGetR(bm.getColor(x, y)) < 128)
        (y < 45 ? ink_above : ink_below)++;
    }
  }
  EXPECT_GT(ink_above, 200);  // glyphs stand on the baseline
  EXPECT_LT(ink_below, 20);
}

}  // namespace
