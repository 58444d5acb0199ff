// The sync JSON of single records, byte for byte.
#include "ppapi-board/sync/sync_json.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ppapi-board/sync/testing/sync_test_env.h"

namespace {

// Members are written sorted by name, so "id" and "matrix" come before "p", "text", "type", "x"
// and "y" and can serve as a common start. "dash" sorts ahead of "id", which is why the dashed
// oval below spells out its whole content.
constexpr char kIdMatrix[] =
    R"("id":"1","matrix":{"__TYPE__":"Tuple","__VALUE__":[1000,0,0,0,1000,0,0,0,1000]})";

// The property record of the first object on page 7.2.
std::string Property(int width, bool smooth, const char* colour) {
  // The property is a string that itself holds JSON, hence the escaped quotes. Only width,
  // smoothing and colour vary; the show size and pressure rate are the same in each expected text
  // built here.
  return R"({"Action":"Add","Content":"{\"line_width\":)" +
         std::to_string(width) +
         R"(,\"pressure_rate\":100,\"show_height\":1080,\"show_width\":1920,)"
         R"(\"smooth\":)" +
         (smooth ? "true" : "false") + R"(,\"stroke_style\":\")" + colour +
         R"(\"}","Path":".room.paint.7.2.property_1"})";
}

std::string Object(const std::string& content) {
  return R"({"Action":"Add","Content":{)" + content +
         R"(},"Path":".room.paint.7.2.property_1.1","SyncId":0})";
}

// The records of the first object on page 7.2, not turned: its property,
// then the object with `content` after its id and matrix.
std::string FirstObject(int width,
                        bool smooth,
                        const char* colour,
                        const std::string& content) {
  return "[" + Property(width, smooth, colour) + "," +
         Object(std::string(kIdMatrix) + content) + "]";
}

// The first point has to open the path with moveTo; each later one adds a line, so the path has
// exactly the points given.
SkPath Stroke(std::initializer_list<SkPoint> points) {
  SkPath path;
  for (SkPoint p : points) {
    if (path.countPoints() == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  return path;
}

// Lets one test run many cases that each expect object id 1 and property_1, by giving each case a
// new manager in place of the fixture's.
class SyncJsonTest : public SyncTest {
 protected:
  // A manager of its own for each case, over a board at its defaults.
  void FreshManager() {
    // Destroy must come first, or Instance would hand back the old object with its counts and
    // queue. The new manager then needs the board set again, and the board goes back to its
    // defaults because an earlier case may have changed them.
    DataToolManager::Destroy(manager_);
    manager_ = DataToolManager::Instance();
    manager_->SetWbInstance(&board_);
    board_.Set({});
  }
};

TEST_F(SyncJsonTest, LineStartMatchesTheGoldenText) {
  EXPECT_EQ(manager_->AddCommonToolContent({120, 45}, 3, PATH_LINE, 0xff00ff00,
                                           page_.get(), true, ""),
            "1");
  // One added object yields two records, in this order: the property it hangs under, then the
  // object itself, whose path extends the property's path by the object id.
  EXPECT_EQ(
      Json(),
      R"([{"Action":"Add","Content":"{\"line_width\":3,\"pressure_rate\":100,\"show_height\":1080,\"show_width\":1920,\"smooth\":false,\"stroke_style\":\"#ff00ff00\"}","Path":".room.paint.7.2.property_1"},{"Action":"Add","Content":{"id":"1","matrix":{"__TYPE__":"Tuple","__VALUE__":[1000,0,0,0,1000,0,0,0,1000]},"type":0,"x":{"__TYPE__":"Tuple","__VALUE__":[120.0]},"y":{"__TYPE__":"Tuple","__VALUE__":[45.0]}},"Path":".room.paint.7.2.property_1.1","SyncId":0}])");
  // The first call took the queued records, so a second one has nothing left and gives an empty
  // text.
  EXPECT_EQ(Json(), "");
}

TEST_F(SyncJsonTest, BrushStrokesMatchTheirTexts) {
  struct Case {
    const char* name;
    int32_t kind;
    SkPath stroke;
    // One width for each point of the stroke. The brush cases expect them as pressures in
    // hundredths, 1.5 and 2.25 giving 150 and 225, while the property's line width is the first
    // one cut to 1.
    std::vector<float> widths;
    SkColor colour;
    int32_t factor;  // the board's
    std::string text;
  };
  // Brush points keep their fractions, as 0.1f shows. Factor 2 changes the type name and
  // "__FACTOR__" but leaves the coordinates 1 and 2 undivided. The highlighter sends an empty
  // pressure list, cuts 12.9 to 12 and has its alpha c6 replaced by ff in the colour text.
  const Case cases[] = {
      {"brush",
       PATH_BRUSH,
       Stroke({{0.1f, 2}, {3, 4}}),
       {1.5f, 2.25f},
       0xff112233,
       1,
       FirstObject(
           1, true, "#ff112233",
           R"(,"p":[150,225],"type":0,)"
           R"("x":{"__FACTOR__":1,"__TYPE__":"Array","__VALUE__":[0.10000000149011612,3.0]},)"
           R"("y":{"__FACTOR__":1,"__TYPE__":"Array","__VALUE__":[2.0,4.0]})")},
      {"brush with factor 2",
       PATH_BRUSH,
       Stroke({{1, 2}}),
       {1},
       0xff112233,
       2,
       FirstObject(
           1, true, "#ff112233",
           R"(,"p":[100],"type":0,)"
           R"("x":{"__FACTOR__":2,"__TYPE__":"ArrayWithFactor","__VALUE__":[1.0]},)"
           R"("y":{"__FACTOR__":2,"__TYPE__":"ArrayWithFactor","__VALUE__":[2.0]})")},
      {"highlighter",
       PATH_HIGHLIGHTER,
       Stroke({{1, 2}, {3, 4}}),
       {12.9f, 12.9f},
       0xc6ffff00,
       1,
       FirstObject(
           12, false, "#ffffff00",
           R"(,"p":[],"type":6,)"
           R"("x":{"__FACTOR__":1,"__TYPE__":"Array","__VALUE__":[1.0,3.0]},)"
           R"("y":{"__FACTOR__":1,"__TYPE__":"Array","__VALUE__":[2.0,4.0]})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshManager();
    // This has to follow FreshManager, which would otherwise put the factor back to the board's
    // default.
    SetBoard([&](FakeSyncBoard::Values& v) { v.factor = c.factor; });
    manager_->AddBrushToolContent(c.kind, c.stroke, c.widths, c.colour,
                                  page_.get(), false, "", 1, 1);
    EXPECT_EQ(Json(), c.text);
  }
}

TEST_F(SyncJsonTest, SingleRecordsMatchTheirTexts) {
  struct Case {
    const char* name;
    // The manager comes in as an argument because the table is built before FreshManager replaces
    // the object; a pointer captured while building it would dangle.
    std::function<void(DataToolManager*, FakeSyncPage*, FakeSyncBoard*)> act;
    std::string text;
  };
  const Case cases[] = {
      {"laser",
       [](DataToolManager* m, FakeSyncPage* p, FakeSyncBoard*) {
         // Unlike brush points, these coordinates are truncated first, then written as floats:
         // 10.5 and 20.9 become 10.0 and 20.0.
         m->AddCommonToolContent({10.5f, 20.9f}, 2, PATH_LASER, 0xffff0000, p,
                                 true, "");
       },
       FirstObject(
           2, false, "#ffff0000",
           R"(,"type":4,)"
           R"("x":{"__MAX_LENGTH__":20,"__TYPE__":"Queue","__VALUE__":[10.0]},)"
           R"("y":{"__MAX_LENGTH__":20,"__TYPE__":"Queue","__VALUE__":[20.0]})")},
      {"picture",
       [](DataToolManager* m, FakeSyncPage* p, FakeSyncBoard*) {
         // The two points are opposite corners, not a corner and a size: x is written as 10 and
         // 110, the latter cut from 110.5.
         m->AddImageToolContent("/j/7-2_img_3.png", {10, 20}, {110.5f, 220}, p);
       },
       FirstObject(
           0, false, "#ff000000",
           R"(,"text":{"__TYPE__":"Picture","__VALUE__":"/j/7-2_img_3.png"},)"
           R"("type":3,"x":{"__TYPE__":"Tuple","__VALUE__":[10.0,110.0]},)"
           R"("y":{"__TYPE__":"Tuple","__VALUE__":[20.0,220.0]})")},
      {"text",
       [](DataToolManager* m, FakeSyncPage* p, FakeSyncBoard*) {
         // The lines are joined by four characters, backslash, r, backslash, n, and not by a real
         // line break. Writing the JSON doubles each backslash, which gives the text expected
         // here.
         m->AddTextToolContent({5.5f, 6.5f}, 24, 0xff000000, {"a", "b"}, p);
       },
       FirstObject(24, false, "#ff000000",
                   R"(,"text":"a\\r\\nb","type":2,)"
                   R"("x":{"__TYPE__":"Tuple","__VALUE__":[5.0]},)"
                   R"("y":{"__TYPE__":"Tuple","__VALUE__":[6.0]})")},
      {"oval turned a quarter, dashed",
       [](DataToolManager* m, FakeSyncPage* p, FakeSyncBoard*) {
         // A quarter turn has cosine 0 and sine 1, so the matrix starts 0, -1000 and its second
         // row 1000, 0. The corners are sent as they were before the turn.
         m->AddOvalToolContent(SkRect::MakeLTRB(10, 20, 30, 40), 90, {0, 0}, 2,
                               0xff0000ff, p, false);
       },
       "[" + Property(2, false, "#ff0000ff") + "," +
           Object(
               R"("dash":true,"id":"1",)"
               R"("matrix":{"__TYPE__":"Tuple","__VALUE__":[0,-1000,0,1000,0,0,0,0,1000]},)"
               R"("type":1,"x":{"__TYPE__":"Tuple","__VALUE__":[10.0,30.0]},)"
               R"("y":{"__TYPE__":"Tuple","__VALUE__":[20.0,40.0]})") +
           "]"},
      {"AddDoc",
       [](DataToolManager* m, FakeSyncPage*, FakeSyncBoard*) {
         // The empty host name is expected to be left out, so three names set here give two in the
         // record.
         m->SetCdnHostName({"a.cdn", "", "b.cdn"});
         m->AddDocContent(7, 12, "https://x/");
       },
       R"([{"Action":"Add","Content":{"__DOC_INFO__":"{\"__CDN_HOSTS__\":[\"a.cdn\",\"b.cdn\"],\"__MAX_PAGE__\":12,\"__URL_PREFIX__\":\"https://x/\"}"},"Path":".room.paint.7","SyncId":0}])"},
      {"AddPage",
       [](DataToolManager* m, FakeSyncPage* p, FakeSyncBoard*) {
         // These values stay on the shared page, which FreshManager does not reset, so a case
         // added after this one starts from them. The background is cut to whole pixels, and the
         // record takes its SyncId from the page.
         p->background = SkRect::MakeLTRB(0, 90.7f, 960, 630.2f);
         p->sync_id = 3;
         m->AddPageContent(7, 2, p);
       },
       R"([{"Action":"Add","Content":{"__PAGE_INFO__":{"__URL__":"https://cdn.test/p.png","bgX":{"__TYPE__":"Tuple","__VALUE__":[0,960]},"bgY":{"__TYPE__":"Tuple","__VALUE__":[90,630]},"showX":{"__TYPE__":"Tuple","__VALUE__":[0,1920]},"showY":{"__TYPE__":"Tuple","__VALUE__":[0,1080]}}},"Path":".room.paint.7.2","SyncId":3}])"},
      {"UpdatePageShowRect",
       [](DataToolManager* m, FakeSyncPage*, FakeSyncBoard*) {
         // An update writes its ranges as bare arrays where "AddPage" wraps them in tuples; 100.9
         // is cut to 100.
         m->UpdatePageShowRect(7, 2, SkRect::MakeLTRB(0, 100.9f, 1920, 700), 5);
       },
       R"([{"Action":"Update","Content":{"__PAGE_INFO__":{"showX":[0,1920],"showY":[100,700]}},"Path":".room.paint.7.2","SyncId":5}])"},
      {"RemovePage",
       [](DataToolManager* m, FakeSyncPage*, FakeSyncBoard*) {
         m->RemovePageContent(".room.paint.3.4", 9);
       },
       R"([{"Action":"Remove","Path":".room.paint.3.4","SyncId":0}])"},
      {"AddKeyFrame",
       [](DataToolManager* m, FakeSyncPage*, FakeSyncBoard*) {
         m->AddKeyFrame();
       },
       R"([{"Path":"AddKeyFrame","SyncId":0}])"},
      {"all dropped",
       [](DataToolManager* m, FakeSyncPage* p, FakeSyncBoard*) {
         // No object has the id "99", so the queued change yields no record. The result is then
         // "null", distinct from the empty text of the last case, where nothing was queued at all.
         m->UpdateTextToolContent(p, "99", {"x"}, 0);
       },
       "null"},
      {"nothing", [](DataToolManager*, FakeSyncPage*, FakeSyncBoard*) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshManager();
    c.act(manager_, page_.get(), &board_);
    EXPECT_EQ(Json(), c.text);
  }
}

TEST_F(SyncJsonTest, ChangesOfAnObjectCarryOnlyWhatTheyChange) {
  // The three objects get the ids 1, 2 and 3, each under a property of its own, and the expected
  // paths below rest on that order of adding.
  manager_->AddBrushToolContent(PATH_BRUSH, Stroke({{1, 2}}), {1}, 0xff000000,
                                page_.get(), false, "", 1, 1);
  std::string laser = manager_->AddCommonToolContent(
      {1, 1}, 2, PATH_LASER, 0xffff0000, page_.get(), true, "");
  std::string text =
      manager_->AddTextToolContent({1, 1}, 20, 0xff000000, {"t"}, page_.get());
  // Takes the records of the adding away, so the text compared below holds only the changes.
  Json();
  // The width 2.5 becomes the pressure 250 and the point is cut to (7, 8). Neither an "Append" nor
  // a "Push" repeats the id in its content; the path alone names the object.
  EXPECT_EQ(manager_->AppendToolContent(PATH_BRUSH, {7.9f, 8.1f}, 2.5f, false,
                                        page_.get(), "1"),
            "1");
  manager_->PushLaserToolContent(page_.get(), {3.7f, 4.2f}, laser, 4);
  manager_->RemoveLaserToolContent(page_.get(), laser, 4);
  // No lines still give "text":"", which tells the reader to clear the text; leaving the member
  // out would say nothing about it.
  manager_->UpdateTextToolContent(page_.get(), text, {}, 6);
  // Two corners become a closed outline of five points: (1,2), (3,2), (3,4), (1,4) and back to
  // (1,2). The id decides which object changes, so a rectangle's points can go to the object added
  // as a laser.
  manager_->UpdateCommonToolContent(PATH_RECT, 2, {1, 2}, {3.5f, 4.5f}, 8,
                                    laser);
  // Unlike the update before it, this change also carries the matrix, here the identity, and a
  // line sends just its two ends.
  manager_->AlterCommonToolContent(PATH_LINE, 2, {1, 2}, {3, 4}, 8, laser);
  EXPECT_EQ(
      Json(),
      R"([{"Action":"Append","Content":{"p":[250],"x":[7.0],"y":[8.0]},"Path":".room.paint.7.2.property_1.1","SyncId":0},)"
      R"({"Action":"Push","Content":{"x":[3.0],"y":[4.0]},"Path":".room.paint.7.2.property_2.2","SyncId":4},)"
      R"({"Action":"Remove","Path":".room.paint.7.2.property_2.2","SyncId":4},)"
      R"({"Action":"Update","Content":{"id":"3","text":""},"Path":".room.paint.7.2.property_3.3","SyncId":6},)"
      R"({"Action":"Update","Content":{"id":"2","x":[1.0,3.0,3.0,1.0,1.0],"y":[2.0,2.0,4.0,4.0,2.0]},"Path":".room.paint.7.2.property_2.2","SyncId":8},)"
      R"({"Action":"Update","Content":{"id":"2","matrix":[1000,0,0,0,1000,0,0,0,1000],"x":[1.0,3.0],"y":[2.0,4.0]},"Path":".room.paint.7.2.property_2.2","SyncId":8}])");
}

TEST_F(SyncJsonTest, NumbersKeepTheWidenedFloatAndNonFiniteIsNull) {
  // Added while the scale is still the default, so these numbers show only the widening from float
  // to double, with no division by zero.
  manager_->AddBrushToolContent(PATH_BRUSH,
                                Stroke({{1e16f, 0.00001f}, {-2.5f, 7}}), {1, 1},
                                0xff000000, page_.get(), false, "", 1, 1);
  SetBoard([](FakeSyncBoard::Values& v) { v.scale = 0; });
  // 0/0 in a truncated coordinate is 0; in a brush point it stays NaN, and
  // 5/0 is infinite: both are written null.
  manager_->AddCommonToolContent({0, 0}, 1, PATH_LINE, 0xff000000, page_.get(),
                                 true, "");
  manager_->AddBrushToolContent(PATH_BRUSH, Stroke({{0, 5}}), {1}, 0xff000000,
                                page_.get(), false, "", 1, 1);
  // Records 0 and 1 are the first brush's property and object, 2 and 3 the line's. The second
  // brush has the same width, colour and smoothing, so it reuses the first property and is record
  // 4 alone; record 5 is the cursor.
  nlohmann::json records = nlohmann::json::parse(Json());
  // The cursor at rest, 0/0 at a zero scale, is sent once at 0.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[5]["Content"]["x"]["__VALUE__"].dump(), "[0]");
  // NaN is unequal even to itself, so a cursor kept as 0/0 could look moved on each pass. A second
  // call without a record shows that it is taken as resting.
  EXPECT_EQ(Json(), "");
  // The extra digits belong to the nearest float to 1e16, which the double shows in full.
  EXPECT_EQ(records[1]["Content"]["x"]["__VALUE__"].dump(),
            "[1.0000000272564224e+16,-2.5]");
  EXPECT_EQ(records[1]["Content"]["y"]["__VALUE__"].dump(),
            "[9.999999747378752e-06,7.0]");
  EXPECT_EQ(records[3]["Content"]["x"]["__VALUE__"].dump(), "[0.0]");
  EXPECT_EQ(records[3]["Content"]["y"]["__VALUE__"].dump(), "[0.0]");
  EXPECT_EQ(records[4]["Content"]["x"]["__VALUE__"].dump(), "[null]");
  EXPECT_EQ(records[4]["Content"]["y"]["__VALUE__"].dump(), "[null]");
}

// Floats just below 2^31 lie 128 apart, so the limit is 2147483648 - 128 = 2147483520. Infinity
// clamps there like any large number, and only NaN becomes 0.
TEST(SyncJsonWriterTest, TruncationClampsTowardZeroAndMapsNaNToZero) {
  struct Case {
    float in;
    int32_t out;
  } cases[] = {{2.9f, 2},
               {-2.9f, -2},
               {3e9f, 2147483520},
               {-3e9f, -2147483520},
               {std::numeric_limits<float>::infinity(), 2147483520},
               {std::nanf(""), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sync_json::TruncatedInt(c.in), c.out);
    // The limit is itself a float, so this cast back is exact for each value in the table.
    EXPECT_EQ(sync_json::Truncated(c.in), static_cast<float>(c.out));
  }
}

TEST(SyncJsonWriterTest,
     InvalidUtf8IsReplacedAndStoredTextsThatDoNotParseFail) {
  nlohmann::json value;
  // Covers one invalid byte, ff, and four characters that JSON has to escape: a quote, a
  // backslash, a newline and the control character 01. The bad byte comes out as EF BF BD, the
  // UTF-8 form of U+FFFD.
  value["t"] = std::string("a\xff\"b\\\n\x01");
  EXPECT_EQ(sync_json::Dump(value),
            "{\"t\":\"a\xEF\xBF\xBD\\\"b\\\\\\n\\u0001\"}");
  // Starts from a value no parse here yields, so finding 5 again proves that the failed parse did
  // not touch it.
  nlohmann::json out = 5;
  EXPECT_FALSE(sync_json::Parse("{\"Action\":", out));
  EXPECT_EQ(out, 5);
  EXPECT_TRUE(sync_json::Parse("{\"a\":[1]}", out));
  EXPECT_EQ(out.dump(), "{\"a\":[1]}");
}

TEST(SyncJsonWriterTest, MouseTypesAndHotSpotsFollowTheTool) {
  struct Case {
    // Lists each tool that has a case of its own, then tools on both sides and in the gaps between
    // them, -1 included, which keep type 2 and do not move the point.
    int32_t tool, type, dx, dy;
  } cases[] = {{1, 0, -3, -1},   {16, 0, -3, -1},   {17, 0, -3, -1},
               {2, 3, -16, -16}, {3, 3, -16, -16},  {7, 3, -16, -16},
               {8, 3, -16, -16}, {11, 3, -16, -16}, {5, 1, -6, -20},
               {6, 4, -16, -16}, {0, 2, 0, 0},      {4, 2, 0, 0},
               {9, 2, 0, 0},     {10, 2, 0, 0},     {12, 2, 0, 0},
               {15, 2, 0, 0},    {18, 2, 0, 0},     {-1, 2, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // Different start values for x and y would expose swapped offsets: tool 5 has to give (94,
    // 30).
    int32_t x = 100, y = 50;
    EXPECT_EQ(sync_json::MouseType(c.tool, x, y), c.type);
    EXPECT_EQ(x, 100 + c.dx);
    EXPECT_EQ(y, 50 + c.dy);
  }
}

}  // namespace
