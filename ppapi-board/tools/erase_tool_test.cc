/*
 * Drives an EraseTool with presses, moves and releases on the fixture's page and checks what is
 * left there: the objects, their kinds or the pixels. Strokes are put straight onto the page
 * through AddStroke, so no drawing tool takes part. Page access in the helpers goes through
 * OnMain.
 */
#include "ppapi-board/tools/erase_tool.h"

#include <gtest/gtest.h>

#include "ppapi-board/tools/testing/tool_fixture.h"

namespace {

class EraseToolTest : public ToolFixture {
 protected:
  // A horizontal stroke of the kind across x 40..160 at row y.
  void AddStroke(PathType kind, float y) {
    SkPaint paint;
    paint.setColor(kind == PATH_HIGHLIGHTER ? 0xff00ff00 : 0xff0000ff);
    paint.setStrokeWidth(6);
    paint.setStyle(SkPaint::kStroke_Style);
    auto object = std::make_unique<ToolPath>(kind, paint);
    object->path.moveTo(40, y);
    object->path.lineTo(160, y);
    object->widths = {6, 6};
    // These bounds follow the bare line and have no height; the stroke width of 6 is not in them.
    object->bounds = object->path.getBounds();
    OnMain([&](WBInstanceTestPeer&) {
      page_->AddToolPath(std::move(object), false, false);
    });
  }
  std::vector<PathType> Kinds() {
    std::vector<PathType> kinds;
    OnMain([&](WBInstanceTestPeer&) {
      for (const ToolPathPtr& object : page_->GetToolPaths())
        kinds.push_back(object->type);
    });
    return kinds;
  }
  void Repaint() {
    OnMain([&](WBInstanceTestPeer&) { page_->RepaintAll(true); });
  }
};

TEST_F(EraseToolTest, PressOnAnObjectErasesItAndEndsTheGesture) {
  AddStroke(PATH_BRUSH, 50);
  EraseTool eraser(1, 1, EraseTool::ERASE_ALL);
  // The stroke covers y 47 to 53 around its row, so (41, 51) lies on it, just inside its left end
  // at x 40.
  EXPECT_TRUE(Press(eraser, 41, 51));
  EXPECT_EQ(Objects(), 0u);
  EXPECT_EQ(eraser.start(), SkPoint::Make(0, 0));
  EXPECT_FALSE(Move(eraser, 120, 80));
  EXPECT_FALSE(Release(eraser, 120, 80));
}

TEST_F(EraseToolTest, ReleasesThatEraseNothing) {
  EraseTool eraser(1, 1, EraseTool::ERASE_ALL);
  // A still click: logged, and the snapshot dropped, so a stroke added
  // meanwhile shows.
  EXPECT_FALSE(Press(eraser, 100, 100));
  // Added after the press, so the image taken at the press lacks this stroke; it can show only
  // once that image is gone.
  AddStroke(PATH_BRUSH, 50);
  EXPECT_TRUE(Release(eraser, 100, 100));
  EXPECT_TRUE(
      HasLogMessage(board_.TakeLog(), "erase PP_INPUTEVENT_TYPE_MOUSEUP"));
  Repaint();
  EXPECT_NE(At(100, 50), kPageGrey);
  // A drag along the stroke's row has no height; one from (0, 0) is the
  // reset value.
  const struct {
    int x0, y0, x1, y1;
  } drags[] = {{20, 50, 180, 50}, {0, 0, 180, 140}};
  for (const auto& d : drags) {
    EXPECT_FALSE(Press(eraser, d.x0, d.y0));
    EXPECT_TRUE(Move(eraser, d.x1, d.y1));
    EXPECT_TRUE(Release(eraser, d.x1, d.y1));
    EXPECT_EQ(Objects(), 1u) << d.x0;
  }
}

TEST_F(EraseToolTest, TypesChooseTheKinds) {
  const struct {
    EraseTool::EraseType type;
    std::vector<PathType> left;
  } cases[] = {
      {EraseTool::ERASE_HIGHLIGHTER, {PATH_BRUSH}},
      {EraseTool::ERASE_OTHERS, {PATH_HIGHLIGHTER}},
      {EraseTool::ERASE_ALL, {}},
  };
  for (const auto& c : cases) {
    // The cases share one page, so what the previous one left must go first.
    OnMain([&](WBInstanceTestPeer&) { page_->Clear(); });
    AddStroke(PATH_BRUSH, 40);
    AddStroke(PATH_HIGHLIGHTER, 80);
    EraseTool eraser(1, 1, c.type);
    // The drag from (10, 10) to (190, 140) encloses both strokes, leaving the erase type alone to
    // decide which survive.
    EXPECT_FALSE(Press(eraser, 10, 10));
    Move(eraser, 190, 140);
    EXPECT_TRUE(Release(eraser, 190, 140));
    EXPECT_EQ(Kinds(), c.left) << c.type;
  }
}

TEST_F(EraseToolTest, OutlineIsARedDashDot) {
  EraseTool eraser(1, 1, EraseTool::ERASE_ALL);
  Press(eraser, 20, 20);
  Move(eraser, 180, 120);
  // The pattern restarts after 22 units, at x 42: 25, 36 and 47 fall in the dashes 20-30, 35-37
  // and 42-52, while 32, 39 and 54 fall in the gaps after them.
  PaintTool(eraser);
  // From x = 20: 10 on, 5 off, 2 on, 5 off along the top edge.
  for (int x : {25, 36, 47}) {
    EXPECT_GT(SkColorGetR(At(x, 20)), SkColorGetR(kPageGrey)) << x;
    EXPECT_LE(SkColorGetG(At(x, 20)), SkColorGetG(kPageGrey)) << x;
  }
  for (int x : {32, 39, 54})
    EXPECT_EQ(At(x, 20), kPageGrey) << x;
  Release(eraser, 180, 120);
  // The release ended the drag, so this paint draws the page without the outline.
  PaintTool(eraser);
  EXPECT_EQ(At(25, 20), kPageGrey);
}

}  // namespace
