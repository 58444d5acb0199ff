/*
 * Drives the stuPaint and shape commands through a board and checks what the page then holds,
 * shows, logs and passes to the sync queue. The fixture opens document 1, page 0, the page Paint
 * names by default, so a stroke is a run of Paint calls sharing one paint path. Objects reads the
 * stored result on the main thread, while pixel checks see strokes that are still only drawn live.
 * The shape test creates its own board with a device ratio of 2 to make the scaling visible.
 */
#include <gtest/gtest.h>

#include "ppapi-board/instance/testing/board_fixture.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using nlohmann::json;

json Points(const std::vector<std::array<float, 3>>& points) {
  json list = json::array();
  for (const auto& [x, y, p] : points)
    list.push_back({{"x", x}, {"y", y}, {"p", p}});
  return list;
}

class RemoteCommandsTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    Init();
    NewPage(1, 0);
  }
  // Null points leave the key out, as a paintEnd needs none, and extra is merged last so a test
  // can override any default. The color -65536 is 0xFFFF0000 as 32-bit ARGB, the opaque red the
  // pixel checks expect.
  void Paint(const std::string& cmd,
             const std::string& paintPath,
             json points = json(),
             json extra = json::object()) {
    json params = {{"cmd", cmd},      {"id", "x"},  {"paintPath", paintPath},
                   {"color", -65536}, {"docId", 1}, {"pageId", 0}};
    if (!points.is_null())
      params["points"] = points;
    params.update(extra);
    board_.Command(id_, "stuPaint", params);
  }
  // (kind, id, point count) of every object of the page on show.
  std::vector<std::tuple<int, std::string, size_t>> Objects() {
    std::vector<std::tuple<int, std::string, size_t>> out;
    OnMain([&](WBInstanceTestPeer& p) {
      for (const ToolPathPtr& o : p.current_page()->GetToolPaths()) {
        out.emplace_back(o->type, o->id,
                         static_cast<size_t>(o->path.countPoints()));
      }
    });
    return out;
  }
  using Objs = std::vector<std::tuple<int, std::string, size_t>>;
};

TEST_F(RemoteCommandsTest, AStrokeInStepsBecomesOneHeldObject) {
  Paint("paintStart", "s1", Points({{10, 10, 4}, {20, 10, 4}, {30, 10, 4}}));
  Paint("paintAppend", "s1", Points({{40, 10, 4}, {50, 10, 4}}));
  EXPECT_TRUE(Objects().empty()) << "drawn live only";
  EXPECT_EQ(ShownPixel(25, 10), SK_ColorRED);
  // Forgets the calls made while drawing, so that the single call counted below comes from
  // paintEnd.
  sync_->Clear();
  Paint("paintEnd", "s1");
  EXPECT_EQ(Objects(), (Objs{{PATH_BRUSH, "s1", 5}}));
  std::vector<std::string> calls = sync_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(
      calls[0].rfind("DataToolManager::AddBrushToolContent(0,5,held,s1)", 0),
      0u)
      << "registered under the paint path, no record queued: " << calls[0];
  // Short of the tapered end, which is drawn as its rebuild draws it.
  EXPECT_EQ(ShownPixel(35, 10), SK_ColorRED);
  float width = 0;
  OnMain([&](WBInstanceTestPeer& p) {
    width = p.current_page()->GetToolPaths()[0]->widths[0];
  });
  EXPECT_EQ(width, 4.0f) << "the first point's p";
  // The state is empty again: a second end adds nothing.
  Paint("paintEnd", "s1");
  EXPECT_EQ(Objects().size(), 1u);
}

// Type 6 alone is stored as a highlighter; type 3 stands for the other kinds, which fall back to
// the brush. Strokes pile up on the page over the loop, so the newest is read from the back.
TEST_F(RemoteCommandsTest, StoredKindIsTheDrawnKind) {
  const struct {
    int type;
    int kind;
  } cases[] = {{0, PATH_BRUSH}, {6, PATH_HIGHLIGHTER}, {3, PATH_BRUSH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string path = "t" + std::to_string(c.type);
    Paint("paintStart", path, Points({{10, 10, 4}, {90, 90, 4}}),
          {{"type", c.type}});
    Paint("paintEnd", path);
    ASSERT_FALSE(Objects().empty());
    EXPECT_EQ(std::get<0>(Objects().back()), c.kind);
  }
}

TEST_F(RemoteCommandsTest, StartMidStrokeAddsTheEarlierOne) {
  Paint("paintStart", "a", Points({{10, 10, 4}, {20, 20, 4}}));
  Paint("paintStart", "b", Points({{30, 30, 4}}));
  // The second start has stored a with its two points, while b is still only live.
  EXPECT_EQ(Objects(), (Objs{{PATH_BRUSH, "a", 2}}));
  Paint("paintAppend", "a", Points({{40, 40, 4}}));
  Paint("paintEnd", "b");
  EXPECT_EQ(Objects(), (Objs{{PATH_BRUSH, "a", 2}, {PATH_BRUSH, "b", 2}}))
      << "the late step of a extends b";
}

TEST_F(RemoteCommandsTest, OtherPagesAndDroppedStrokesAddNothing) {
  board_.TakeLog();
  // The start is turned away before any tool or state is set, so the paintEnd for a, though sent
  // to the right page, finds an empty paint path and stores nothing.
  Paint("paintStart", "a", Points({{10, 10, 4}, {20, 20, 4}}),
        {{"docId", 3}, {"pageId", 1}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "docId: 3, pageId: 1"));
  // Without docId and pageId the command asks for page (-1, -1).
  board_.Command(id_, "stuPaint",
                 {{"cmd", "paintStart"}, {"id", "x"}, {"paintPath", "c"}});
  Paint("paintEnd", "a");
  EXPECT_TRUE(Objects().empty());
  EXPECT_FALSE(Shown()->HasCurrentStuPaintTool());

  // A local tool chosen while the page holds one ends the remote drawing.
  board_.Command(id_, "chooseBrush", {{"color", 1}, {"width", 2}});
  // The paint path of d stays set after the laser is chosen, so it is the missing remote tool that
  // keeps paintEnd from adding an object.
  Paint("paintStart", "d", Points({{10, 10, 4}, {20, 20, 4}}));
  board_.Command(id_, "chooseLaser", json());
  Paint("paintAppend", "d", Points({{30, 30, 4}}));
  Paint("paintEnd", "d");
  EXPECT_TRUE(Objects().empty());
}

// Objects are stored under their full paint path, and paintRemove rebuilds that name from the id
// x, a dot and each listed field.
TEST_F(RemoteCommandsTest, PaintRemoveTakesEveryFieldUnderTheId) {
  for (const char* path : {"x.a", "x.b", "x.c", "x."}) {
    Paint("paintStart", path, Points({{10, 10, 4}, {20, 20, 4}}));
    Paint("paintEnd", path);
  }
  ASSERT_EQ(Objects().size(), 4u);
  Paint("paintRemove", "a,b,");
  EXPECT_EQ(Objects(), (Objs{{PATH_BRUSH, "x.c", 2}}))
      << "x.a, x.b and the empty field's x. go";
}

TEST_F(RemoteCommandsTest, ShapesScaledAddedAndRemovedById) {
  PP_Instance board = board_.Create();
  board_.InitBoard(board, 400, 300, 2.0, "room1", "7");
  board_.Command(board, "newPage", PageParams(5, 0));
  auto points = [&] {
    std::vector<SkPoint> out;
    board_.OnMain(board, [&](WBInstanceTestPeer& p) {
      for (const ToolPathPtr& o : p.current_page()->GetToolPaths())
        for (SkPoint at : GetPoints(o->path))
          out.push_back(at);
    });
    return out;
  };
  json shape = {{"id", "sh1"},
                {"type", 1},
                {"color", -65536},
                {"width", 4},
                {"solid", false},
                {"points", {{{"x", 10}, {"y", 10}}, {{"x", 20}, {"y", 10}}}}};
  board_.TakeLog();
  // Zero width fails while the parameters are parsed, before the page is touched.
  json zero = shape;
  zero["width"] = 0;
  board_.Command(board, "stuShapeAddTrigger", zero);
  EXPECT_TRUE(LogHas(board_.TakeLog(), "width is invalid: 0.000000"));
  EXPECT_TRUE(points().empty());

  board_.Command(board, "stuShapeAddTrigger", shape);
  // The device ratio of 2 doubles each coordinate: x 10 and 20 become 20 and 40, and y 10 becomes
  // 20.
  EXPECT_EQ(points(), (std::vector<SkPoint>{{20, 20}, {40, 20}}));
  SkColor drawn = 0;
  board_.OnMain(board, [&](WBInstanceTestPeer& p) {
    // This pixel is the middle of the scaled line from (20, 20) to (40, 20).
    drawn = p.current_page()->GetPageBitmap().getColor(30, 20);
  });
  EXPECT_GE(SkColorGetR(drawn), 0xF0u);
  EXPECT_LE(SkColorGetG(drawn), 0x10u) << "a red outline";

  board_.Command(board, "stuShapeDelTrigger", {{"id", "nope"}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "delete path failed, id: nope"));
  board_.Command(board, "stuShapeDelTrigger", {{"id", "sh1"}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "delete path: sh1"));
  EXPECT_TRUE(points().empty());
  // A bare string is no dictionary, so it is refused before an id is looked for.
  board_.Command(board, "stuShapeDelTrigger", json("sh1"));
  EXPECT_TRUE(LogHas(board_.TakeLog(), "StuShapeDelTrigger failed"));
  board_.Destroy(board);
}

// The bare 5, the point with a text x and the one without p are left out one by one; the first and
// last still make a stroke of two points.
TEST_F(RemoteCommandsTest, MalformedPointsAreSkipped) {
  json points = json::array({{{"x", 10}, {"y", 10}, {"p", 4}},
                             5,
                             {{"x", "a"}, {"y", 10}, {"p", 4}},
                             {{"x", 15}, {"y", 10}},
                             {{"x", 20}, {"y", 10}, {"p", 4}}});
  Paint("paintStart", "m", points);
  Paint("paintEnd", "m");
  EXPECT_EQ(Objects(), (Objs{{PATH_BRUSH, "m", 2}}));
}

// The comma is what paintRemove splits its list on, so an object named with one could not be
// addressed there.
TEST_F(RemoteCommandsTest, AGivenIdWithASeparatorIsRefused) {
  Paint("paintStart", "p,q", Points({{10, 10, 4}, {20, 20, 4}}));
  Paint("paintEnd", "p,q");
  EXPECT_TRUE(Objects().empty());
}

}  // namespace
