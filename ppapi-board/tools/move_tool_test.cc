/*
 * Drives the move tool through fixture mouse events on a real page. Objects are drawn with the
 * drawing tools or added directly, then hovered, pressed, dragged and released. The checks follow
 * an object as it leaves the page while held, changes its geometry and sync calls during the drag,
 * and returns when the tool lets go. Order matters throughout: a hover sets the mode, and the
 * press that follows acts on it. Page access goes through OnMain.
 */
#include "ppapi-board/tools/move_tool.h"

#include <gtest/gtest.h>

#include <memory>

#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/tools/arrow_tool.h"
#include "ppapi-board/tools/image_tool.h"
#include "ppapi-board/tools/line_tool.h"
#include "ppapi-board/tools/rect_tool.h"
#include "ppapi-board/tools/testing/tool_fixture.h"
#include "ppapi-board/tools/triangle_tool.h"

namespace {

using Calls = std::vector<std::string>;

class MoveToolTest : public ToolFixture {
 protected:
  // One drag of `tool` from a to b.
  void Drag(BaseTool& tool, SkIPoint a, SkIPoint b) {
    // The move and the release share one end point, so a drag gives one preview step before it
    // finishes.
    Press(tool, a.fX, a.fY);
    Move(tool, b.fX, b.fY);
    Release(tool, b.fX, b.fY);
  }
  void AddRect(SkIPoint a, SkIPoint b) {
    RectTool rect(1, 1, kInk, 2, false);
    Drag(rect, a, b);
  }
  void AddPicture(const SkRect& at, const std::string& key) {
    auto object = std::make_unique<ToolPath>(PATH_IMAGE, SkPaint());
    // The picture is 20 by 10 whatever the size of the target box, so the tests work with the
    // object's bounds and not the image's size.
    object->image = SkImage::MakeFromEncoded(MakePng(20, 10, 0xff00ff00, 0));
    object->bounds = at;
    object->path.addRect(at, SkPathDirection::kCW);
    // The button is worked out relative to a box at the origin and then shifted to where the
    // picture lies.
    object->closeButtonRect = ImageTool::CalcCloseButtonRectAbsolute(
        at, ImageTool::CalcCloseButtonRectRelativeByRect(
                SkRect::MakeWH(at.width(), at.height())));
    // Set by hand because no tool announces this object; a later removal has to name it by this
    // key.
    object->syncKey = key;
    OnMain([&](WBInstanceTestPeer&) {
      page_->AddToolPath(std::move(object), false, false);
    });
  }
  // Selects the object under p alone (hover, click).
  void Select(MoveTool& tool, int x, int y) {
    // The hover comes first because the mode is chosen on a move, before any button goes down.
    Move(tool, x, y);
    Press(tool, x, y);
    Release(tool, x, y);
  }
  int32_t LastCursor() {
    auto changes = board_.host().cursor_changes(id_);
    // -1 stands for no cursor change at all, so a missing change fails the comparison instead of
    // reading an empty list.
    return changes.empty() ? -1 : changes.back().type;
  }
  // Copies the rectangles out in page order, so the checks can run after OnMain returns without
  // touching the page's objects.
  std::vector<SkRect> Bounds() {
    std::vector<SkRect> out;
    OnMain([&](WBInstanceTestPeer&) {
      for (const ToolPathPtr& object : page_->GetToolPaths())
        out.push_back(object->bounds);
    });
    return out;
  }
  bool CloseButtonShown() {
    bool shown = false;
    OnMain([&](WBInstanceTestPeer& p) {
      shown = page_->GetWBInstance()->CloseButtonShown();
    });
    return shown;
  }
};

TEST_F(MoveToolTest, CornerHandlesResizeAgainstTheOppositeCorner) {
  AddRect({40, 40}, {100, 90});
  MoveTool tool(1, 1);
  // One pixel from the left edge at x = 40 and well away from the corners, so this picks the
  // outline and no handle.
  Select(tool, 41, 60);
  ASSERT_TRUE(tool.held());
  // A held object is out of the page and belongs to the tool until it is handed back.
  EXPECT_EQ(Objects(), 0u);
  EXPECT_TRUE(CloseButtonShown());
  // Top-left handle: the bottom-right corner stays; past it the box flips.
  EXPECT_TRUE(Move(tool, 40, 40));
  EXPECT_EQ(tool.mode(), MoveTool::kResizeNW);
  EXPECT_EQ(LastCursor(), PP_MOUSECURSOR_TYPE_NORTHWESTRESIZE);
  Press(tool, 40, 40);
  EXPECT_EQ(tool.fixedPoint(), SkPoint::Make(100, 90));
  // Drops the calls made by drawing and selecting, so the count below covers this drag alone.
  sync_->Clear();
  Move(tool, 60, 50);
  EXPECT_EQ(tool.held()->bounds, SkRect::MakeLTRB(60, 50, 100, 90));
  // The pointer passes the fixed corner (100, 90) on both axes, so that corner turns from
  // bottom-right into top-left.
  Move(tool, 120, 110);
  EXPECT_FALSE(Release(tool, 120, 110));
  EXPECT_EQ(tool.held()->bounds, SkRect::MakeLTRB(100, 90, 120, 110));
  // The anchor is the middle of the flipped box: (100 + 120) / 2 = 110.
  EXPECT_EQ(tool.held()->anchorX, 110);
  // Handle 2 is the bottom-right one, a 10 pixel square centred on (120, 110).
  EXPECT_EQ(tool.anchors()[2], SkRect::MakeLTRB(115, 105, 125, 115));
  const Calls calls = SyncCalls();
  // Two moves and a release give two calls in all.
  ASSERT_EQ(calls.size(), 2u);
  // rfind from position 0 is a prefix test; the arguments after the bracket are left open.
  EXPECT_EQ(calls[0].rfind("DataToolManager::AlterCommonToolContent(", 0), 0u);
  // The top-right handle is north-east.
  Move(tool, 120, 90);
  EXPECT_EQ(tool.mode(), MoveTool::kResizeNE);
}

TEST_F(MoveToolTest, LineAndArrowEnds) {
  ArrowTool arrow(1, 1, kInk, 2);
  Drag(arrow, {40, 40}, {120, 40});
  MoveTool tool(1, 1);
  Select(tool, 80, 40);
  ASSERT_TRUE(tool.held());
  // By its start: the head stays at the tip (120, 40).
  Move(tool, 40, 40);
  Press(tool, 40, 40);
  EXPECT_EQ(tool.fixedPoint(), SkPoint::Make(120, 40));
  Move(tool, 50, 60);
  Release(tool, 50, 60);
  EXPECT_EQ(tool.held()->path.getPoint(0), SkPoint::Make(50, 60));
  EXPECT_EQ(tool.held()->path.getPoint(1), SkPoint::Make(120, 40));
  // By its tip: the tip moves.
  Move(tool, 120, 40);
  Press(tool, 120, 40);
  EXPECT_EQ(tool.fixedPoint(), SkPoint::Make(50, 60));
  Move(tool, 150, 100);
  Release(tool, 150, 100);
  EXPECT_EQ(tool.held()->path.getPoint(0), SkPoint::Make(50, 60));
  EXPECT_EQ(tool.held()->path.getPoint(1), SkPoint::Make(150, 100));
  // The bounds follow from the two ends, (50, 60) and (150, 100).
  EXPECT_EQ(tool.held()->bounds, SkRect::MakeLTRB(50, 60, 150, 100));

  // A short line: handle 1 within 10 of the first point fixes the second.
  tool.SaveState(page_.get());
  OnMain([&](WBInstanceTestPeer&) { page_->Clear(); });
  LineTool line(1, 1, kInk, 2, false);
  Drag(line, {40, 120}, {48, 120});
  Select(tool, 44, 120);
  // 49 is 9 away from the first point at 40, inside the limit of 10, although it is nearer to the
  // second point at 48.
  Move(tool, 49, 120);
  EXPECT_EQ(tool.mode(), MoveTool::kResizeNE);
  Press(tool, 49, 120);
  EXPECT_EQ(tool.fixedPoint(), SkPoint::Make(48, 120));
  // Further out on the same handle: the first point is fixed.
  Release(tool, 49, 120);
  // 52 is 12 away from the first point, past the limit, yet still on the handle around (48, 120).
  Press(tool, 52, 120);
  EXPECT_EQ(tool.fixedPoint(), SkPoint::Make(40, 120));
}

TEST_F(MoveToolTest, TriangleKeepsTheFixedRow) {
  // The apex sits at the middle of the new box's top edge. In the first case the box spans x 60 to
  // 120 and y 40 to 120, so the apex is (90, 40); in the second it spans x 40 to 100 and y 20 to
  // 100, so the apex is (70, 20). The base corners run right, then left.
  const struct {
    SkIPoint handle, to;
    SkPoint apex, second, third;
  } cases[] = {
      // Bottom-left handle: the apex-row corner (120, 40) is fixed.
      {{40, 100}, {60, 120}, {90, 40}, {120, 120}, {60, 120}},
      // Top-right handle: the base corner (40, 100) is fixed.
      {{120, 40}, {100, 20}, {70, 20}, {100, 100}, {40, 100}},
  };
  for (const auto& c : cases) {
    OnMain([&](WBInstanceTestPeer&) { page_->Clear(); });
    TriangleTool triangle(1, 1, kInk, 2, false);
    Drag(triangle, {40, 40}, {120, 100});
    MoveTool tool(1, 1);
    // Just under the apex at (80, 40), so the click meets the outline.
    Select(tool, 80, 41);
    ASSERT_TRUE(tool.held());
    Move(tool, c.handle.fX, c.handle.fY);
    Press(tool, c.handle.fX, c.handle.fY);
    Move(tool, c.to.fX, c.to.fY);
    Release(tool, c.to.fX, c.to.fY);
    const SkPath& path = tool.held()->path;
    // The handle's x, 40 or 120, tells which case failed.
    EXPECT_EQ(path.getPoint(0), c.apex) << c.handle.fX;
    EXPECT_EQ(path.getPoint(1), c.second) << c.handle.fX;
    EXPECT_EQ(path.getPoint(2), c.third) << c.handle.fX;
    tool.SaveState(page_.get());
  }
}

TEST_F(MoveToolTest, PictureCloseButton) {
  AddPicture(SkRect::MakeLTRB(0, 20, 200, 120), "pic");
  MoveTool tool(1, 1);
  // Not selected yet: the click selects it.
  Move(tool, 180, 35);
  Press(tool, 180, 35);
  Release(tool, 180, 35);
  ASSERT_TRUE(tool.held());
  EXPECT_TRUE(tool.held()->selected);
  // A 16 pixel square set 8 in from the top-right corner (200, 20): right 200 - 8 = 192, top 20 +
  // 8 = 28.
  EXPECT_EQ(tool.held()->closeButtonRect, SkRect::MakeLTRB(176, 28, 192, 44));
  // A resize moves the button with the corner.
  Move(tool, 200, 120);
  Press(tool, 200, 120);
  Move(tool, 100, 100);
  Release(tool, 100, 100);
  // The right edge is now 100, so the button spans 76 to 92; the top edge stayed at 20 and so did
  // its height.
  EXPECT_EQ(tool.held()->closeButtonRect, SkRect::MakeLTRB(76, 28, 92, 44));
  sync_->Clear();
  Move(tool, 80, 30);
  EXPECT_TRUE(Press(tool, 80, 30));
  EXPECT_FALSE(tool.held());
  EXPECT_EQ(SyncCalls(), Calls{"DataToolManager::RemoveToolContents(pic)"});
  // The held picture was already out of the page, and removing it must not hand it back.
  EXPECT_EQ(Objects(), 0u);
  EXPECT_FALSE(Release(tool, 80, 30));  // the press ended the gesture
}

TEST_F(MoveToolTest, BandSelectsAGroupThatMovesAndGoesBack) {
  MoveTool tool(1, 1);
  // A band over nothing leaves no selection.
  Drag(tool, {150, 100}, {190, 140});
  EXPECT_TRUE(tool.selection().isEmpty());
  EXPECT_EQ(tool.start(), SkPoint::Make(0, 0));
  EXPECT_EQ(tool.current(), SkPoint::Make(0, 0));
  AddRect({20, 20}, {50, 50});
  AddRect({60, 20}, {90, 50});
  Drag(tool, {10, 10}, {100, 60});
  EXPECT_EQ(tool.selection(), SkRect::MakeLTRB(10, 10, 100, 60));
  EXPECT_EQ(Objects(), 2u);  // still in the page
  // The gap between the rectangles, which end at 50 and begin at 60: the whole band can be
  // grabbed, not just the outlines in it.
  Move(tool, 55, 30);
  EXPECT_EQ(tool.mode(), MoveTool::kMove);
  EXPECT_EQ(LastCursor(), PP_MOUSECURSOR_TYPE_MOVE);
  Press(tool, 55, 30);
  EXPECT_EQ(tool.group().size(), 2u);
  // The objects leave the page at this press, not when the band is drawn.
  EXPECT_EQ(Objects(), 0u);
  sync_->Clear();
  Move(tool, 65, 40);
  Move(tool, 75, 50);
  Release(tool, 75, 50);
  // Two moves and the release send one call each. The parentheses build a list of three equal
  // strings.
  EXPECT_EQ(SyncCalls(), Calls(3, "DataToolManager::MoveToolContent(2)"));
  // The drag from (55, 30) to (75, 50) shifts the band by 20 on both axes.
  EXPECT_EQ(tool.selection(), SkRect::MakeLTRB(30, 30, 120, 80));
  // A press on empty space hands the group back.
  Move(tool, 180, 140);
  EXPECT_EQ(tool.mode(), MoveTool::kPointer);
  EXPECT_EQ(LastCursor(), PP_MOUSECURSOR_TYPE_POINTER);
  Press(tool, 180, 140);
  EXPECT_TRUE(tool.group().empty());
  // Both rectangles carry the same shift of 20 and keep their order in the page.
  EXPECT_EQ(Bounds(), (std::vector<SkRect>{SkRect::MakeLTRB(40, 40, 70, 70),
                                           SkRect::MakeLTRB(80, 40, 110, 70)}));
}

TEST_F(MoveToolTest, GroupIndexesAreTakenAgainAtThePress) {
  AddRect({20, 20}, {50, 50});
  AddRect({120, 20}, {150, 50});
  MoveTool tool(1, 1);
  Drag(tool, {110, 10}, {160, 60});  // the second rectangle: index 1
  // Meanwhile a peer erases the first and draws a stroke elsewhere.
  OnMain([&](WBInstanceTestPeer&) {
    // (20, 35) is on the left edge of the first rectangle. Erasing it moves the second from index
    // 1 to index 0.
    page_->ErasePathIfPointIn({20, 35}, EraseTool::ERASE_ALL);
  });
  LineTool line(1, 1, kInk, 2, false);
  // The new line now takes index 1, so an index kept from the band would pick up the line instead
  // of the rectangle.
  Drag(line, {10, 120}, {60, 120});
  Move(tool, 135, 30);
  Press(tool, 135, 30);
  ASSERT_EQ(tool.group().size(), 1u);
  EXPECT_EQ(tool.group()[0]->type, PATH_RECT);
  EXPECT_EQ(tool.group()[0]->bounds, SkRect::MakeLTRB(120, 20, 150, 50));
}

TEST_F(MoveToolTest, PageObjectsWinOverHandles) {
  AddRect({40, 40}, {100, 90});
  MoveTool tool(1, 1);
  Select(tool, 41, 60);
  LineTool line(1, 1, kInk, 2, false);
  // The line runs straight through the held rectangle's top-left handle at (40, 40).
  Drag(line, {30, 40}, {50, 40});
  Move(tool, 40, 40);
  EXPECT_EQ(tool.mode(), MoveTool::kMove);
}

TEST_F(MoveToolTest, StrokesMoveWithoutHandles) {
  LineTool line(1, 1, kInk, 2, false);
  OnMain([&](WBInstanceTestPeer&) {
    SkPaint paint;
    paint.setColor(0xff0000ff);
    paint.setStrokeWidth(4);
    paint.setStyle(SkPaint::kStroke_Style);
    SkPath path;
    path.moveTo(20, 20);
    for (int i = 1; i <= 12; ++i)
      path.lineTo(20 + i * 5, 20 + i * 5);
    // Thirteen widths for thirteen points: the starting point and twelve steps of 5, ending at
    // (80, 80).
    page_->AddToolPath(paint, path, std::vector<float>(13, 4), 0, "", false,
                       false, false, "", 1, 1, 0);
  });
  MoveTool tool(1, 1);
  Select(tool, 20, 20);
  ASSERT_TRUE(tool.held());
  // An empty first handle means there is nothing to resize by, so the press below moves the stroke
  // even at its end point.
  EXPECT_TRUE(tool.anchors()[0].isEmpty());
  Press(tool, 20, 20);
  Move(tool, 30, 25);
  Release(tool, 30, 25);
  EXPECT_EQ(tool.held()->bounds, SkRect::MakeLTRB(30, 25, 90, 85));
  PaintTool(tool);
  // The stroke's point (50, 50) shifted by (10, 5) lands here, so the pixel must differ from the
  // bare page.
  EXPECT_NE(At(60, 55), kPageGrey);
}

// Whatever ends the tool hands the moved object back to the journal.
TEST_F(MoveToolTest, TeardownKeepsTheMove) {
  const struct {
    const char* name;
    std::function<void(WBPage&)> end;
    SkRect expected;
  } cases[] = {
      {"replaced",
       [](WBPage& page) {
         page.SetTool(std::make_unique<RectTool>(1, 1, kInk, 2, false));
       },
       SkRect::MakeLTRB(40, 30, 70, 60)},
      {"released", [](WBPage& page) { page.ReleaseTool(); },
       SkRect::MakeLTRB(40, 30, 70, 60)},
      {"undone", [](WBPage& page) { page.Undo(); },
       SkRect::MakeLTRB(20, 20, 50, 50)},
  };
  int doc = 10;
  for (const auto& c : cases) {
    ++doc;
    // A new document number gives each case its own page, so no case reads back the objects of
    // another.
    page_ = NewPage(doc, 1, "room1", SkISize::Make(200, 150));
    OnMain([&](WBInstanceTestPeer&) { page_->Init(nullptr, false, true); });
    AddRect({20, 20}, {50, 50});
    OnMain([&](WBInstanceTestPeer&) {
      // The page owns the tool here, unlike in the other tests, because the endings act on the
      // page's current tool.
      page_->SetTool(std::make_unique<MoveTool>(1, 1));
    });
    BaseTool& tool = *page_->GetCurrentTool();
    Select(static_cast<MoveTool&>(tool), 21, 35);
    Press(tool, 21, 35);
    // A shift of (20, 10) takes the box from (20, 20, 50, 50) to (40, 30, 70, 60); undo takes back
    // the shift, not the rectangle.
    Move(tool, 41, 45);
    Release(tool, 41, 45);
    EXPECT_EQ(Objects(), 0u) << c.name;
    // The tool reference is not used after this, since the page may have replaced the tool.
    OnMain([&](WBInstanceTestPeer&) { c.end(*page_); });
    // The journal has to be written out before the same document is opened again, as the new page
    // is rebuilt from it.
    FlushJournal();
    page_ = NewPage(doc, 1, "room1", SkISize::Make(200, 150));
    OnMain([&](WBInstanceTestPeer&) { page_->Init(nullptr, false, true); });
    EXPECT_EQ(Bounds(), std::vector<SkRect>{c.expected}) << c.name;
  }
}

}  // namespace
