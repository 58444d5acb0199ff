/*
 * Drives the five shape tools through made-up mouse drags and checks three results: the objects
 * left on the page, the calls to the sync queue and the page's pixels. A table of tool makers lets
 * several tests repeat one drag for each kind. Reading the sync calls also empties them, so the
 * first call read after a press is that press's record, and its key is what later calls are
 * compared with. Objects are found by index, so loops that leave objects clear the page before the
 * next kind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/tools/arrow_tool.h"
#include "ppapi-board/tools/line_tool.h"
#include "ppapi-board/tools/oval_tool.h"
#include "ppapi-board/tools/rect_tool.h"
#include "ppapi-board/tools/testing/tool_fixture.h"
#include "ppapi-board/tools/triangle_tool.h"

namespace {

using Calls = std::vector<std::string>;
using Maker = std::function<std::unique_ptr<ShapeTool>()>;

// `make` builds a fresh tool, so no state of an earlier drag carries over. `keepsEmpty` matches
// the tool's KeepsEmpty() and decides whether a drag without area should leave an object or a
// removal.
struct Kind {
  const char* name;
  Maker make;
  bool keepsEmpty;
  const char* add;  // the press's record
};

const Kind kKinds[] = {
    {"rect", [] { return std::make_unique<RectTool>(1, 1, kInk, 4, false); },
     false, "AddCommonToolContent(2)"},
    {"oval", [] { return std::make_unique<OvalTool>(1, 1, kInk, 4, false); },
     false, "AddOvalToolContent"},
    {"triangle",
     [] { return std::make_unique<TriangleTool>(1, 1, kInk, 4, false); }, false,
     "AddCommonToolContent(6)"},
    {"line", [] { return std::make_unique<LineTool>(1, 1, kInk, 4, false); },
     true, "AddCommonToolContent(3)"},
    {"arrow", [] { return std::make_unique<ArrowTool>(1, 1, kInk, 4); }, true,
     "AddCommonToolContent(1)"},
};

// The key a "...=kN" call answered.
std::string KeyOf(const std::string& call) {
  // "...=k7" gives "k7". Without a '=' rfind answers npos, which wraps to 0 when 1 is added, and
  // the whole call comes back.
  return call.substr(call.rfind('=') + 1);
}

class ShapeToolTest : public ToolFixture {
 protected:
  // The reference leads into the page's own list, so use it inside OnMain and before Clear(). An
  // index past the end throws.
  const ToolPath& Object(size_t index) {
    return *page_->GetToolPaths().at(index);
  }
  void Repaint() {
    OnMain([&](WBInstanceTestPeer&) { page_->RepaintAll(true); });
  }
  void Clear() {
    OnMain([&](WBInstanceTestPeer&) { page_->Clear(); });
    // Comes after the page's Clear so that any call made by it is dropped as well.
    sync_->Clear();
  }
};

TEST_F(ShapeToolTest, RegularFlagConstrainsTheEnd) {
  // Each drag starts at (100, 100). Rect and oval use the smaller extent, 10, for both sides and
  // keep the drag's direction. The line snaps to its longer axis, and the tie (5, 5) goes
  // vertical. The triangle is 100 wide and 100 * sqrt(3) / 2 = 86.6 high. The arrow's end is left
  // as dragged.
  struct Case {
    std::unique_ptr<ShapeTool> tool;
    int dx, dy;
    SkPoint end;
  } cases[] = {
      {std::make_unique<RectTool>(1, 1, kInk, 4, false), 30, -10, {110, 90}},
      {std::make_unique<OvalTool>(1, 1, kInk, 4, false), -30, 10, {90, 110}},
      {std::make_unique<LineTool>(1, 1, kInk, 4, false), 5, 5, {100, 105}},
      {std::make_unique<LineTool>(1, 1, kInk, 4, false), 6, 5, {106, 100}},
      {std::make_unique<TriangleTool>(1, 1, kInk, 4, false),
       100,
       100,
       {200, 186.60252f}},
      {std::make_unique<ArrowTool>(1, 1, kInk, 4), 30, -10, {130, 90}},
  };
  for (Case& c : cases) {
    c.tool->SetRegular(true);
    Press(*c.tool, 100, 100);
    Move(*c.tool, 100 + c.dx, 100 + c.dy);
    EXPECT_EQ(c.tool->end(), c.end) << c.tool->GetToolType();
    EXPECT_TRUE(Release(*c.tool, 100 + c.dx, 100 + c.dy));
  }
  EXPECT_EQ(Objects(), 6u);
  OnMain([&](WBInstanceTestPeer&) {
    // Dragged upwards from y 100 to 90, yet top and bottom come out ordered. Index 4 below is the
    // triangle, since objects keep the order of the cases.
    EXPECT_EQ(Object(0).bounds, SkRect::MakeLTRB(100, 90, 110, 100));
    EXPECT_EQ(Object(4).bounds, SkRect::MakeLTRB(100, 100, 200, 186.60252f));
    EXPECT_EQ(Object(4).path.getPoint(0), SkPoint::Make(150, 100));  // apex
    EXPECT_EQ(Object(4).anchorX, 150);
  });
  Clear();
  // dx = 0 gives no width: dropped at release.
  for (const Kind& kind : kKinds) {
    if (kind.keepsEmpty)
      continue;
    auto tool = kind.make();
    tool->SetRegular(true);
    Press(*tool, 100, 100);
    Move(*tool, 100, 140);
    EXPECT_EQ(tool->end().fX, 100) << kind.name;
    EXPECT_TRUE(Release(*tool, 100, 140));
    // The round before emptied the list, so calls[0] is this press's record.
    const Calls calls = SyncCalls();
    EXPECT_EQ(calls.back(),
              "DataToolManager::RemoveToolContents(" + KeyOf(calls[0]) + ")")
        << kind.name;
  }
  EXPECT_EQ(Objects(), 0u);
}

TEST_F(ShapeToolTest, ClicksAndStraightDrags) {
  for (const Kind& kind : kKinds) {
    auto tool = kind.make();
    EXPECT_FALSE(Press(*tool, 50, 50));
    EXPECT_TRUE(Release(*tool, 50, 50));
    const Calls calls = SyncCalls();
    ASSERT_FALSE(calls.empty());
    const std::string key = KeyOf(calls[0]);
    const std::string add =
        std::string("DataToolManager::") + kind.add + "=" + key;
    if (kind.keepsEmpty) {
      ASSERT_EQ(Objects(), 1u) << kind.name;
      OnMain([&](WBInstanceTestPeer&) {
        // A click has equal start and end, and the path still gets both points.
        EXPECT_EQ(Object(0).path.getPoint(0), Object(0).path.getPoint(1));
        EXPECT_EQ(Object(0).syncKey, key);
      });
      EXPECT_EQ(calls, (Calls{add, "DataToolManager::UpdateCommonToolContent(" +
                                       key + ")"}))
          << kind.name;
    } else {
      EXPECT_EQ(Objects(), 0u) << kind.name;
      EXPECT_EQ(calls, (Calls{add, "DataToolManager::RemoveToolContents(" +
                                       key + ")"}))
          << kind.name;
    }
    Clear();
    // A drag along a row.
    Press(*tool, 50, 50);
    Move(*tool, 90, 50);
    Release(*tool, 90, 50);
    EXPECT_EQ(Objects(), kind.keepsEmpty ? 1u : 0u) << kind.name;
    Clear();
  }
}

// The shape ends where the mouse comes up, as its rebuild shows it.
TEST_F(ShapeToolTest, TheReleaseEndsTheShapeAndOtherButtonsAreIgnored) {
  for (const Kind& kind : kKinds) {
    auto tool = kind.make();
    Press(*tool, 20, 20);
    EXPECT_TRUE(Move(*tool, 60, 50));
    // A right release does not end the drag; a right press starts nothing.
    EXPECT_FALSE(Release(*tool, 60, 50, PP_INPUTEVENT_MOUSEBUTTON_RIGHT));
    EXPECT_FALSE(Press(*tool, 10, 10, PP_INPUTEVENT_MOUSEBUTTON_RIGHT));
    EXPECT_TRUE(Move(*tool, 80, 70));
    // The last move was at (80, 70), so bounds reaching (150, 140) show that the release point
    // itself counts.
    EXPECT_TRUE(Release(*tool, 150, 140));
    ASSERT_EQ(Objects(), 1u) << kind.name;
    OnMain([&](WBInstanceTestPeer&) {
      EXPECT_EQ(Object(0).bounds, SkRect::MakeLTRB(20, 20, 150, 140))
          << kind.name;
    });
    Clear();
    // Nothing happens without a press.
    EXPECT_FALSE(Move(*tool, 30, 30));
    EXPECT_FALSE(Release(*tool, 30, 30));
    EXPECT_EQ(SyncCalls(), Calls{});
  }
}

TEST_F(ShapeToolTest, EveryUpdateNamesTheAnnouncedKey) {
  for (const Kind& kind : kKinds) {
    auto tool = kind.make();
    Press(*tool, 20, 20);
    // A peer's stroke is registered mid-drag and becomes the latest id.
    DataToolManager::Instance()->AddBrushToolContent(
        PATH_BRUSH, SkPath(), {}, kInk, page_.get(), false, "", 1, 1);
    Move(*tool, 40, 40);
    Move(*tool, 60, 50);
    Release(*tool, 60, 50);
    const Calls calls = SyncCalls();
    // One call each for the press, the peer's stroke, two moves and the release. A tool that named
    // the latest id instead of its own would put the peer's key into calls 2 to 4.
    ASSERT_EQ(calls.size(), 5u) << kind.name;
    const std::string key = KeyOf(calls[0]);
    EXPECT_NE(KeyOf(calls[1]), key);
    for (size_t i = 2; i < 5; ++i)
      EXPECT_EQ(calls[i],
                "DataToolManager::UpdateCommonToolContent(" + key + ")")
          << kind.name;
    OnMain([&](WBInstanceTestPeer&) {
      EXPECT_EQ(Object(0).syncKey, key) << kind.name;
    });
    Clear();
  }
}

TEST_F(ShapeToolTest, SolidShapesAreFilledWithAThinEdge) {
  RectTool solid(1, 1, kInk, 8, true);
  EXPECT_EQ(solid.paint().getStrokeWidth(), 1);
  Press(solid, 20, 20);
  Move(solid, 60, 50);
  Release(solid, 60, 50);
  RectTool outline(1, 1, kInk, 8, false);
  Press(outline, 100, 20);
  Move(outline, 140, 50);
  Release(outline, 140, 50);
  Repaint();
  // The solid box ends at x 60, so a one-pixel edge leaves 62 grey, while a width of 8 would reach
  // 64. The outline's stroke is centred on x 100 and 140, covering 96 to 104 and 136 to 144, and
  // leaves the inside grey.
  ExpectPixels(page_, {{40, 35, kInk},
                       {62, 35, kPageGrey},
                       {120, 35, kPageGrey},
                       {101, 35, kInk},
                       {143, 35, kInk}});
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_EQ(Object(0).paint.getStyle(), SkPaint::kStrokeAndFill_Style);
    EXPECT_EQ(Object(0).paint.getStrokeWidth(), 1);
  });
}

TEST_F(ShapeToolTest, DashedLineIsTenOnTenOff) {
  LineTool dashed(1, 1, kInk, 2, true);
  Press(dashed, 10, 100);
  Move(dashed, 190, 100);
  Release(dashed, 190, 100);
  Repaint();
  // From x 10 the dashes cover 10 to 20 and 30 to 40, so the probes sit mid-dash and mid-gap in
  // turn.
  ExpectPixels(page_, {{15, 100, kInk},
                       {25, 100, kPageGrey},
                       {35, 100, kInk},
                       {45, 100, kPageGrey}});
  OnMain([&](WBInstanceTestPeer&) { EXPECT_EQ(Object(0).lineStyle, 1); });
}

TEST_F(ShapeToolTest, MarkersNeverReachThePage) {
  const Maker makers[] = {
      [] { return std::make_unique<OvalTool>(1, 1, 0xff0000ff, 2, false); },
      [] { return std::make_unique<TriangleTool>(1, 1, 0xff0000ff, 2, false); },
  };
  for (const Maker& make : makers) {
    auto tool = make();
    Press(*tool, 20, 20);
    Move(*tool, 100, 80);
    PaintTool(*tool);
    // The red box's left edge while dragging.
    EXPECT_NE(At(20, 30), kPageGrey);
    Release(*tool, 100, 80);
    PaintTool(*tool);
    EXPECT_EQ(At(20, 30), kPageGrey);
    Repaint();
    EXPECT_EQ(At(20, 30), kPageGrey);
    Clear();
  }
}

}  // namespace
