/*
 * Plays mouse, pen and remote strokes into the brush, the highlighter and the shape brush and
 * compares three results: the sync calls, the objects on the page and the pixels. The fixture's
 * Press, Move, Release and Touch feed a tool, and PaintTool lets it draw. SyncCalls gives the
 * calls since it was last asked, so each check covers only the steps just before it, while the
 * keys k1, k2 and so on keep counting through a test. Page objects are read inside OnMain.
 * Recognisers with preset answers stand in where a test needs a line or an oval.
 */
#include "ppapi-board/tools/brush_tool.h"

#include <gtest/gtest.h>

#include <memory>

#include "ppapi-board/page/testing/fake_camera.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/tools/high_lighter_tool.h"
#include "ppapi-board/tools/intelligence_brush_tool.h"
#include "ppapi-board/tools/testing/tool_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// Mouse width 6 and touch width 4: mouse records in these tests carry 6, pen records 4 times the
// pressure.
std::unique_ptr<BrushTool> Brush(float ratio = 1, float scale = 1) {
  return std::make_unique<BrushTool>(ratio, scale, kInk, 6, 4, 0, 1.0f);
}
std::unique_ptr<BrushTool> Highlighter() {
  return std::make_unique<HighLighterTool>(1, 1, kInk, 6, 4, 0, false);
}
std::unique_ptr<BrushTool> ShapeBrush() {
  return std::make_unique<IntelligenceBrushTool>(1, 1, kInk, 6, 4, 0);
}

// A recogniser that reports what the test sets, on a brush or on the
// shape brush.
template <class Tool>
class Found : public Tool {
 public:
  template <class... Args>
  explicit Found(Args... args) : Tool(args...) {}
  // Leaves `points` untouched, so a reported polyline consists of the first `resultCount_` points
  // as drawn.
  void IntelligenceFitPathInternal(gs_point* points,
                                   int count,
                                   int& resultCount,
                                   gs_type& kind,
                                   gs_ellipse& ellipse) override {
    kind = kind_;
    resultCount = resultCount_;
    ellipse = ellipse_;
  }
  // With these defaults the recogniser finds nothing, as the base one does.
  gs_type kind_ = GS_NONE;
  int resultCount_ = 0;
  gs_ellipse ellipse_{};
};

class FoundTool : public Found<BrushTool> {
 public:
  FoundTool() : Found<BrushTool>(1, 1, kInk, 6, 4, 0, 1.0f) {}
};

class FoundShape : public Found<IntelligenceBrushTool> {
 public:
  FoundShape() : Found<IntelligenceBrushTool>(1, 1, kInk, 6, 4, 0) {
    kind_ = GS_ELLIPSE;
    // The negative width has to be sorted out by IntelligenceFitPath: 50 ± 20 gives 30 to 70 and
    // 40 ± 10 gives 30 to 50.
    ellipse_ = {50, 40, -40, 20, 30};
  }
};

// The object of the ellipse the recognisers above report.
void ExpectRecognisedOval(const ToolPath& object) {
  EXPECT_EQ(object.type, PATH_OVAL);
  EXPECT_EQ(object.bounds, SkRect::MakeLTRB(30, 30, 70, 50));
  EXPECT_EQ(object.rotateCenterX, 50);
  EXPECT_EQ(object.rotateCenterY, 40);
  EXPECT_EQ(object.rotateAngle, 30);
  EXPECT_EQ(object.anchorX, 50);
  EXPECT_EQ(object.anchorY, 40);
}

class BrushToolTest : public ToolFixture {
 protected:
  // The reference points into the page's own list, so it is used inside OnMain. An index past the
  // end throws.
  const ToolPath& Object(size_t index) {
    return *page_->GetToolPaths().at(index);
  }
};

TEST_F(BrushToolTest, MapsPositionsThroughRatioThenScale) {
  auto tool = Brush(2, 1.5f);
  // Ratio 2 times scale 1.5 is 3, so (10, 20) becomes (30, 60). With the last argument true only
  // the scale counts, which gives (15, 30).
  EXPECT_EQ(tool->MapPosition(10, 20, false), SkPoint::Make(30, 60));
  EXPECT_EQ(tool->MapPosition(10, 20, true), SkPoint::Make(15, 30));
  Press(*tool, 10, 20);
  EXPECT_EQ(tool->path().getPoint(0), SkPoint::Make(30, 60));
}

TEST_F(BrushToolTest, OtherButtonsStartNothing) {
  for (int32_t button :
       {PP_INPUTEVENT_MOUSEBUTTON_RIGHT, PP_INPUTEVENT_MOUSEBUTTON_MIDDLE}) {
    std::unique_ptr<BrushTool> tools[] = {Brush(), Highlighter(), ShapeBrush()};
    for (auto& tool : tools) {
      const std::vector<uint32_t> before = AllPixels();
      EXPECT_FALSE(Press(*tool, 20, 20, button));
      EXPECT_FALSE(Move(*tool, 60, 40, button));
      EXPECT_FALSE(Release(*tool, 60, 40, button));
      // Painting after the ignored buttons must not leave a mark either, which the comparison of
      // all pixels shows.
      PaintTool(*tool);
      EXPECT_EQ(SyncCalls(), Calls{}) << tool->GetToolType();
      EXPECT_EQ(Objects(), 0u);
      EXPECT_EQ(AllPixels(), before) << tool->GetToolType();
    }
  }
}

TEST_F(BrushToolTest, ClickMakesADot) {
  auto tool = Brush();
  EXPECT_FALSE(Press(*tool, 50, 50));
  // Released where it was pressed, so the path gets the same point twice.
  EXPECT_TRUE(Release(*tool, 50, 50));
  PaintTool(*tool);
  OnMain([&](WBInstanceTestPeer&) {
    ASSERT_EQ(page_->GetToolPathSize(), 1u);
    const ToolPath& dot = Object(0);
    EXPECT_EQ(dot.type, PATH_BRUSH);
    ASSERT_EQ(dot.path.countPoints(), 2);
    EXPECT_EQ(dot.path.getPoint(0), dot.path.getPoint(1));
    // The object keeps the full width at its end; the closing width of 0 goes only to the builder.
    EXPECT_EQ(dot.widths, (std::vector<float>{6, 6}));
  });
  EXPECT_EQ(At(50, 50), kInk);
  // 10 pixels from the centre, well outside a dot of width 6.
  EXPECT_EQ(At(60, 50), kPageGrey);
}

TEST_F(BrushToolTest, StrokeAppendsUnderItsOwnKey) {
  auto tool = Brush();
  Press(*tool, 10, 10);
  EXPECT_TRUE(Move(*tool, 20, 10));
  // A peer's stroke registered mid-stroke must not take the local points.
  DataToolManager::Instance()->AddBrushToolContent(
      0, SkPath(), {}, 0, page_.get(), false, "", 1, 1);
  EXPECT_TRUE(Move(*tool, 30, 10));
  EXPECT_TRUE(Move(*tool, 40, 10));
  EXPECT_TRUE(Release(*tool, 50, 10));
  EXPECT_EQ(SyncCalls(),
            (Calls{"DataToolManager::AddBrushToolContent(0,1)=k1",
                   "DataToolManager::AppendToolContent(0,20:10,6,k1)",
                   "DataToolManager::AddBrushToolContent(0,0)=k2",
                   "DataToolManager::AppendToolContent(0,30:10,6,k1)",
                   "DataToolManager::AppendToolContent(0,40:10,6,k1)",
                   "DataToolManager::AppendToolContent(0,50:10,6,last,k1)"}));
  OnMain([&](WBInstanceTestPeer&) {
    ASSERT_EQ(page_->GetToolPathSize(), 1u);
    EXPECT_EQ(Object(0).syncKey, "k1");
    // One press, three moves and the release make five points, each 6 wide.
    EXPECT_EQ(Object(0).widths, (std::vector<float>(5, 6)));
    // The height is 0 because the bounds leave out the stroke's width.
    EXPECT_EQ(Object(0).bounds, SkRect::MakeLTRB(10, 10, 50, 10));
  });
  // The recogniser runs for a plain brush too, and the base one finds nothing.
  EXPECT_TRUE(HasLogLine(board_.TakeLog(), "IntelligenceFitPath",
                         "IntelligenceFitPath Nothing!"));
}

TEST_F(BrushToolTest, HighlighterAndShapeBrushRecords) {
  auto marker = Highlighter();
  EXPECT_EQ(SkColorGetA(marker->paint().getColor()), 198u);
  EXPECT_EQ(marker->paint().getStrokeCap(), SkPaint::kButt_Cap);
  EXPECT_EQ(marker->paint().getStrokeJoin(), SkPaint::kBevel_Join);
  Press(*marker, 10, 10);
  Move(*marker, 30, 10);
  Release(*marker, 40, 10);
  EXPECT_EQ(SyncCalls(),
            (Calls{"DataToolManager::AddBrushToolContent(8,1)=k1",
                   "DataToolManager::AppendToolContent(8,30:10,6,k1)",
                   "DataToolManager::AppendToolContent(8,40:10,6,last,k1)"}));
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_EQ(Object(0).type, PATH_HIGHLIGHTER);
  });

  auto shape = ShapeBrush();
  Press(*shape, 10, 50);
  Move(*shape, 30, 50);
  Release(*shape, 40, 50);
  // The live record opens as kind 0 and is appended to as kind 9. At the release it is removed,
  // and one record with all three points takes its place.
  EXPECT_EQ(SyncCalls(),
            (Calls{"DataToolManager::AddBrushToolContent(0,1)=k2",
                   "DataToolManager::AppendToolContent(9,30:50,6,k2)",
                   "DataToolManager::RemoveToolContents(k2)",
                   "DataToolManager::AddPointsToolContent(9,3)=k3"}));
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_EQ(Object(1).type, PATH_SHAPE_BRUSH);
    // The object carries the key of the replacement, not that of the removed k2.
    EXPECT_EQ(Object(1).syncKey, "k3");
  });
  // The shape brush goes through the whole-page branch of Paint, which returns false.
  EXPECT_TRUE(PaintTool(*shape) == false);
}

// The brush and the highlighter alike: pen widths and sync widths are the
// touch width (4) times each pressure.
TEST_F(BrushToolTest, PenWidthsFollowPressure) {
  struct Case {
    std::unique_ptr<BrushTool> tool;
    PathType type;
    std::string kind;  // of the sync records
  } cases[] = {{Brush(), PATH_BRUSH, "0"},
               {Highlighter(), PATH_HIGHLIGHTER, "8"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    BrushTool& tool = *cases[i].tool;
    const std::string& kind = cases[i].kind;
    const std::string key = "k" + std::to_string(i + 1);
    // An end or a move without a begin is refused. It must not reach the sync queue either, since
    // the list checked below starts with the begin.
    EXPECT_FALSE(Touch(tool, TOUCH_END, {5, 5}, 1));
    EXPECT_FALSE(Touch(tool, TOUCH_MOVE, {5, 5}, 1));
    EXPECT_TRUE(Touch(tool, TOUCH_BEGIN, {10, 10}, 0.5f));
    EXPECT_TRUE(Touch(tool, TOUCH_MOVE, {20, 10}, 1));
    EXPECT_EQ(SyncCalls(), (Calls{"DataToolManager::AddBrushToolContent(" +
                                      kind + ",1)=" + key,
                                  "DataToolManager::AppendToolContent(" + kind +
                                      ",20:10,4," + key + ")"}));
    // A repeated point changes nothing.
    EXPECT_TRUE(Touch(tool, TOUCH_MOVE, {20, 10}, 0.75f));
    EXPECT_EQ(SyncCalls(), Calls{});
    EXPECT_TRUE(Touch(tool, TOUCH_MOVE, {30, 10}, 0.25f));
    // The record's last width is 4 × 0.5 = 2, while the object's list ends in 0.
    EXPECT_TRUE(Touch(tool, TOUCH_END, {40, 10}, 0.5f));
    EXPECT_EQ(SyncCalls(), (Calls{"DataToolManager::AppendToolContent(" + kind +
                                      ",30:10,1," + key + ")",
                                  "DataToolManager::AppendToolContent(" + kind +
                                      ",40:10,2,last," + key + ")"}));
    OnMain([&](WBInstanceTestPeer&) {
      // The page is shared by both cases, so the second one finds the first one's object already
      // there.
      ASSERT_EQ(page_->GetToolPathSize(), i + 1);
      EXPECT_EQ(Object(i).type, cases[i].type);
      EXPECT_EQ(Object(i).syncKey, key);
      EXPECT_EQ(Object(i).widths, (std::vector<float>{2, 4, 1, 0}));
      EXPECT_EQ(Object(i).paint.getStyle(), SkPaint::kStrokeAndFill_Style);
    });
  }
}

TEST_F(BrushToolTest, ShapeBrushPenSyncWidth) {
  struct Case {
    float pressure;
    const char* call;
  } cases[] = {
      // First width 4 × 0.5 = 2 > 1; else a quarter of the paint's 4.
      {0.5f, "DataToolManager::AddPointsToolContent(9,2)=k2"},
      {0.25f, "DataToolManager::AddPointsToolContent(9,2)=k4"},
  };
  // Each stroke uses two keys, one for the live record and one for its replacement, so the final
  // records are k2 and k4.
  for (const Case& c : cases) {
    auto tool = ShapeBrush();
    Touch(*tool, TOUCH_BEGIN, {10, 10}, c.pressure);
    Touch(*tool, TOUCH_END, {20, 10}, c.pressure);
    EXPECT_EQ(SyncCalls().back(), c.call);
  }
}

TEST_F(BrushToolTest, RecognisedShapes) {
  FoundTool line;
  line.kind_ = GS_POLYLINE;
  // Only the first two of the four drawn points remain: (10, 40) and (30, 10).
  line.resultCount_ = 2;
  Press(line, 10, 40);
  Move(line, 30, 10);
  Move(line, 50, 60);
  Release(line, 70, 20);
  OnMain([&](WBInstanceTestPeer&) {
    const ToolPath& object = Object(0);
    EXPECT_EQ(object.type, PATH_LINE);
    // The corners are sorted, while the anchor below stays at the line's first point.
    EXPECT_EQ(object.bounds, SkRect::MakeLTRB(10, 10, 30, 40));
    EXPECT_EQ(object.anchorX, 10);
    EXPECT_EQ(object.anchorY, 40);
  });
  EXPECT_TRUE(HasLogLine(board_.TakeLog(), "IntelligenceFitPath", "line"));

  FoundTool oval;
  oval.kind_ = GS_ELLIPSE;
  oval.ellipse_ = {50, 40, -40, 20, 30};
  Press(oval, 10, 10);
  Release(oval, 20, 20);
  OnMain([&](WBInstanceTestPeer&) {
    const ToolPath& object = Object(1);
    ExpectRecognisedOval(object);
  });
}

// A recognised oval replaces the shape brush's live record by one oval
// record at the paint's width, mouse or pen alike.
TEST_F(BrushToolTest, ShapeBrushOvalIsSentAsAnOval) {
  struct Case {
    bool pen;
    Calls calls;
    // Bounds, angle, centre, width.
    const char* oval;
  } cases[] = {
      {false,
       {"DataToolManager::AddBrushToolContent(0,1)=k1",
        "DataToolManager::AppendToolContent(9,15:15,6,k1)",
        "DataToolManager::RemoveToolContents(k1)",
        "DataToolManager::AddOvalToolContent=k2"},
       "30:30:70:50,30,50:40,6"},
      {true,
       {"DataToolManager::AddBrushToolContent(0,1)=k3",
        "DataToolManager::AppendToolContent(9,15:15,2,k3)",
        "DataToolManager::RemoveToolContents(k3)",
        "DataToolManager::AddOvalToolContent=k4"},
       "30:30:70:50,30,50:40,4"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    FoundShape shape;
    if (c.pen) {
      // Half pressure gives a live width of 4 × 0.5 = 2, but the oval record is expected at the
      // paint's 4.
      Touch(shape, TOUCH_BEGIN, {10, 10}, 0.5f);
      Touch(shape, TOUCH_MOVE, {15, 15}, 0.5f);
      Touch(shape, TOUCH_END, {20, 20}, 0.5f);
    } else {
      Press(shape, 10, 10);
      Move(shape, 15, 15);
      Release(shape, 20, 20);
    }
    EXPECT_EQ(sync_->Detail("AddOvalToolContent"), c.oval) << c.pen;
    EXPECT_EQ(SyncCalls(), c.calls) << c.pen;
    OnMain([&](WBInstanceTestPeer&) {
      ASSERT_EQ(page_->GetToolPathSize(), i + 1);
      const ToolPath& object = Object(i);
      ExpectRecognisedOval(object);
      // The last two characters of the last call are its key, as in "=k2".
      EXPECT_EQ(object.syncKey,
                c.calls.back().substr(c.calls.back().size() - 2));
    });
    EXPECT_FALSE(HasLogLine(board_.TakeLog(), "IntelligenceFitPath",
                            "IntelligenceFitPath Nothing!"));
    // The oval is on the page, turned by 30 degrees about its centre (the
    // end of its long axis), not the stroke as drawn.
    EXPECT_FALSE(PaintTool(shape));
    // The half axis of 20 turned by 30 degrees ends at 50 + 20 × cos 30° ≈ 67 and 40 + 20 × sin
    // 30° = 50. The point (70, 40) is where it would end unturned, and (15, 15) lay on the drawn
    // stroke.
    EXPECT_NE(At(67, 50), kPageGrey);
    EXPECT_EQ(At(70, 40), kPageGrey);
    EXPECT_EQ(At(15, 15), kPageGrey);
  }
}

TEST_F(BrushToolTest, IncrementalDrawsAreThrottled) {
  auto tool = Brush();
  Press(*tool, 20, 20);
  // The first draw never waits.
  EXPECT_TRUE(PaintTool(*tool));
  for (int x = 30; x <= 130; x += 10)
    Move(*tool, x, 20);
  // One microsecond short of the 2000 that must pass between draws. The next step fills it up.
  clock_.AdvanceUs(1999);
  EXPECT_FALSE(PaintTool(*tool));
  EXPECT_EQ(At(80, 20), kPageGrey);
  clock_.AdvanceUs(1);
  EXPECT_TRUE(PaintTool(*tool));
  EXPECT_EQ(At(80, 20), kInk);
  // Nor the one right after the release.
  EXPECT_EQ(At(140, 20), kPageGrey);
  Move(*tool, 150, 20);
  Move(*tool, 170, 20);
  Release(*tool, 180, 20);
  // The clock has not moved since the last draw, so only the finished mark lets this one through.
  EXPECT_TRUE(PaintTool(*tool));
  EXPECT_EQ(At(140, 20), kInk);
}

TEST_F(BrushToolTest, FinishedHighlighterOnCameraPageDrawsOnce) {
  FakeCameras cameras("cam=200x150/i420");
  OnMain([&](WBInstanceTestPeer&) {
    // A running camera sends Paint down its whole-page branch, where the page's object and the
    // live stroke could both be drawn.
    ASSERT_TRUE(page_->StartCaptureCamera("cam"));
  });
  auto marker = Highlighter();
  Press(*marker, 20, 20);
  Move(*marker, 100, 20);
  Release(*marker, 180, 20);
  PaintTool(*marker);
  // A second paint after the release has to leave the picture as it is.
  PaintTool(*marker);
  const SkColor once = At(100, 20);
  EXPECT_NE(once, kPageGrey);
  // Multiplied a second time it would be darker.
  OnMain([&](WBInstanceTestPeer&) { page_->RepaintAll(true); });
  // The plain repaint shows the object alone, so an equal colour means that the stroke had not
  // been laid over it.
  EXPECT_EQ(At(100, 20), once);
}

TEST_F(BrushToolTest, RemoteSteps) {
  auto tool = Brush();
  OnMain([&](WBInstanceTestPeer&) {
    // An end before any start is accepted and changes nothing, while the unknown command below is
    // refused.
    EXPECT_TRUE(tool->StuPaint("paintEnd", {0, 0}, 3, page_.get(), 0));
    EXPECT_TRUE(tool->widths().empty());
    EXPECT_FALSE(tool->StuPaint("paintMiddle", {0, 0}, 3, page_.get(), 0));
    EXPECT_TRUE(tool->StuPaint("paintStart", {20, 20}, 3, page_.get(), 0));
    // The start's point again, so it is dropped and its width 5 with it; the 5 in the list comes
    // from the next step.
    EXPECT_TRUE(tool->StuPaint("paintAppend", {20, 20}, 5, page_.get(), 0));
    EXPECT_TRUE(tool->StuPaint("paintAppend", {80, 20}, 5, page_.get(), 0));
    EXPECT_EQ(tool->widths(), (std::vector<float>{3, 5}));
    // The point and width of an end are not used. The page has no object to match the stroke, so
    // its ink comes from the builder.
    EXPECT_TRUE(tool->StuPaint("paintEnd", {0, 0}, 0, page_.get(), 0));
  });
  EXPECT_EQ(SyncCalls(), Calls{});
  EXPECT_EQ(Objects(), 0u);
  EXPECT_EQ(At(50, 20), kInk);
}

}  // namespace
