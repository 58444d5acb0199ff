/*
 * Drives a page through adding, merging, removing, moving and clearing objects, and compares the
 * outcomes in the object list, the undo records, the journal and the calls made to the sync
 * manager. Page work runs inside OnMain blocks, while journal lines and sync calls are mostly read
 * after a block has ended. Expected ids are the prefix "pfx" plus a counter that a page advances
 * as it makes ids, and expected sync keys are k1, k2 and so on in order of creation. An expected
 * id or key therefore depends on how many objects the test added before it, so inserting a step
 * shifts the later ones.
 */
#include <map>

#include "ppapi-board/page/testing/object_fixture.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using Calls = std::vector<std::string>;
using IdList = std::vector<std::string>;
using PageObjectsTest = ObjectFixture;

// A tool that handles no input and paints nothing. The constructor sets _toolType directly, so a
// test can give a page a tool of any kind without that tool's behaviour.
class BaseToolStub : public BaseTool {
 public:
  explicit BaseToolStub(ToolType type) : BaseTool(1, 1) { _toolType = type; }
  bool HandleMouse(const pp::MouseInputEvent&, WBPage*, bool) override {
    return false;
  }
  bool HandleTouch(TouchAction, SkPoint, float, WBPage*) override {
    return false;
  }
  bool Paint(WBPage*, bool) override { return false; }
  bool NeedRepaint() override { return false; }
  void Reset() override {}
  void SaveState(WBPage*) override {}
};

// With no current page the board answers TOOL_NONE and a size of -1 by -1. Once the page is put in
// place, the same calls answer from its tool and its canvas.
TEST_F(PageObjectsTest, TheBoardReadsToolKindAndCanvasSizeOfThePageOnShow) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer& p) {
    SyncBoard* view = p.board();
    EXPECT_EQ(view->CurrentToolType(), TOOL_NONE);
    EXPECT_EQ(view->GetCurPageCanvasSize(), SkISize::Make(-1, -1));
    page->SetTool(std::make_unique<BaseToolStub>(TOOL_OVAL));
    p.current_page() = page;
    EXPECT_EQ(view->CurrentToolType(), TOOL_OVAL);
    EXPECT_EQ(view->GetCurPageCanvasSize(), SkISize::Make(kWidth, kHeight));
    SyncPage* synced = page.get();
    EXPECT_EQ(synced->DocId(), page->GetDocId());
    EXPECT_EQ(synced->PageNo(), 1);
    EXPECT_EQ(synced->BackgroundRect(), SkRect::MakeWH(kWidth, kHeight));
    // The cast selects the page's JournaledPage base, so that two pointers of the same type are
    // compared.
    EXPECT_EQ(synced->JournalPage().get(),
              static_cast<JournaledPage*>(page.get()));
    // Takes the page out of the instance again; the local pointer still holds it until the test
    // ends.
    p.current_page().reset();
  });
}

// Each row adds one object to a page of its own and states what should be left in the list, the
// journal and the records.
TEST_F(PageObjectsTest, AddToolPathIdsLinesRecordsAndListing) {
  struct Row {
    const char* what;
    std::function<ToolPathPtr()> make;
    bool fromJournal, replay;
    std::string id;  // "" when not listed
    // Compared only for listed objects. It is 1 where AddToolPath gave the id itself, and stays 0
    // for replayed and journal objects, which skip that branch.
    int32_t action;
    size_t lines, records;
  };
  // Sets id, which a plain add overwrites with a new one, while a replay or a journal read keeps
  // it.
  auto withId = [](std::string id) {
    ToolPathPtr stroke = StrokeAt(100);
    stroke->id = id;
    return stroke;
  };
  // Sets givenId, which a plain add takes over as the object's id unless it holds a separator.
  auto given = [](std::string id) {
    ToolPathPtr stroke = StrokeAt(100);
    stroke->givenId = id;
    return stroke;
  };
  // The last two numbers differ for the journal row: its line is already on disk, so none is
  // written, but the object still gets a record. The empty text is given an id and action 1, yet
  // reaches neither journal, records nor list.
  const Row rows[] = {
      {"tool stroke", [] { return StrokeAt(100); }, false, false, "pfx1", 1, 1,
       1},
      {"given id", [&] { return given("g"); }, false, false, "g", 1, 1, 1},
      {"a copy's id is replaced", [&] { return withId("pfx9"); }, false, false,
       "pfx1", 1, 1, 1},
      // An undo's replay writes no line: the undo amends the journal.
      {"replay", [&] { return withId("r1"); }, false, true, "r1", 0, 0, 0},
      {"from the journal", [&] { return withId("j1"); }, true, false, "j1", 0,
       0, 1},
      {"empty text", [] { return MakeText("", {""}, true); }, false, false, "",
       1, 0, 0},
      {"given id with a comma", [&] { return given("a,b"); }, false, false, "",
       1, 0, 0},
      {"given id with a line feed", [&] { return given("a\nb"); }, false, false,
       "", 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto page = Plain();
    ToolPathPtr object = row.make();
    // AddToolPath takes the object over and destroys it when it is refused or empty. The raw
    // pointer may therefore be read only after the id list shows that the object was kept.
    ToolPath* seen = object.get();
    size_t records = 0;
    int32_t action = -1;
    IdList ids;
    OnMain([&](WBInstanceTestPeer&) {
      page->AddToolPath(std::move(object), row.fromJournal, row.replay);
      ids = Ids(*page);
      if (!ids.empty())
        action = seen->action;
      records = page->GetPageRecord(-1)->records.size();
    });
    EXPECT_EQ(ids, row.id.empty() ? IdList{} : IdList{row.id});
    if (!row.id.empty()) {
      EXPECT_EQ(action, row.action);
    }
    EXPECT_EQ(records, row.records);
    EXPECT_EQ(JournalLines(page).size(), row.lines);
  }
  EXPECT_TRUE(HasLogMessage(
      board_.TakeLog(),
      std::to_string(id_) + ", refused an object id holding a separator"));
}

// For strokes NewToolId runs before the given id is chosen, so "g" uses up number 1 and the next
// stroke becomes pfx2.
TEST_F(PageObjectsTest, AGivenIdStillAdvancesTheToolId) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    ToolPathPtr stroke = StrokeAt(100);
    stroke->givenId = "g";
    page->AddToolPath(std::move(stroke), false, false);
    page->AddToolPath(StrokeAt(120), false, false);
  });
  EXPECT_EQ(Listed(page), (IdList{"g", "pfx2"}));
  // The line and the record are those of a copy: finished, width scale 1.
  OnMain([&](WBInstanceTestPeer&) {
    ToolPathPtr remote = StrokeAt(140);
    remote->widthScale = 2;
    page->AddToolPath(std::move(remote), false, false);
    EXPECT_EQ(page->GetToolPaths().back()->widthScale, 2);
  });
  IdList lines = JournalLines(page);
  ASSERT_EQ(lines.size(), 3u);
  // A line starts with the object's type and then its id; 0 is the type of a plain stroke.
  EXPECT_EQ(lines[1].substr(0, 7), "0,pfx2,");
}

TEST_F(PageObjectsTest, UnfinishedTextsOfOneStampAreOneObject) {
  auto page = Plain();
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("1.002.00", {"a"}, false), false, false);
    // Both texts carry the stamp 1.002.00, so MergeText finds the first at position 0, replaces
    // its lines in place and hands k1 to the newcomer. It then returns false, and the second
    // object is neither listed nor given an id.
    page->AddToolPath(MakeText("1.002.00", {"ab"}, false), false, false);
    ASSERT_EQ(page->GetToolPathSize(), 1u);
    EXPECT_EQ(page->GetToolPaths()[0]->textLines, IdList{"ab"});
    EXPECT_EQ(page->GetToolPaths()[0]->syncKey, "k1");
    EXPECT_EQ(page->GetTextEditIndex(), 0);
  });
  EXPECT_EQ(SyncCalls(),
            (Calls{"DataToolManager::AddTextToolContent(a)=k1",
                   "DataToolManager::UpdateTextToolContent(k1,ab)"}));
  // Typing is not journalled.
  EXPECT_TRUE(JournalLines(page).empty());
}

TEST_F(PageObjectsTest, ATextCommittedTwiceKeepsItsSecondContent) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("s", {"a"}, false), false, false);
    page->AddToolPath(MakeText("s", {"ab"}, true), false, false);
    // The first commit has put pfx1 in the journal, so this one first writes a deletion of "ab"
    // and then the line for "abc". Two adding lines for pfx1 would cancel each other on a rebuild.
    page->AddToolPath(MakeText("s", {"abc"}, true), false, false);
    ASSERT_EQ(page->GetToolPathSize(), 1u);
    EXPECT_EQ(page->GetToolPaths()[0]->textLines, IdList{"abc"});
  });
  EXPECT_EQ(Restored(page), IdList{"pfx1"});
  OnMain([&](WBInstanceTestPeer& p) {
    // A second page of the same room, document and page number reads the same journal, which shows
    // the content on disk and not just the id.
    auto fresh = std::make_shared<WBPage>(p.board(), "room1", page->DocId(), 1,
                                          SkISize::Make(kWidth, kHeight),
                                          SkISize::Make(kWidth, kHeight), "f");
    ToolPathSerialize::Instance()->RestorePage(fresh, false);
    ASSERT_EQ(fresh->GetToolPathSize(), 1u);
    EXPECT_EQ(fresh->GetToolPaths()[0]->textLines, IdList{"abc"});
    // The second commit's deletion and line are one group: one undo
    // brings the first commit back.
    page->Undo();
    ASSERT_EQ(page->GetToolPathSize(), 1u);
    EXPECT_EQ(page->GetToolPaths()[0]->textLines, IdList{"ab"});
  });
  // The undo amended the journal too, so a rebuild still finds pfx1 once.
  EXPECT_EQ(Restored(page), IdList{"pfx1"});
}

TEST_F(PageObjectsTest, AnEmptiedTextIsRemovedAndNotListed) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("s", {"a"}, false), false, false);
    // The second add goes through the search in MergeText and sets the edit index to 0, so the
    // emptying below takes the open-box branch.
    page->AddToolPath(MakeText("s", {"ab"}, false), false, false);
  });
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("s", {""}, false), false, false);
    EXPECT_EQ(page->GetToolPathSize(), 0u);
    EXPECT_EQ(page->GetTextEditIndex(), -1);
  });
  // Only the first call is compared: after the removal of k1, AddToolPath goes on and asks the
  // manager for a key for the empty text before dropping it.
  Calls calls = SyncCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "DataToolManager::RemoveToolContents(k1)");
  EXPECT_TRUE(JournalLines(page).empty());
}

TEST_F(PageObjectsTest, TheOpenBoxFollowsItsTextWhenAnObjectBelowLeaves) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("1", {"t1"}, false), false, false);
    page->AddToolPath(StrokeAt(300), false, false);  // pfx2
    page->AddToolPath(MakeText("2", {"t2"}, false), false, false);
    page->AddToolPath(MakeText("3", {"t3"}, false), false, false);
    page->AddToolPath(MakeText("2", {"t2b"}, false), false, false);
    // The list is now t1, pfx2, t2b, t3, so the box of text 2 is at position 2. Removing pfx2
    // moves that text to 1 and leaves t3 at 2.
    EXPECT_EQ(page->GetTextEditIndex(), 2);
    // A peer removes the stroke while the box of text 2 is open.
    EXPECT_TRUE(page->ErasePathFromId("pfx2"));
  });
  // Empties the log, so the message looked for below must come from the merge that follows.
  board_.TakeLog();
  OnMain([&](WBInstanceTestPeer&) {
    // Index 2 now names t3, whose stamp differs, so MergeText logs and falls back to searching by
    // stamp. It finds text 2 at position 1 and corrects the index; t3 must keep its own lines.
    page->AddToolPath(MakeText("2", {"t2bc"}, false), false, false);
    const ToolPathList& objects = page->GetToolPaths();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[1]->textLines, IdList{"t2bc"});
    EXPECT_EQ(objects[2]->textLines, IdList{"t3"});
    EXPECT_EQ(page->GetTextEditIndex(), 1);
  });
  EXPECT_TRUE(
      HasLogLine(board_.TakeLog(), "MergeText", "some error happened!"));
}

TEST_F(PageObjectsTest, AKeyMadeByTheSearchStaysWithTheListedText) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("s", {"a"}, false), false, false);
    // Typed while no key could be had.
    page->GetToolPaths()[0]->syncKey.clear();
  });
  // Clear forgets the recorded calls but not the key count, which is why the next key is k2.
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(MakeText("s", {"ab"}, false), false, false);
    // Neither side has a key, so the merge asks for one and stores it in the listed object. Kept
    // on the incoming text, it would be lost with it, and the removal below could not name k2.
    EXPECT_EQ(page->GetToolPaths()[0]->syncKey, "k2");
    EXPECT_TRUE(page->ErasePathFromId("pfx1"));
  });
  EXPECT_EQ(SyncCalls(), (Calls{"DataToolManager::AddTextToolContent(ab)=k2",
                                "DataToolManager::RemoveToolContents(k2)"}));
}

TEST_F(PageObjectsTest, RemoteStrokesAndRemovals) {
  auto page = Plain();
  sync_->Clear();
  SkPaint paint;
  paint.setColor(0xff00ff00);
  SkPath path;
  path.moveTo(10, 10);
  path.lineTo(20, 20);
  OnMain([&](WBInstanceTestPeer&) {
    // The last argument makes this stroke a highlighter on the page, while the sync call below
    // still shows type 0, a plain stroke.
    page->AddToolPath(paint, path, {1, 2}, 3, "rg", false, false, true,
                      "room.paint.x", 2.0f, 1.0f, 1);
    page->AddToolPath(paint, path, {1, 2}, 3, "", false, false, false, "", 1.5f,
                      1.0f, 0);
    const ToolPathList& objects = page->GetToolPaths();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]->type, PATH_HIGHLIGHTER);
    EXPECT_EQ(objects[0]->id, "rg");
    EXPECT_EQ(objects[0]->widthScale, 2.0f);
    EXPECT_EQ(objects[0]->brushMode, 3);
    EXPECT_EQ(objects[1]->type, PATH_BRUSH);
    // The empty given id leads to a generated one, and "rg" has already used up number 1.
    EXPECT_EQ(objects[1]->id, "pfx2");
    EXPECT_EQ(objects[1]->syncKey, "k2");
    EXPECT_EQ(objects[1]->anchorX, 10);
    std::string key;
    SkPoint anchor{0, 0};
    // Two objects are listed, so 2 is one past the end; it and -1 are turned down before anything
    // is removed.
    EXPECT_FALSE(page->DeleteToolPathPublic(2, key, anchor));
    EXPECT_FALSE(page->DeleteToolPathPublic(-1, key, anchor));
    EXPECT_TRUE(page->DeleteToolPathPublic(0, key, anchor));
    EXPECT_EQ(key, "k1");
    EXPECT_EQ(anchor, SkPoint::Make(10, 10));
    EXPECT_EQ(Ids(*page), IdList{"pfx2"});
  });
  // No removal appears among the calls: DeleteToolPathPublic hands the key and anchor to its
  // caller and does not tell the manager itself.
  EXPECT_EQ(SyncCalls(),
            (Calls{"DataToolManager::AddBrushToolContent(0,2,held,"
                   "room.paint.x)=k1",
                   "DataToolManager::AddBrushToolContent(0,2)=k2"}));
  IdList lines = JournalLines(page);
  ASSERT_EQ(lines.size(), 3u);
  // The deletion repeats the highlighter's type 8 and its id, followed by action 2, which
  // DeleteToolPath sets.
  EXPECT_EQ(lines[2].substr(0, 5), "8,rg,");
  EXPECT_EQ(lines[2].substr(5, 2), "2,");
  EXPECT_EQ(Restored(page), IdList{"pfx2"});
}

TEST_F(PageObjectsTest, MoveHandOverGroupsTheDeletionWithTheReturn) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    for (float y : {100, 200, 300})
      page->AddToolPath(StrokeAt(y), false, false);
    ToolPathPtr moved = page->AddMoveToolBGImage(size_t{1});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, "pfx2");
    // The copy has no given id, so it returns as pfx4. The hand-over left newGroup false, so this
    // add joins the group of pfx2's deletion and one undo reverts both.
    page->AddToolPath(std::move(moved), false, false);
    EXPECT_EQ(Ids(*page), (IdList{"pfx1", "pfx3", "pfx4"}));
    // What an undo brings back is appended to the journal (another board
    // may share it): it comes back on top, on the page as in a rebuild.
    page->Undo();
    EXPECT_EQ(Ids(*page), (IdList{"pfx1", "pfx3", "pfx2"}));
    // The list holds three objects, so index 7 yields a null copy and a log line, and the list
    // stays as it was.
    EXPECT_FALSE(page->AddMoveToolBGImage(size_t{7}));
    // The indexes are given as 1, 0, but the copies follow the page's order: the function walks
    // the list and looks each position up in the indexes.
    ToolPathList copies = page->AddMoveToolBGImage(std::vector<size_t>{1, 0});
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]->id, "pfx1");
    EXPECT_EQ(copies[1]->id, "pfx3");
    EXPECT_EQ(Ids(*page), IdList{"pfx2"});
    for (ToolPathPtr& copy : copies)
      page->AddToolPath(std::move(copy), false, false);
    page->Undo();
    EXPECT_EQ(Ids(*page), (IdList{"pfx2", "pfx1", "pfx3"}));
  });
  EXPECT_TRUE(HasLogMessage(board_.TakeLog(), "cannot find tool path"));
  // The rebuilt order equals the page's order after the undo, so the journal and the list agree on
  // which object is on top.
  EXPECT_EQ(Restored(page), (IdList{"pfx2", "pfx1", "pfx3"}));
}

// A relayed object the journal named already is not journalled again; the
// return of a peer's object this board moved is its own change and is.
TEST_F(PageObjectsTest, AMovedPeerStrokeKeepsItsLine) {
  auto page = Plain();
  SkPaint paint;
  SkPath path;
  path.moveTo(10, 10);
  path.lineTo(20, 20);
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(paint, path, {1, 2}, 0, "rg", false, false, false, "", 1,
                      1, 0);
    ToolPathPtr moved = page->AddMoveToolBGImage(size_t{0});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, "rg");
    page->AddToolPath(std::move(moved), false, false);
  });
  // The lines are the relayed add, the deletion by the move and the add on return. By then the
  // page has held "rg", so its return is not taken for a late relay and is written.
  EXPECT_EQ(JournalLines(page).size(), 3u);
  EXPECT_EQ(Restored(page), IdList{"rg"});
}

// Clearing has its full effect even with nothing listed: one record, one journal marker and a sync
// removal with no keys.
TEST_F(PageObjectsTest, ClearOnAnEmptyPage) {
  auto page = NewPage(9, 1);
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) {
    page->Clear();
    const PageRecord* r = page->GetPageRecord(-1);
    ASSERT_EQ(r->records.size(), 1u);
    EXPECT_EQ(r->records[0].line, "CLEAR");
  });
  // The journal writes in queued tasks, so the file is looked for only after they have run.
  FlushJournal();
  EXPECT_TRUE(std::filesystem::exists(page->GetToolPathFileName()));
  EXPECT_EQ(JournalLines(page), IdList{"CLEAR"});
  EXPECT_EQ(SyncCalls(), Calls{"DataToolManager::RemoveToolContents()"});
}

TEST_F(PageObjectsTest, GetAndSetTheIdMap) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(StrokeAt(100, "a"), false, false);
    page->AddToolPath(StrokeAt(200), false, false);
    // The entry "other" matches no listed object and is ignored, while pfx1, absent from the map,
    // keeps its key "a".
    page->SetDataToolIdMap({{"pfx2", "b"}, {"other", "c"}});
    std::map<std::string, std::string> ids{{"pfx1", "old"}, {"x", "y"}};
    // The map is filled in place: "old" gives way to pfx1's present key, pfx2 is added, and the
    // unrelated "x" stays.
    page->GetDataToolIdMap(ids);
    EXPECT_EQ(ids, (std::map<std::string, std::string>{
                       {"pfx1", "a"}, {"pfx2", "b"}, {"x", "y"}}));
  });
}

}  // namespace
