/*
 * Feeds text lines through the tool path reader and writer and checks the records and lines that
 * come out. The fixture gives each test a temporary folder and a fake page whose picture files sit
 * beside its journal path. Read applies lines in order to one list, so later lines act on records
 * left by earlier ones, and RoundTrip writes the single resulting record back. The last tests
 * check the text helpers on their own, then repeat the round trip under locales whose decimal
 * point is a comma.
 */
#include "ppapi-board/record/tool_path_codec.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/record/tool_path_examples.h"

namespace fs = std::filesystem;

namespace {

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.str();
    // A fatal failure here makes gtest skip the test body, so no test runs with paths built on an
    // empty folder name.
    ASSERT_FALSE(dir_.empty());
    page_ = std::make_shared<FakeJournaledPage>(dir_ + "/12-3");
    // The picture of the example line (number 3); not a picture inside.
    std::ofstream(dir_ + "/12-3_img_3.png") << "not a picture";
  }

  // All lines share one list, so a line whose id is already listed cancels that record; the result
  // can be shorter than the input.
  ToolPathList Read(std::initializer_list<std::string> lines) {
    ToolPathList list;
    for (const std::string& line : lines)
      GetToolPathFromString(line, list, page_);
    return list;
  }
  // The line read back and written again; "" when it was not accepted.
  std::string RoundTrip(const std::string& line) {
    ToolPathList list = Read({line});
    if (list.size() != 1)
      return "";
    // The writer takes ownership and frees the record, so list[0] is null afterwards.
    return GetStringFromToolPath(std::move(list[0]));
  }

  // Declared before page_, so it is destroyed after the fixture's reference to the page that uses
  // its folder.
  lorvan::TempDir temp_{"codec_test"};
  std::string dir_;
  std::shared_ptr<FakeJournaledPage> page_;
};

TEST_F(CodecTest, ExampleLinesReadAndWriteBackIdentical) {
  for (const char* line : kExamples)
    EXPECT_EQ(RoundTrip(line), line);
}

TEST_F(CodecTest, RecordsFromExamplesHoldTheirFields) {
  ToolPathList list = Read(
      {kExamples[1], kExamples[2], kExamples[5], kExamples[8], kExamples[10]});
  // Fatal on purpose: the indexing below would run past the list if a line had been refused.
  ASSERT_EQ(list.size(), 5u);
  const ToolPath& highlighter = *list[0];
  EXPECT_EQ(highlighter.paint.getAlpha(), 198);
  EXPECT_EQ(highlighter.paint.getStrokeCap(), SkPaint::kButt_Cap);
  EXPECT_EQ(highlighter.paint.getStrokeJoin(), SkPaint::kBevel_Join);
  const ToolPath& arrow = *list[1];
  EXPECT_EQ(arrow.bounds, SkRect::MakeLTRB(10, 10, 100, 50));
  EXPECT_EQ(arrow.path.countPoints(), 5);  // shaft and open head
  const ToolPath& text = *list[2];
  ASSERT_EQ(text.textLines.size(), 2u);
  EXPECT_EQ(text.textLines[0], "Hello, world");
  EXPECT_EQ(text.paint.getStyle(), SkPaint::kFill_Style);
  EXPECT_FLOAT_EQ(text.font.getSize(), 24);
  // The box starts one text size above y 200, so its top is 176.
  EXPECT_FLOAT_EQ(text.bounds.fTop, 200 - 24);
  const ToolPath& picture = *list[3];
  EXPECT_EQ(picture.imageNumber, 3);
  EXPECT_FALSE(picture.image);  // the file does not decode
  EXPECT_EQ(picture.bounds, SkRect::MakeLTRB(10, 20, 310, 220));
  // The anchor is the middle of the box, (10 + 310) / 2 = 160. The close button is inset by 8: top
  // 20 + 8 = 28, right 310 - 8 = 302.
  EXPECT_FLOAT_EQ(picture.anchorX, 160);
  EXPECT_FLOAT_EQ(picture.closeButtonRect.fTop, 28);
  EXPECT_FLOAT_EQ(picture.closeButtonRect.fRight, 302);
  // A brush without points is still a record, with an empty path and empty bounds, and is not
  // dropped.
  const ToolPath& empty = *list[4];
  EXPECT_EQ(empty.path.countPoints(), 0);
  EXPECT_EQ(empty.bounds, SkRect::MakeEmpty());
}

// The last field is the picture number. 1099511627776 is 2^40, which a 32-bit number would cut to
// 0; 77 has no file, so its line adds nothing. A file that exists but does not decode, as in the
// previous test, keeps its record without an image.
TEST_F(CodecTest, PictureDecodesAndAMissingFileDropsTheLine) {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(4, 3);
  bitmap.eraseColor(SK_ColorRED);
  sk_sp<SkData> png = SkImage::MakeFromBitmap(bitmap)->encodeToData();
  std::ofstream(dir_ + "/12-3_img_1099511627776.png", std::ios::binary)
      .write(static_cast<const char*>(png->data()), png->size());
  ToolPathList list =
      Read({"7,q,1,4278190080,2.000000,0,300,0,200,1099511627776",
            "7,r,1,4278190080,2.000000,0,300,0,200,77"});
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0]->image);
  EXPECT_EQ(list[0]->image->width(), 4);
  EXPECT_EQ(list[0]->imageNumber, int64_t{1} << 40);
}

TEST_F(CodecTest, LaserAndUnknownKindsWriteTheHeadAndAComma) {
  for (PathType kind : {PATH_LASER, PATH_UNKNOWN}) {
    SkPaint paint;
    paint.setColor(SK_ColorBLACK);
    auto record = std::make_unique<ToolPath>(kind, paint);
    record->id = "L";
    record->action = 1;
    // The colour is written as an unsigned decimal: opaque black, 0xFF000000, gives 4278190080 and
    // not a negative number.
    EXPECT_EQ(GetStringFromToolPath(std::move(record)),
              std::to_string(kind) + ",L,1,4278190080,");
  }
}

TEST_F(CodecTest, ReaderEdgeCases) {
  // Brush points come as width, x, y after six leading fields, so nine fields are the shortest
  // brush with a point. Colours must fit 0 to 4294967295. Numbers may have trailing text, as in
  // 12abc, but need a leading number and must fit a float.
  struct Case {
    const char* line;
    bool accepted;
  } cases[] = {
      {"0,b,1,4278190080,0,3.000000,1,2", false},     // 8 fields
      {"0,b,1,4278190080,0,3.000000,1", false},       // 7 fields
      {"0,b,1,4278190080,0,3.000000,1,2,3", true},    // 9: one point
      {"4,p5,1,4278190080,", false},                  // text, no lines
      {"2,r,1,4278190080,7,2,10,110,20,80", true},    // style 7
      {"5,o,1,4278190080,1,2,10,110,20,80", true},    // 10 fields
      {"5,o,1,4278190080,1,2,10,110,20,80,4", true},  // 11 fields
      {"5,o,1,4278190080,1,2,10,110,20,80,4,5,6,7", true},
      {"12,k,1,4278190080,1,2,0,0,5,5", false},
      {"-1,k,1,4278190080,1,2,0,0,5,5", false},
      {",k,1,4278190080,1,2,0,0,5,5", false},
      {"09,k,1,4278190080,1,2,0,0,5,5", false},  // 9 with shape-brush count
      {"03,k,1,4278190080,1,2,0,0,5,5", true},
      {"3,k,1x,4278190080,1,2,0,0,5,5", true},
      {"3,k,3,4278190080,1,2,0,0,5,5", false},
      {"3,,1,4278190080,1,2,0,0,5,5", false},
      {"3,k,1,4278190080,1,2,0,0,12abc,5", true},
      {"3,k,1,4278190080,1,2,0,0, 5,5", true},
      {"3,k,1,4278190080,1,2,0,0,1e2,5", true},
      {"3,k,1,4278190080,1,2,0,0,inf,nan", true},
      {"3,k,1,4278190080,1,2,0,0,abc,5", false},
      {"3,k,1,4278190080,1,2,0,0,1e39,5", false},  // out of float range
      {"3,k,1,-1,1,2,0,0,5,5", false},
      {"3,k,1,4294967296,1,2,0,0,5,5", false},
      {"3,k,1,4278190080,1,2,0,0,5", false},
      {"3,k,1,4278190080,x,2,0,0,5,5", false},
      {"3,k,1,4278190080", false},
      {"7,i,1,4278190080,2,10,310,20,220,3", true},
      {"7,i,1,4278190080,2,10,310,20,220,99999999999999999999", false},
      {"6,t,1,4278190080,1,2,10,110,20,80,60,20,10,80,110", false},
      {"1,a,1,4278190080,2,10,10,100", false},
  };
  // Each case starts from an empty list; as many share the id k, a common list would make them
  // cancel one another.
  for (const Case& c : cases)
    EXPECT_EQ(Read({c.line}).size(), c.accepted ? 1u : 0u) << c.line;
}

TEST_F(CodecTest, NumberFormsAsRead) {
  ToolPathList list = Read({"2,r,1,4278190080,7,2,10,110,20,80",
                            "3,k,1x,4278190080,1,2,0,0,12abc,5",
                            "3,m,1,4278190080,0,2,0,0,1e2,5",
                            "5,o,1,4278190080,1,2,10,110,20,80,4"});
  ASSERT_EQ(list.size(), 4u);
  // Style 7 is accepted and drawn as a stroke.
  EXPECT_EQ(list[0]->paint.getStyle(), SkPaint::kStroke_Style);
  EXPECT_EQ(list[1]->action, 1);
  EXPECT_EQ(list[1]->lineStyle, 1);
  // Line style 1 carries a path effect; style 0, checked below, has none.
  EXPECT_TRUE(list[1]->paint.getPathEffect());
  EXPECT_EQ(list[1]->path.getPoint(1), SkPoint::Make(12, 5));
  EXPECT_EQ(list[2]->path.getPoint(1), SkPoint::Make(100, 5));
  EXPECT_FALSE(list[2]->paint.getPathEffect());
  // Of the three rotation fields only the first is given, so the centre's y and the angle stay 0.
  EXPECT_FLOAT_EQ(list[3]->rotateCenterX, 4);
  EXPECT_FLOAT_EQ(list[3]->rotateCenterY, 0);
  EXPECT_FLOAT_EQ(list[3]->rotateAngle, 0);
}

TEST_F(CodecTest, CancelSequences) {
  const std::string add = kExamples[4], del = kExamples[9];
  EXPECT_TRUE(Read({add, del}).empty());
  ToolPathList back = Read({add, del, add});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->id, "p4");
  // A deletion that finds no record to cancel is listed itself, with action 2.
  ToolPathList alone = Read({del});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0]->action, 2);
  // Ids compare byte for byte.
  EXPECT_EQ(Read({add, "3,P4,2,4278190080,1,2,0,0,50,50"}).size(), 2u);
}

TEST_F(CodecTest, TextWithCommaAndLineBreakMarks) {
  auto text = std::make_unique<ToolPath>(PATH_TEXT, SkPaint());
  text->id = "t";
  text->action = 1;
  // The comma is written as a mark of its own, and #### joins text lines. The second string
  // already contains ####, so these two strings read back as three.
  text->textLines = {"a,b", "x####y"};
  text->path.moveTo(1, 2);
  std::string line = GetStringFromToolPath(std::move(text));
  EXPECT_NE(line.find("a%a&B*2@vb####x####y"), std::string::npos) << line;
  ToolPathList list = Read({line});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->textLines, (std::vector<std::string>{"a,b", "x", "y"}));
}

TEST_F(CodecTest, IdWithSeparatorGivesNoLine) {
  // Unescaped, "p4,2" would read as id p4 with action 2, which is the deletion of another object.
  for (const char* id : {"a,b", "a\rb", "a\nb", "p4,2"}) {
    auto record = std::make_unique<ToolPath>(PATH_LINE, SkPaint());
    record->id = id;
    record->action = 1;
    EXPECT_EQ(GetStringFromToolPath(std::move(record)), "");
  }
}

TEST_F(CodecTest, BrushPointsWithoutWidthsWriteTheLastOrTheStrokeWidth) {
  SkPaint paint;
  paint.setColor(SK_ColorBLACK);
  paint.setStrokeWidth(4);
  auto shape = std::make_unique<ToolPath>(PATH_BRUSH, paint);
  shape->id = "s";
  shape->action = 1;
  shape->path.moveTo(0, 0);
  shape->path.lineTo(1, 1);
  shape->path.lineTo(2, 2);
  // One width for three points: the second and third repeat 2.5. The record below has no widths at
  // all, so its point takes the stroke width, 4.
  shape->widths = {2.5f};
  EXPECT_EQ(GetStringFromToolPath(std::move(shape)),
            "0,s,1,4278190080,0,4.000000,2.500000,0.000000,0.000000,"
            "2.500000,1.000000,1.000000,2.500000,2.000000,2.000000");
  auto bare = std::make_unique<ToolPath>(PATH_BRUSH, paint);
  bare->id = "s";
  bare->action = 1;
  bare->path.moveTo(7, 8);
  EXPECT_EQ(GetStringFromToolPath(std::move(bare)),
            "0,s,1,4278190080,0,4.000000,4.000000,7.000000,8.000000");
}

TEST(ReplaceCommaTest, SearchesOnAfterEachReplacement) {
  EXPECT_EQ(ReplaceComma("a,b,,c", ",", "%a&B*2@v"),
            "a%a&B*2@vb%a&B*2@v%a&B*2@vc");
  EXPECT_EQ(ReplaceComma("a%a&B*2@v%a&B*2@vb", "%a&B*2@v", ","), "a,,b");
  // A replacement holding the search text ends.
  EXPECT_EQ(ReplaceComma("aa", "a", "aa"), "aaaa");
  // An empty search text matches everywhere, so the text must come back unchanged instead of
  // looping.
  EXPECT_EQ(ReplaceComma("abc", "", "x"), "abc");
}

TEST(FormatFixed6Test, AsPrintfInTheCLocale) {
  // 1e20 is beyond a 64-bit integer, and -1234.5678901 needs rounding at the sixth decimal.
  for (double v : {3.0, -0.5, 0.0, 2.5, 1e20, -1234.5678901, 1.0000005}) {
    char expected[400];
    // snprintf follows the process's C locale, so the expected text is right only while that is
    // "C"; tests that change it must put it back.
    snprintf(expected, sizeof(expected), "%.6f", v);
    EXPECT_EQ(tool_path_codec::FormatFixed6(v), expected);
  }
}

// A locale with "," as decimal point must not change lines.
struct CommaDecimal : std::numpunct<char> {
  // Streams take their decimal point from this facet, so 2.5 would print as 2,5 and split one
  // field into two.
  char do_decimal_point() const override { return ','; }
};

TEST_F(CodecTest, LinesIgnoreTheLocale) {
  // This locale has no name, so the C functions are not reliably affected by it; setlocale below
  // covers them. The locale owns the facet and deletes it.
  std::locale old = std::locale::global(
      std::locale(std::locale::classic(), new CommaDecimal));
  // Non-fatal checks, so a failure still reaches the line that restores the locale.
  for (const char* line : kExamples)
    EXPECT_EQ(RoundTrip(line), line);
  std::locale::global(old);
  // Returns null where this locale is not installed, and that half is then skipped.
  if (setlocale(LC_ALL, "de_DE.UTF-8")) {
    for (const char* line : kExamples)
      EXPECT_EQ(RoundTrip(line), line);
    setlocale(LC_ALL, "C");
  }
}

}  // namespace
