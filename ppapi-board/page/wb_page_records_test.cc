/*
 * Checks undo on a board page from several sides at once: the objects left on the page, the calls
 * the sync queue received, the journal and the log. A table of short scripts covers how records
 * fall into groups, and separate tests cover an empty history, the replay's log, steps restored
 * from a journal and web steps. Page work runs inside OnMain, while most checks on logs, calls and
 * files follow it. The last test swaps in the real sync manager to count what an undo queues.
 */
#include <nlohmann/json.hpp>

#include "ppapi-board/page/testing/object_fixture.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using Calls = std::vector<std::string>;
using IdList = std::vector<std::string>;
using PageRecordsTest = ObjectFixture;

// The erase area for the tests; it takes in every stroke they draw.
const SkRect kAll = SkRect::MakeLTRB(0, 0, 960, 720);

// Every row runs on a page of its own, then the same checks follow: the ids listed, the undo
// calls, the ids restored and, when nothing is left, a journal with no line in force.
TEST_F(PageRecordsTest, UndoOfTheEdgeCases) {
  struct Row {
    const char* what;
    // Builds and undoes on the page; answers the ids listed at the end.
    std::function<void(WBPage&)> run;
    IdList listed;
    // "(3)" stands for three lines undone together, "(2,clear)" for two lines given back by
    // undoing a clear.
    Calls undoCalls;  // the UndoToolContents calls
  };
  // Starts at 100 on each call and steps by 50, so three strokes lie at 100, 150 and 200.
  auto strokes = [](WBPage& page, int n) {
    for (int i = 0; i < n; ++i)
      page.AddToolPath(StrokeAt(100.0f + 50 * i), false, false);
  };
  const Row rows[] = {
      {"three strokes need three undos",
       [&](WBPage& page) {
         strokes(page, 3);
         page.Undo();
         EXPECT_EQ(Ids(page), (IdList{"pfx1", "pfx2"}));
         page.Undo();
         // This one reaches record 0, which Undo handles in a branch of its own.
         page.Undo();
       },
       {},
       {"(1)", "(1)", "(1)"}},
      {"an area erase of three comes back in one undo",
       [&](WBPage& page) {
         strokes(page, 3);
         EXPECT_TRUE(
             page.ErasePathsIfRectIntersect(kAll, EraseTool::ERASE_ALL));
         EXPECT_EQ(page.GetToolPathSize(), 0u);
         // The erase left three deletion lines in one group. They are turned back into additions
         // in the order the objects were erased, so the ids return in their old order.
         page.Undo();
       },
       {"pfx1", "pfx2", "pfx3"},
       {"(3)"}},
      {"an erase and a remote stroke after it are one group",
       [&](WBPage& page) {
         strokes(page, 2);
         // The point lies on the second stroke, at 150, so pfx2 goes and pfx1 stays.
         EXPECT_TRUE(page.ErasePathIfPointIn({55, 150}, EraseTool::ERASE_ALL));
         SkPath path;
         path.moveTo(10, 10);
         // Gets the id pfx3 and joins the erase's group, so the undo below removes it and brings
         // pfx2 back in one call.
         page.AddToolPath(SkPaint(), path, {1}, 0, "", false, false, false, "",
                          1, 1, 0);
         EXPECT_EQ(Ids(page), (IdList{"pfx1", "pfx3"}));
         page.Undo();
       },
       {"pfx1", "pfx2"},
       {"(2)"}},
      {"undoing a clear, then the group before it",
       [&](WBPage& page) {
         strokes(page, 2);
         page.Clear();
         page.Undo();
         EXPECT_EQ(Ids(page), (IdList{"pfx1", "pfx2"}));
         // With the clear undone, the newest group is the second stroke's, so only pfx2 goes.
         page.Undo();
       },
       {"pfx1"},
       {"(2,clear)", "(1)"}},
      // Only the newest clear keeps what it took: the earlier one's undo
      // reads its objects back from the lines.
      {"two clears undone",
       [&](WBPage& page) {
         strokes(page, 2);
         page.Clear();
         strokes(page, 1);
         // The records are now two strokes, a clear, a stroke and a clear. The first undo gives
         // back only the line after the earlier clear, pfx3; the next removes pfx3; the last gives
         // back the two lines before the first clear.
         page.Clear();
         page.Undo();
         EXPECT_EQ(Ids(page), (IdList{"pfx3"}));
         page.Undo();
         page.Undo();
       },
       {"pfx1", "pfx2"},
       {"(1,clear)", "(1)", "(2,clear)"}},
      {"one group down to record 0",
       [&](WBPage& page) {
         // An empty area erase: the strokes join its group.
         EXPECT_FALSE(
             page.ErasePathsIfRectIntersect(kAll, EraseTool::ERASE_ALL));
         strokes(page, 2);
         const PageRecord* r = page.GetPageRecord(-1);
         EXPECT_EQ(r->records[0].group, r->records[1].group);
         page.Undo();
         // The walk back over the group passes record 0 and ends at -1, the value for nothing in
         // force.
         EXPECT_EQ(r->recordListIndex, -1);
       },
       {},
       {"(2)"}},
      {"three undos and a stroke: undo takes the stroke",
       [&](WBPage& page) {
         strokes(page, 3);
         page.Undo();
         page.Undo();
         page.Undo();
         // The index is -1 here, so adding this stroke first drops the three undone records. That
         // leaves one.
         strokes(page, 1);
         EXPECT_EQ(page.GetPageRecord(-1)->records.size(), 1u);
         page.Undo();
       },
       {},
       {"(1)", "(1)", "(1)", "(1)"}},
      {"only a clear",
       [&](WBPage& page) {
         // There were no objects to clear, so the undo has none to restore and the sync queue
         // hears nothing.
         page.Clear();
         page.Undo();
         EXPECT_EQ(page.GetPageRecord(-1)->recordListIndex, -1);
       },
       {},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto page = Plain();
    // Forgets the calls made by the earlier rows and by setting up this page.
    sync_->Clear();
    IdList listed;
    OnMain([&](WBInstanceTestPeer&) {
      page->SetTool(nullptr);
      row.run(*page);
      listed = Ids(*page);
    });
    EXPECT_EQ(listed, row.listed);
    Calls undo;
    for (const std::string& call : SyncCalls()) {
      const std::string name = "DataToolManager::UndoToolContents";
      // Keeps only calls that start with the name, and of those just the part in brackets.
      if (call.rfind(name, 0) == 0)
        undo.push_back(call.substr(name.size()));
    }
    EXPECT_EQ(undo, row.undoCalls);
    EXPECT_EQ(Restored(page), row.listed);
    if (row.listed.empty()) {
      // An undo appends to the journal instead of cutting it, so lines may remain; they must
      // cancel each other out.
      std::string text;
      for (const std::string& line : JournalLines(page))
        text += line + "\n";
      EXPECT_TRUE(LinesInForce(text).empty()) << text;
    }
  }
}

// With the index at -1, Undo returns before it touches the sync queue, the journal or the picture.
TEST_F(PageRecordsTest, UndoWithNothingInForceOnlyLogs) {
  auto page = Plain();
  // Drops what the setup logged, so that only the undo's lines are searched.
  board_.TakeLog();
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) { page->Undo(); });
  EXPECT_TRUE(SyncCalls().empty());
  std::string log = board_.TakeLog();
  EXPECT_TRUE(HasLogLine(log, "Undo", "begin"));
  EXPECT_TRUE(HasLogLine(log, "Undo", "Undo _ppt_index=-1 INDEX=-1 size=0"));
  EXPECT_TRUE(HasLogLine(log, "Undo", "finished"));
  EXPECT_FALSE(HasLogLine(log, "RepaintRecordList", "begin"));
}

TEST_F(PageRecordsTest, ReplayLogsItsSteps) {
  auto page = Plain();
  OnMain([&](WBInstanceTestPeer&) {
    page->AddToolPath(StrokeAt(100), false, false);
    page->AddToolPath(StrokeAt(200), false, false);
  });
  board_.TakeLog();
  // An undo of strokes changes the list in place: no replay.
  OnMain([&](WBInstanceTestPeer&) { page->Undo(); });
  std::string log = board_.TakeLog();
  EXPECT_TRUE(HasLogLine(log, "Undo", "Undo _ppt_index=-1 INDEX=1 size=2"));
  EXPECT_TRUE(HasLogLine(log, "Undo", "finished"));
  EXPECT_FALSE(HasLogLine(log, "RepaintRecordList", "begin"));
  // The undo of a clear lists what the clear took through the replay's
  // steps.
  OnMain([&](WBInstanceTestPeer&) {
    // The undone stroke's record gives way to the clear, which becomes record 1 behind the
    // remaining stroke. Its undo therefore takes the general path, not the one for record 0.
    page->Clear();
    page->Undo();
  });
  log = board_.TakeLog();
  for (const char* step : {"begin", "0", "1", "2", "3", "4", "finished"})
    EXPECT_TRUE(HasLogLine(log, "RepaintRecordList", step)) << step;
  EXPECT_EQ(page->GetToolPathSize(), 1u);
  // Record 0: no "finished" of the undo.
  OnMain([&](WBInstanceTestPeer&) { page->Undo(); });
  log = board_.TakeLog();
  EXPECT_FALSE(HasLogLine(log, "Undo", "finished"));
  EXPECT_EQ(page->GetToolPathSize(), 0u);
}

// Strokes journalled for step 2 of document `doc`'s courseware.
void WriteStepJournal(int32_t doc, int32_t step, const IdList& ids) {
  std::string path = ToolPathSerialize::Instance()->GetToolPathFileName(
      "room1", "ppt", doc, step);
  std::ofstream out(path);
  float y = 100;
  for (const std::string& id : ids) {
    // The step is added before use, so the first stroke lies at 150, not 100.
    ToolPathPtr stroke = StrokeAt(y += 50);
    stroke->id = id;
    // Action 1 marks a line that adds its object; undo writes 2 for one that removes it.
    stroke->action = 1;
    out << GetStringFromToolPath(std::move(stroke)) << "\n";
  }
}

TEST_F(PageRecordsTest, RestoredStepObjectsSurviveUndo) {
  auto page = Plain();
  // The journal must be on disk before the switch to step 2, which reads its objects from there.
  WriteStepJournal(page->DocId(), 2, {"c1", "c2"});
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) {
    page->SwitchToolPaths(2, false);
    EXPECT_EQ(page->GetPPTIndex(), 2);
    EXPECT_EQ(Ids(*page), (IdList{"c1", "c2"}));
    page->AddToolPath(StrokeAt(400), false, false);
    // The step has base lines, so the undo is not done in place: the list is rebuilt from the
    // base, which holds c1 and c2.
    page->Undo();
    EXPECT_EQ(Ids(*page), (IdList{"c1", "c2"}));
    // Nothing left to undo: the restored objects stay.
    page->Undo();
    EXPECT_EQ(Ids(*page), (IdList{"c1", "c2"}));
  });
  EXPECT_EQ(SyncCalls()[0],
            "DataToolManager::RestoreCommonToolContents(force)");
  EXPECT_EQ(Restored(page, 2), (IdList{"c1", "c2"}));
  // A clear as record 0, undone, brings them back too, and tells the sync
  // queue.
  sync_->Clear();
  OnMain([&](WBInstanceTestPeer&) {
    // The undone stroke's record is dropped first, so the clear becomes record 0. Its undo takes
    // the two objects from the step's base lines, as no earlier record holds them.
    page->Clear();
    EXPECT_EQ(page->GetToolPathSize(), 0u);
    page->Undo();
    EXPECT_EQ(Ids(*page), (IdList{"c1", "c2"}));
  });
  Calls calls = SyncCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "DataToolManager::UndoToolContents(2,clear)"),
            calls.end());
  EXPECT_EQ(Restored(page, 2), (IdList{"c1", "c2"}));
  // The page's own records stayed with step -1.
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_TRUE(page->GetPageRecord(-1)->records.empty());
  });
}

TEST_F(PageRecordsTest, SwitchingToAStepPathAndClearingWebSteps) {
  auto page = Plain();
  std::string step = ToolPathSerialize::Instance()->GetToolPathFileName(
      "room1", "h5ppt", page->DocId(), 3);
  OnMain([&](WBInstanceTestPeer&) {
    // With true the step's journal lies under h5ppt; the test above passes false and reads from
    // ppt.
    page->SwitchToolPaths(3, true);
    page->AddToolPath(StrokeAt(100), false, false);
  });
  EXPECT_NE(step.find("room1/h5ppt//"), std::string::npos);
  EXPECT_EQ(page->GetToolPathFileName(), step);
  EXPECT_EQ(JournalLines(step).size(), 1u);
  OnMain([&](WBInstanceTestPeer&) {
    page->ClearH5DocToolPaths();
    EXPECT_EQ(page->GetToolPathSize(), 0u);
  });
  // Pending journal work has to finish before the file's absence means anything.
  FlushJournal();
  EXPECT_FALSE(std::filesystem::exists(step));
}

// The real sync manager over the board: what an undo queues.
class RealManager : public DataToolManager {};

TEST_F(PageRecordsTest, AnUndoneAreaEraseQueuesThreeNewObjects) {
  DataToolManager::SetInstanceForTesting(new RealManager);
  auto page = Plain();
  // Counts the queued records by action. Fetching them also empties the queue, so each call sees
  // only what came since the last one.
  auto actions = [&] {
    std::map<std::string, int> counts;
    std::string json = DataToolManager::Instance()->GetDataJson();
    // Nothing queued gives an empty string, which the JSON parser would reject.
    if (json.empty())
      return counts;
    for (const auto& record : nlohmann::json::parse(json))
      ++counts[record.value("Action", std::string("-"))];
    return counts;
  };
  OnMain([&](WBInstanceTestPeer& p) {
    DataToolManager::Instance()->SetWbInstance(p.board());
    for (float y : {100, 200, 300}) {
      ToolPathPtr stroke = StrokeAt(y);
      // The key has to be on the stroke before the page takes it over, as the erase and the undo
      // work from the page's objects.
      stroke->syncKey = DataToolManager::Instance()->AddBrushToolContent(
          PATH_BRUSH, stroke->path, stroke->widths, 0xffff0000, page.get(),
          false, "", 1, 1);
      ASSERT_FALSE(stroke->syncKey.empty());
      page->AddToolPath(std::move(stroke), false, false);
    }
  });
  // Throws away the three additions just queued, so the next count holds the erase alone.
  actions();
  OnMain([&](WBInstanceTestPeer&) {
    page->ErasePathsIfRectIntersect(kAll, EraseTool::ERASE_ALL);
  });
  // One record covers all three erased strokes, while the undo below queues one addition for each.
  EXPECT_EQ(actions(), (std::map<std::string, int>{{"Remove", 1}}));
  OnMain([&](WBInstanceTestPeer&) {
    page->Undo();
    EXPECT_EQ(page->GetToolPathSize(), 3u);
    for (const ToolPathPtr& object : page->GetToolPaths())
      EXPECT_FALSE(object->syncKey.empty());
  });
  EXPECT_EQ(actions(), (std::map<std::string, int>{{"Add", 3}}));
  OnMain([&](WBInstanceTestPeer& p) {
    DataToolManager::Instance()->EmptyInstance(p.board());
  });
}

}  // namespace
