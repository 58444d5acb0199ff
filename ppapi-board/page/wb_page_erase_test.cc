/*
 * Erases objects from a page by point, by area and by direct request, and checks the page's own
 * list, the calls made to the sync manager and the page restored from the journal. Objects go in
 * through AddToolPath() and get the ids pfx1, pfx2 and so on in that order, so a list of ids tells
 * which ones are left. Hit testing and selection run beside the eraser on the same objects,
 * because their rules differ by kind.
 */
#include "ppapi-board/page/testing/object_fixture.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using Calls = std::vector<std::string>;
using IdList = std::vector<std::string>;
using PageEraseTest = ObjectFixture;

constexpr EraseTool::EraseType kHighlighterOnly = EraseTool::ERASE_HIGHLIGHTER;
constexpr EraseTool::EraseType kOthers = EraseTool::ERASE_OTHERS;
constexpr EraseTool::EraseType kAllKinds = EraseTool::ERASE_ALL;

ToolPathPtr Diagonal(PathType kind, const std::string& key) {
  std::vector<SkPoint> points;
  // Gives 41 points from (100, 100) to (300, 300). Steps of 5 are exact in float, so the last
  // point is reached, and (200, 200), where the tests press, is itself a point.
  for (float t = 100; t <= 300; t += 5)
    points.push_back({t, t});
  return MakeStroke(points, key, kind);
}

TEST_F(PageEraseTest, PointEraseByKind) {
  struct Row {
    const char* what;
    std::function<void(WBPage&)> fill;  // objects get ids pfx1, pfx2, ...
    EraseTool::EraseType type;
    SkPoint point;
    IdList left;  // after one press
  };
  auto add = [](WBPage& page, ToolPathPtr object) {
    page.AddToolPath(std::move(object), false, false);
  };
  // In the second row the brush lies on top but its bit is missing from the type, so the search
  // goes on down to the highlighter. The edge row presses at x 103, three units inside the edge at
  // 100, which the border test still takes.
  const Row rows[] = {
      {"crossing strokes: the later one",
       [&](WBPage& page) {
         add(page, MakeStroke({{50, 100}, {100, 100}, {150, 100}}));
         add(page, MakeStroke({{100, 50}, {100, 100}, {100, 150}}));
       },
       kAllKinds,
       {100, 100},
       {"pfx1"}},
      {"type 1 skips the brush over a highlighter",
       [&](WBPage& page) {
         add(page, Diagonal(PATH_HIGHLIGHTER, ""));
         add(page, Diagonal(PATH_BRUSH, ""));
       },
       kHighlighterOnly,
       {200, 200},
       {"pfx2"}},
      {"type 2 never takes a highlighter",
       [&](WBPage& page) { add(page, Diagonal(PATH_HIGHLIGHTER, "")); },
       kOthers,
       {200, 200},
       {"pfx1"}},
      {"inside an outlined rectangle",
       [&](WBPage& page) {
         add(page, MakeShape(PATH_RECT, {100, 100, 300, 300}, false));
       },
       kAllKinds,
       {200, 200},
       {"pfx1"}},
      {"on an outlined rectangle's edge",
       [&](WBPage& page) {
         add(page, MakeShape(PATH_RECT, {100, 100, 300, 300}, false));
       },
       kAllKinds,
       {103, 200},
       {}},
      {"inside a solid rectangle",
       [&](WBPage& page) {
         add(page, MakeShape(PATH_RECT, {100, 100, 300, 300}, true));
       },
       kAllKinds,
       {200, 200},
       {}},
      {"inside a solid rectangle, highlighters only",
       [&](WBPage& page) {
         add(page, MakeShape(PATH_RECT, {100, 100, 300, 300}, true));
       },
       kHighlighterOnly,
       {200, 200},
       {"pfx1"}},
      {"a picture",
       [&](WBPage& page) {
         add(page, MakeShape(PATH_IMAGE, {100, 100, 300, 300}, false));
       },
       kAllKinds,
       {200, 200},
       {"pfx1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto page = Plain();
    IdList before;
    OnMain([&](WBInstanceTestPeer&) {
      row.fill(*page);
      before = Ids(*page);
      bool erased = page->ErasePathIfPointIn(row.point, row.type);
      // The return value has to be true exactly when the list of ids changed.
      EXPECT_EQ(erased, Ids(*page) != before);
      EXPECT_EQ(Ids(*page), row.left);
    });
    // A picture comes back from the journal only with its file.
    if (std::string(row.what) != "a picture") {
      // The removal has to reach the journal too, or the object would return with a rebuild.
      EXPECT_EQ(Restored(page), row.left);
    }
  }
}

// Both strokes pass through (100, 100). The first press finds an empty page, then b goes as the
// later one, then a.
TEST_F(PageEraseTest, ASecondPressTakesTheEarlierStroke) {
  auto page = Plain();
  sync_->Clear();
  board_.TakeLog();
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_FALSE(page->ErasePathIfPointIn({100, 100}, kAllKinds));
    page->AddToolPath(MakeStroke({{50, 100}, {100, 100}, {150, 100}}, "a"),
                      false, false);
    page->AddToolPath(MakeStroke({{100, 50}, {100, 100}, {100, 150}}, "b"),
                      false, false);
    EXPECT_TRUE(page->ErasePathIfPointIn({100, 100}, kAllKinds));
    EXPECT_TRUE(page->ErasePathIfPointIn({100, 100}, kAllKinds));
    EXPECT_EQ(page->GetToolPathSize(), 0u);
    // Two removals, two groups.
    const PageRecord* r = page->GetPageRecord(-1);
    // Two additions make records 0 and 1, the removals 2 and 3. Separate groups mean that one undo
    // brings back one stroke.
    ASSERT_EQ(r->records.size(), 4u);
    EXPECT_NE(r->records[2].group, r->records[3].group);
  });
  EXPECT_EQ(SyncCalls(), (Calls{"DataToolManager::RemoveToolContents(b)",
                                "DataToolManager::RemoveToolContents(a)"}));
  std::string log = board_.TakeLog();
  const std::string n = std::to_string(id_);
  EXPECT_TRUE(HasLogMessage(log, n + ", ErasePathIfPointIn in"));
  EXPECT_TRUE(HasLogMessage(log, n + ", ErasePathIfPointIn return false"));
}

TEST_F(PageEraseTest, TextsPicturesAndHighlightersAgainstTheHitTest) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("", {"Hello wide", "x"}, true, {100, 200}),
                      false, false);
    const ToolPath& text = *page->GetToolPaths()[0];
    // In the box of the lines, right of the short second line.
    SkPoint offLine{text.bounds.fRight - 2, 212};
    SkPoint onLine{104, 190};
    EXPECT_EQ(page->PointInTextPath(onLine), 0);
    EXPECT_EQ(page->PointInPath(onLine), 0);
    // The box is as wide as "Hello wide", so two units from its right edge on the second line
    // there is no text beside "x". The hit tests miss there, while the eraser, which takes the
    // whole box, succeeds.
    EXPECT_EQ(page->PointInTextPath(offLine), -1);
    EXPECT_EQ(page->PointInPath(offLine), -1);
    EXPECT_TRUE(page->ErasePathIfPointIn(offLine, kAllKinds));

    page->AddToolPath(MakeShape(PATH_IMAGE, {400, 100, 600, 300}, false), false,
                      false);
    page->AddToolPath(Diagonal(PATH_HIGHLIGHTER, ""), false, false);
    // Picture at 0, highlighter at 1.
    EXPECT_EQ(page->PointInPath({500, 150}), 0);
    // Selection takes a picture that the area overlaps; the eraser refuses it below, by area and
    // by point.
    EXPECT_EQ(page->RectIntersectPaths({450, 150, 460, 160}),
              std::vector<size_t>{0});
    // The area holds the whole picture and starts at x 390, past the highlighter's last point at
    // 300, so nothing erasable is in it.
    EXPECT_FALSE(
        page->ErasePathsIfRectIntersect({390, 90, 610, 310}, kAllKinds));
    EXPECT_FALSE(page->ErasePathIfPointIn({500, 150}, kAllKinds));
    // Off the highlighter's stroke, inside its bounds.
    SkPoint inBounds{280, 120};
    // The hit test goes by the highlighter's bounds, 100 to 300 both ways, and the eraser by its
    // points, which lie on x = y.
    EXPECT_EQ(page->PointInPath(inBounds), 1);
    EXPECT_EQ(page->PointInTextPath(inBounds), -1);
    EXPECT_FALSE(page->ErasePathIfPointIn(inBounds, kAllKinds));
    EXPECT_TRUE(page->ErasePathIfPointIn({200, 200}, kHighlighterOnly));
    EXPECT_EQ(page->GetToolPathSize(), 1u);
    EXPECT_EQ(page->GetToolPaths()[0]->type, PATH_IMAGE);
  });
}

TEST_F(PageEraseTest, AreaEraseAndSelectionByKind) {
  struct Row {
    const char* what;
    // A plain function, as each row builds its object twice: once for the run with kOthers and
    // once with kHighlighterOnly.
    ToolPathPtr (*make)();
    SkRect area;
    bool erasedOthers, erasedHighlighter, selected;
  };
  // The stroke rows have points at x 100 and 200 only. An area from 140 to 160 misses both, so the
  // eraser leaves the stroke, while selection finds one of the inserted points. The touching row's
  // area ends at x 100, where the text begins.
  const Row rows[] = {
      {"stroke point in the area",
       [] {
         return MakeStroke({{100, 100}, {200, 100}});
       },
       {90, 90, 110, 110},
       true,
       false,
       true},
      // The builder's inserted points lie between the path's.
      {"stroke crossing the area between its points",
       [] {
         return MakeStroke({{100, 100}, {200, 100}});
       },
       {140, 90, 160, 110},
       false,
       false,
       true},
      {"highlighter",
       [] { return Diagonal(PATH_HIGHLIGHTER, ""); },
       {195, 195, 205, 205},
       false,
       true,
       true},
      {"outlined rectangle, area inside",
       [] {
         return MakeShape(PATH_RECT, {100, 100, 300, 300}, false);
       },
       {150, 150, 250, 250},
       false,
       false,
       false},
      {"rectangle border in the area",
       [] {
         return MakeShape(PATH_RECT, {100, 100, 300, 300}, false);
       },
       {90, 150, 110, 160},
       true,
       false,
       true},
      {"text overlap",
       [] {
         return MakeText("", {"Hello"}, true, {100, 200});
       },
       {100, 190, 110, 195},
       true,
       false,
       true},
      // Strict overlap: touching edges do not count.
      {"text touching",
       [] {
         return MakeText("", {"Hello"}, true, {100, 200});
       },
       {50, 100, 100, 300},
       false,
       false,
       false},
      {"picture",
       [] {
         return MakeShape(PATH_IMAGE, {100, 100, 300, 300}, false);
       },
       {150, 150, 250, 250},
       false,
       false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (EraseTool::EraseType type : {kOthers, kHighlighterOnly}) {
      auto page = Plain();
      OnMain([&](WBInstanceTestPeer&) {
        page->AddToolPath(row.make(), false, false);
        // Asked before the erase, which may leave nothing to select.
        EXPECT_EQ(page->RectIntersectPaths(row.area).size(),
                  row.selected ? 1u : 0u);
        bool expected =
            type == kOthers ? row.erasedOthers : row.erasedHighlighter;
        EXPECT_EQ(page->ErasePathsIfRectIntersect(row.area, type), expected)
            << type;
        EXPECT_EQ(page->GetToolPathSize(), expected ? 0u : 1u);
      });
    }
  }
}

TEST_F(PageEraseTest, AreaEraseIsOneGroupAndOneRemoval) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(StrokeAt(100, "a"), false, false);
    page->AddToolPath(StrokeAt(200, "b"), false, false);
    page->AddToolPath(StrokeAt(300, "c"), false, false);
    page->AddToolPath(StrokeAt(600, "d"), false, false);
  });
  sync_->Clear();
  board_.TakeLog();
  OnMain([&](WBInstanceTestPeer&) {
    // The area ends at row 400, so d at 600 stays, and the other three go as one group.
    EXPECT_TRUE(page->ErasePathsIfRectIntersect({0, 0, 960, 400}, kAllKinds));
    EXPECT_EQ(Ids(*page), IdList{"pfx4"});
    // An area erase that touches nothing still opens a group, which the
    // next record joins.
    EXPECT_FALSE(page->ErasePathsIfRectIntersect({0, 0, 10, 10}, kAllKinds));
    page->AddToolPath(StrokeAt(100), false, false);
    const PageRecord* r = page->GetPageRecord(-1);
    EXPECT_EQ(r->records.back().group, r->groupCounter);
    // The record before is the removal of c, so the new stroke joined the empty erase's group and
    // not that of the first erase.
    EXPECT_NE(r->records[r->records.size() - 2].group, r->groupCounter);
    // A tool change ends the joining.
    page->SetTool(nullptr);
    page->AddToolPath(StrokeAt(120), false, false);
    EXPECT_EQ(r->records.back().group, r->groupCounter);
    EXPECT_NE(r->records[r->records.size() - 2].group, r->groupCounter);
    // Three undos for three groups: first pfx6, then pfx5, then the erase of a, b and c in one go.
    page->Undo();
    EXPECT_EQ(Ids(*page), (IdList{"pfx4", "pfx5"}));
    page->Undo();
    EXPECT_EQ(Ids(*page), IdList{"pfx4"});
    page->Undo();
  });
  // The erased objects come back on top: appended to the journal, which
  // another board may share, and listed so on the page as in a rebuild.
  EXPECT_EQ(Listed(page), (IdList{"pfx4", "pfx1", "pfx2", "pfx3"}));
  Calls calls = SyncCalls();
  // Guards the two indexes below. The strokes and undos after the erases may add more calls, so
  // the count is left open.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "DataToolManager::RemoveToolContents(a|b|c)");
  // The erase that touched nothing still makes its call, with no keys.
  EXPECT_EQ(calls[1], "DataToolManager::RemoveToolContents()");
  EXPECT_TRUE(
      HasLogMessage(board_.TakeLog(),
                    std::to_string(id_) + ", ErasePathsIfRectIntersect in"));
  EXPECT_EQ(Restored(page), (IdList{"pfx4", "pfx1", "pfx2", "pfx3"}));
}

TEST_F(PageEraseTest, RemovalsThePageAsksFor) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(StrokeAt(100, "a"), false, false);
    page->AddToolPath(StrokeAt(200, "b"), false, false);
  });
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_FALSE(page->ErasePathFromId("nope"));
    EXPECT_TRUE(page->ErasePathFromId("pfx1"));
    // The fake manager knows no paint paths.
    EXPECT_FALSE(page->ErasePathFromPath("room.paint.x"));
    EXPECT_TRUE(page->ErasePathFromPath(""));
    EXPECT_EQ(page->GetToolPathSize(), 0u);
    EXPECT_FALSE(page->ErasePathFromPath(""));
  });
  // The fake marks with "held" the removal made with doNotQueue true, which is what
  // ErasePathFromPath() passes and ErasePathFromId() does not.
  EXPECT_EQ(SyncCalls(),
            (Calls{"DataToolManager::RemoveToolContents(a)",
                   "DataToolManager::RemoveToolContents(b,held)"}));
  EXPECT_TRUE(Restored(page).empty());
}

}  // namespace
