/*
 * Checks default font selection and text measurement against the fonts installed on the machine,
 * so it needs a font covering Chinese and DejaVu Sans at its usual Debian path. Numeric limits are
 * loose because the default font can differ.
 */
#include "platform/skia/sk_font.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace {

SkScalar Measure(const SkFont& font, const char* text, SkRect* bounds) {
  return font.measureText(text, std::strlen(text), SkTextEncoding::kUTF8,
                          bounds);
}

TEST(SkFontTest, DefaultTypefaceCoversChineseAndLatin) {
  sk_sp<SkTypeface> tf = SkTypeface::MakeDefault();
  ASSERT_TRUE(tf);
  EXPECT_TRUE(tf->hasGlyph('A'));
  EXPECT_TRUE(tf->hasGlyph(0x4E2D));  // 中
  // Comparing pointers shows that the default is loaded once and shared.
  EXPECT_EQ(SkTypeface::MakeDefault().get(), tf.get());
  // The default manager's file loader.
  EXPECT_FALSE(SkFontMgr::RefDefault()->makeFromFile(
      "/nonexistent/System/Library/Fonts/msyh.ttc", 0));
  sk_sp<SkTypeface> dejavu = SkFontMgr::RefDefault()->makeFromFile(
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0);
  ASSERT_TRUE(dejavu);
  EXPECT_EQ(dejavu->getFamilyName(), "DejaVu Sans");
  // This gap is why MakeDefault demands Chinese coverage from its first candidates.
  EXPECT_FALSE(dejavu->hasGlyph(0x4E2D));
  EXPECT_TRUE(
      SkFontMgr::RefDefault()->matchFamilyStyle("DejaVu Sans", SkFontStyle()));
}

TEST(SkFontTest, MeasureTextIsStableAndGivesInkBounds) {
  SkFont font(SkTypeface::MakeDefault(), 40);
  SkRect h, h2;
  SkScalar adv = Measure(font, "H", &h);
  EXPECT_EQ(Measure(font, "H", &h2), adv);
  EXPECT_EQ(h, h2);
  EXPECT_GT(adv, 15);
  EXPECT_LT(h.fTop, -20);          // ink above the baseline
  EXPECT_NEAR(h.fBottom, 0, 1.5);  // standing on it
  EXPECT_GT(h.fLeft, 0);           // side bearing
  EXPECT_LT(h.width(), adv);

  // Advances add up and scale linearly without hinting.
  SkScalar hh = Measure(font, "HH", nullptr);
  EXPECT_NEAR(hh, 2 * adv, 0.01);
  SkFont half(SkTypeface::MakeDefault(), 20);
  // Size 20 doubled should equal size 40; the tolerance absorbs rounding only.
  EXPECT_NEAR(Measure(half, "Hello", nullptr) * 2,
              Measure(font, "Hello", nullptr), 0.05);

  // Leading blanks move the ink, not its width.
  SkRect spaced;
  Measure(font, "  H", &spaced);
  EXPECT_GT(spaced.fLeft, h.fLeft + 5);
  EXPECT_NEAR(spaced.width(), h.width(), 0.01);

  // Starts as a non-empty rectangle so that the check below proves measureText cleared it.
  SkRect blank{1, 1, 2, 2};
  EXPECT_GT(Measure(font, " ", &blank), 0);
  EXPECT_TRUE(blank.isEmpty());
  EXPECT_EQ(Measure(font, "", &blank), 0);

  SkRect cjk;
  // Han glyphs are typically one em wide, so two at size 40 advance about 80, well above the
  // limit.
  EXPECT_GT(Measure(font, "中文", &cjk), 60);
  EXPECT_GT(cjk.height(), 25);
  // Malformed bytes are measured as replacement characters.
  EXPECT_GT(Measure(font,
                    "a\xFF"
                    "b",
                    nullptr),
            Measure(font, "ab", nullptr));
}

}  // namespace
