/*
 * Checks the kind numbers, the values a new record starts with, and what a copied record takes
 * over, resets or shares with its source.
 */
#include "ppapi-board/record/tool_path.h"

#include <gtest/gtest.h>

namespace {

// A journal line begins with the kind number, so renumbering would turn stored lines into other
// kinds.
TEST(ToolPathTest, KindNumbersArePinned) {
  EXPECT_EQ(PATH_BRUSH, 0);
  EXPECT_EQ(PATH_IMAGE, 7);
  EXPECT_EQ(PATH_SHAPE_BRUSH, 9);
  EXPECT_EQ(PATH_LASER, 10);
  EXPECT_EQ(PATH_UNKNOWN, 11);
  EXPECT_EQ(TOOL_IMAGE, 12);
  EXPECT_EQ(TOOL_PPT, 14);
  EXPECT_EQ(TOOL_INTELLIGENCE_BRUSH, 17);
}

TEST(ToolPathTest, NewRecordsStartEmpty) {
  SkPaint paint;
  paint.setColor(SK_ColorRED);
  ToolPath r(PATH_OVAL, paint);
  EXPECT_EQ(r.type, PATH_OVAL);
  EXPECT_EQ(r.paint.getColor(), SK_ColorRED);
  EXPECT_EQ(r.lineStyle, 0);
  EXPECT_TRUE(r.path.isEmpty());
  EXPECT_EQ(r.bounds, SkRect::MakeEmpty());
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.selected);
  EXPECT_FLOAT_EQ(r.widthScale, 1.0f);
  EXPECT_FALSE(r.image);
}

TEST(ToolPathTest, CopySetsFinishedResetsScaleAndSharesTheImage) {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(2, 2);
  bitmap.eraseColor(SK_ColorBLUE);
  auto source = std::make_unique<ToolPath>(PATH_TEXT, SkPaint());
  // This value and the scale differ from what the copy has to show.
  source->finished = false;
  source->widthScale = 2.0f;
  source->textLines = {"a"};
  source->id = "p1";
  source->image = SkImage::MakeFromBitmap(bitmap);
  SkImage* shared = source->image.get();
  ToolPath copy(source.get());
  // With the source gone, the image lives on through the copy's own reference; `shared` serves to
  // compare the address.
  source.reset();
  EXPECT_TRUE(copy.finished);
  EXPECT_FLOAT_EQ(copy.widthScale, 1.0f);
  EXPECT_EQ(copy.id, "p1");
  EXPECT_EQ(copy.textLines, std::vector<std::string>{"a"});
  ASSERT_EQ(copy.image.get(), shared);
  EXPECT_EQ(copy.image->width(), 2);
}

}  // namespace
