// The sync manager's sequences over a fake board and pages with real
// journal files.
#include "ppapi-board/sync/data_tool_manager.h"

#include <algorithm>

#include "ppapi-board/record/tool_path_examples.h"
#include "ppapi-board/sync/testing/sync_test_env.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using nlohmann::json;
using Ids = DataToolManager::IdMap;

// Drives a sync manager through sequences of calls and compares the JSON records it queues, word
// for word or by action and path. Json() hands over what has queued since the last call and
// empties the queue, so a bare Json() between steps throws earlier records away and the next check
// sees the later ones alone. Object and property ids count up from 1 within a test and are not
// given twice, which is why the expected numbers depend on the calls before them. The id map
// passed to the replay and undo calls ties the journal's names (p1, p2) to the ids in use, and
// those calls change it.
class DataToolManagerTest : public SyncTest {
 protected:
  // The first nine example lines (one object per kind), with the picture's
  // file beside the journal.
  void WriteExamples(FakeSyncPage& page) {
    page.Write({kExamples, kExamples + kExampleKinds});
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before a test replays the journal. Its content is no image: the test looks for its name in
    // the records.
    std::ofstream(page.JournalPage()->GetToolPathFileName() + "_img_3.png")
        << "not a picture";
  }
  // "Action Path" of the records of a pass, property records left out.
  std::vector<std::string> Objects() {
    // This takes the queue, so a second call right after it finds nothing more from the same pass.
    std::string text = Json();
    std::vector<std::string> out;
    // json::parse throws on empty text, and a pass with nothing queued gives just that, so it
    // becomes an empty list here.
    if (text.empty())
      return out;
    for (const json& record : json::parse(text)) {
      // A property record carries its Content as a string, an object record does not. The
      // contains() check must come first, because operator[] on a const record may not be given a
      // key that is missing.
      if (record.contains("Content") && record["Content"].is_string())
        continue;
      // A record without an Action is shown with "-", so a key frame reads "- AddKeyFrame".
      out.push_back(record.value("Action", std::string("-")) + " " +
                    record.value("Path", std::string()));
    }
    return out;
  }
  // One point, to match the one width that Brush() passes; a stroke whose counts of points and
  // widths differ is refused.
  SkPath Stroke(float x, float y) {
    SkPath path;
    path.moveTo(x, y);
    return path;
  }
  // Returns the id of the new object, or an empty string when the manager refuses it. The two last
  // arguments are both 1 by default; any other rate gives unequal factors, as rate 2 passes 2 and
  // 0.5, so that a test can tell the horizontal factor from the vertical one.
  std::string Brush(const std::string& paint_path = "",
                    bool keep_out = false,
                    float rate = 1) {
    return manager_->AddBrushToolContent(
        PATH_BRUSH, Stroke(1, 2), {3}, 0xff000000, page_.get(), keep_out,
        paint_path, rate, rate == 1 ? 1 : rate / 4);
  }
};

TEST_F(DataToolManagerTest,
       FirstSwitchRemovesTheDefaultPageAndReplaysItsJournal) {
  WriteExamples(*page_);
  Ids ids;
  manager_->RestoreCommonToolContents(page_, ids, false);
  std::string text = Json();
  std::vector<std::string> expected = {"Remove .room.paint.0.1",
                                       "Add .room.paint.7.2", "- AddKeyFrame"};
  json records = json::parse(text);
  std::vector<std::string> objects;
  int properties = 0;
  for (const json& record : records) {
    if (record["Content"].is_string()) {
      ++properties;
      continue;
    }
    objects.push_back(record.value("Action", std::string("-")) + " " +
                      record.value("Path", std::string()));
  }
  // Must stop the test on failure, since the next check copies the first three elements.
  ASSERT_EQ(objects.size(), 3u + kExampleKinds);
  EXPECT_EQ(std::vector<std::string>(objects.begin(), objects.begin() + 3),
            expected);
  EXPECT_GT(properties, 0);
  // Ids follow the order of the lines in the journal, not the names: p9 stands second there and so
  // gets 2.
  Ids want = {{"p1", "1"}, {"p9", "2"}, {"p2", "3"}, {"p3", "4"}, {"p4", "5"},
              {"p5", "6"}, {"p6", "7"}, {"p7", "8"}, {"p8", "9"}};
  EXPECT_EQ(ids, want);
  // The picture is named by its file beside the journal.
  std::string picture =
      page_->JournalPage()->GetToolPathFileName() + "_img_3.png";
  EXPECT_NE(text.find("\"__VALUE__\":\"" + picture + "\""), std::string::npos);
  std::string log = TakeLog();
  EXPECT_TRUE(HasLogLine(log, "AddToolConfig", "paintPath=7.2.property_1.1"));
  EXPECT_NE(log.find("|DataToolManager|"), std::string::npos);
}

TEST_F(DataToolManagerTest,
       SwitchToTheTrackedPageNeedsForceAndRenewsProperties) {
  WriteExamples(*page_);
  Ids ids;
  manager_->RestoreCommonToolContents(page_, ids, false);
  Json();
  // Without force, a switch to the page already tracked queues nothing and leaves the map as it
  // is.
  manager_->RestoreCommonToolContents(page_, ids, false);
  EXPECT_EQ(Json(), "");
  manager_->RestoreCommonToolContents(page_, ids, true);
  std::string text = Json();
  json records = json::parse(text);
  EXPECT_EQ(records[0]["Path"], ".room.paint.7.2");
  EXPECT_EQ(records[0]["Action"], "Remove");
  EXPECT_EQ(records[1]["Path"], ".room.paint.7.2");
  // The first replay used up ids 1 to 9 and the count goes on, so p1 gets 10.
  EXPECT_EQ(ids["p1"], "10");
  // The same objects, announced again under new property ids.
  EXPECT_EQ(text.find("property_1."), std::string::npos);
  // Records 0 to 2 are the removal, the page and the key frame; a property's definition has to
  // come before the first object that uses it.
  EXPECT_TRUE(records[3]["Content"].is_string());
}

// Every login gets the same snapshot: the page and its objects, with the
// documents when they are known.
TEST_F(DataToolManagerTest, SnapshotSendsThePageAndTheDocumentsKnown) {
  Ids ids;
  auto other = MakePage(5, 1);
  other->Write({kExamples[0]});
  manager_->ResetAllContents(ids, other);
  EXPECT_EQ(Objects(),
            (std::vector<std::string>{"Remove .room.paint.5.1",
                                      "Add .room.paint.5.1", "- AddKeyFrame",
                                      "Add .room.paint.5.1.property_1.1"}));
  Json();

  // Page 7's document is given twice, yet the snapshot below has one record for it, in the place
  // of its first mention, ahead of 5.
  manager_->AddDocContent(7, 3, "u");
  manager_->AddDocContent(5, 4, "v");
  manager_->AddDocContent(7, 6, "w");
  Json();
  manager_->ResetAllContents(ids, other);
  EXPECT_EQ(Objects(),
            (std::vector<std::string>{"Add .room.paint.7", "Add .room.paint.5",
                                      "Remove .room.paint.5.1",
                                      "Add .room.paint.5.1", "- AddKeyFrame",
                                      "Add .room.paint.5.1.property_2.2"}));
  // The snapshot replays the journal under fresh ids, so p1 moves from 1 to 2 and its property
  // from 1 to 2.
  EXPECT_EQ(ids["p1"], "2");
  EXPECT_EQ(Brush(), "");  // page 7.2 is no longer tracked

  // A new class forgets the documents: the page alone.
  manager_->SetClassId("class-b");
  manager_->ResetAllContents(ids, other);
  const std::string text = Json();
  // The closing quote makes this match the document's own path and not that of a page below it,
  // such as .room.paint.7.2.
  EXPECT_EQ(text.find("\"Path\":\".room.paint.7\""), std::string::npos);
  EXPECT_NE(text.find(".room.paint.5.1.property_"), std::string::npos);
}

TEST_F(DataToolManagerTest, ClosedChannelQueuesNothingButMovesTheTrackedPage) {
  SetBoard([](FakeSyncBoard::Values& v) { v.open = false; });
  Ids ids;
  auto other = MakePage(3, 4);
  other->Write({kExamples[0]});
  // Queues nothing while the channel is closed, but from here on page 3.4 is the tracked one,
  // which the refused Brush() below depends on.
  manager_->RestoreCommonToolContents(other, ids, false);
  manager_->AddDocContent(1, 1, "u");
  manager_->UpdatePageShowRect(3, 4, SkRect::MakeWH(1, 1), 0);
  EXPECT_EQ(manager_->AddCommonToolContent({1, 1}, 1, PATH_LINE, 0, other.get(),
                                           true, ""),
            "");
  EXPECT_EQ(Json(), "");
  // No id was spent while the channel was closed, so the first object added after it opens gets 1.
  EXPECT_TRUE(ids.empty());

  SetBoard([](FakeSyncBoard::Values& v) { v.open = true; });
  EXPECT_EQ(Brush(), "");
  EXPECT_EQ(manager_->AddCommonToolContent({1, 1}, 1, PATH_LINE, 0, other.get(),
                                           true, ""),
            "1");
  // Updates of shapes and show rectangles name no page.
  manager_->UpdatePageShowRect(7, 2, SkRect::MakeWH(1, 1), 0);
  EXPECT_EQ(
      manager_->UpdateCommonToolContent(PATH_LINE, 1, {0, 0}, {1, 1}, 0, ""),
      "1");
  Json();

  // Without a board nothing passes; EmptyInstance forgets only its board.
  FakeSyncBoard stranger;
  // Passing a board other than the one set must change nothing, so the next add still gets an id.
  manager_->EmptyInstance(&stranger);
  EXPECT_NE(manager_->AddCommonToolContent({1, 1}, 1, PATH_LINE, 0, other.get(),
                                           true, ""),
            "");
  manager_->EmptyInstance(&board_);
  EXPECT_EQ(manager_->AddCommonToolContent({1, 1}, 1, PATH_LINE, 0, other.get(),
                                           true, ""),
            "");
  manager_->AddKeyFrame();
  // The object added before the board went is still delivered. The refused add and the key frame
  // asked for without a board left no record.
  EXPECT_EQ(Objects(),
            std::vector<std::string>{"Add .room.paint.3.4.property_1.2"});
}

TEST_F(DataToolManagerTest, EqualPropertiesShareAnIdAnnouncedOnceUntilASwitch) {
  Ids ids;
  manager_->RestoreCommonToolContents(page_, ids, false);
  Json();
  Brush();
  Brush();
  json records = json::parse(Json());
  // Two equal strokes make three records: the property once, then an object for each stroke.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["Path"], ".room.paint.7.2.property_1");
  EXPECT_EQ(records[1]["Path"], ".room.paint.7.2.property_1.1");
  EXPECT_EQ(records[2]["Path"], ".room.paint.7.2.property_1.2");
  EXPECT_EQ(manager_->GetPropertyIdByToolId("2"), "property_1");

  // The page's journal is empty here, so the forced switch replays no objects but still makes the
  // manager forget which properties were announced.
  manager_->RestoreCommonToolContents(page_, ids, true);
  Json();
  Brush();
  records = json::parse(Json());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["Path"], ".room.paint.7.2.property_2");
  EXPECT_EQ(records[1]["Path"], ".room.paint.7.2.property_2.3");
}

TEST_F(DataToolManagerTest, PropertyOfAHeldBackObjectGoesWithTheNextQueuedAdd) {
  // A held back object gets its id and paint path at once, though nothing is queued for it.
  EXPECT_EQ(Brush("", true), "1");
  EXPECT_EQ(Json(), "");
  EXPECT_EQ(manager_->GetPaintPathByToolId("1"), "7.2.property_1.1");
  Brush();
  json records = json::parse(Json());
  // The property was not announced with object 1, so its definition has to travel ahead of object
  // 2, or the receiver would meet a property it was never told of.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["Path"], ".room.paint.7.2.property_1");
  EXPECT_TRUE(records[0]["Content"].is_string());
  EXPECT_EQ(records[1]["Path"], ".room.paint.7.2.property_1.2");
}

TEST_F(DataToolManagerTest, UndoOfADeletionRemovesTheOldIdAndAddsANewOne) {
  page_->Write({kExamples[4]});  // the dashed line p4
  Ids ids;
  manager_->RestoreCommonToolContents(page_, ids, false);
  Json();
  ASSERT_EQ(ids["p4"], "1");
  manager_->UndoToolContents({kExamples[9]}, ids, page_, false);
  // The removal names object 1 with a null under its property, on the path of the page. The object
  // returns as 2 under property_1 with no new definition, as that property is already announced.
  // The matrix is the identity times 1000.
  EXPECT_EQ(
      Json(),
      R"([{"Action":"Remove","Content":{"property_1":{"1":null}},"Path":".room.paint.7.2","SyncId":0},)"
      R"({"Action":"Add","Content":{"dash":true,"id":"2","matrix":{"__TYPE__":"Tuple","__VALUE__":[1000,0,0,0,1000,0,0,0,1000]},"type":0,"x":{"__TYPE__":"Tuple","__VALUE__":[0.0,50.0]},"y":{"__TYPE__":"Tuple","__VALUE__":[0.0,50.0]}},"Path":".room.paint.7.2.property_1.2","SyncId":0}])");
  EXPECT_EQ(ids, (Ids{{"p4", "2"}}));
  // An addition undone only goes.
  manager_->UndoToolContents({kExamples[4]}, ids, page_, false);
  EXPECT_EQ(Objects(), std::vector<std::string>{"Remove .room.paint.7.2"});
  EXPECT_TRUE(ids.empty());
  manager_->UndoToolContents({}, ids, page_, false);
  EXPECT_EQ(Json(), "");
}

TEST_F(DataToolManagerTest,
       ClearUndoRemovesWhatIsMappedAndAddsEverythingAfterTheLastClear) {
  page_->Write({kExamples[0], kExamples[2]});  // p1, p2
  Ids ids;
  manager_->RestoreCommonToolContents(page_, ids, false);
  Json();
  ASSERT_EQ(ids, (Ids{{"p1", "1"}, {"p2", "2"}}));
  // Of this list, p2 and p3 come after the CLEAR and are added; p1 comes before it and is not.
  manager_->UndoToolContents(
      {kExamples[0], "CLEAR", kExamples[2], kExamples[3]}, ids, page_, true);
  std::vector<std::string> objects = Objects();
  EXPECT_EQ(objects,
            (std::vector<std::string>{"Remove .room.paint.7.2",
                                      "Add .room.paint.7.2.property_2.3",
                                      "Add .room.paint.7.2.property_3.4"}));
  // p2 moves from 2 to 3 and p3 is new with 4, while p1 keeps its old entry.
  EXPECT_EQ(ids, (Ids{{"p1", "1"}, {"p2", "3"}, {"p3", "4"}}));
}

TEST_F(DataToolManagerTest,
       MoveAndRemoveNameObjectsByPaintPathPartsOrTheirOwnIds) {
  ASSERT_EQ(Brush(), "1");                                // 7.2.property_1.1
  // The last two parts, property_77 and s5, name this object in later records instead of its own
  // id 2. Rate 2 gives it the factors 2 and 0.5.
  ASSERT_EQ(Brush("9.9.property_77.s5", false, 2), "2");  // four parts
  // A path of two parts names no object, so the object's own property and id 3 are used.
  ASSERT_EQ(Brush("a.b"), "3");                           // two parts
  ASSERT_EQ(manager_->AddPointsToolContent(PATH_RECT, {{0, 0}}, 2, 0,
                                           page_.get(), true),
            "4");
  Json();
  auto object = [](PathType type, const std::string& key, float angle) {
    auto path = std::make_unique<ToolPath>();
    path->type = type;
    path->path.moveTo(15, 25);
    path->bounds = SkRect::MakeLTRB(0, 0, 20, 40);
    path->anchorX = 10;
    path->anchorY = 20;
    path->syncKey = key;
    path->rotateAngle = angle;
    return path;
  };
  ToolPathPtr a = object(PATH_BRUSH, "1", 0);
  ToolPathPtr b = object(PATH_BRUSH, "2", 0);
  ToolPathPtr c = object(PATH_BRUSH, "3", 90);
  ToolPathPtr d = object(PATH_RECT, "4", 0);
  ToolPathPtr unnamed = object(PATH_BRUSH, "", 0);
  ToolPathPtr unknown = object(PATH_BRUSH, "zz", 0);
  // The null entry, the empty key and the unknown key are passed over, and the other objects share
  // one record.
  manager_->MoveToolContent({a.get(), nullptr, b.get(), c.get(), d.get(),
                             unnamed.get(), unknown.get()},
                            page_.get());
  manager_->RemoveToolContents({"1", "", "2", "zz", "3"}, page_.get(), false);
  // With true as the last argument no record is queued, and neither is one for the next call,
  // where no key is known.
  manager_->RemoveToolContents({"1"}, page_.get(), true);
  manager_->RemoveToolContents({"zz", ""}, page_.get(), false);
  // The brush point (15, 25) less the anchor (10, 20) is (5, 5), written as 5000. Object 2
  // multiplies it by 2 and 0.5, giving 10000 and 2500. Object 3 is turned by 90 degrees, so (5, 5)
  // becomes (-5, 5). The rectangle's translation is 0, its bounds being centred on the anchor.
  EXPECT_EQ(
      Json(),
      R"([{"Action":"Update","Content":{"property_1":{"1":{"matrix":[1000,0,5000,0,1000,5000,0,0,1000]},"3":{"matrix":[0,-1000,-5000,1000,0,5000,0,0,1000]}},)"
      R"("property_2":{"4":{"matrix":[1000,0,0,0,1000,0,0,0,1000]}},"property_77":{"s5":{"matrix":[1000,0,10000,0,1000,2500,0,0,1000]}}},"Path":".room.paint.7.2","SyncId":0},)"
      R"({"Action":"Remove","Content":{"property_1":{"1":null,"3":null},"property_77":{"s5":null}},"Path":".room.paint.7.2","SyncId":0}])");
}

TEST_F(DataToolManagerTest,
       StrokeWithoutPointsOrWithOtherWidthsIsLoggedAndNotQueued) {
  SkPath two;
  two.moveTo(1, 1);
  two.lineTo(2, 2);
  EXPECT_EQ(manager_->AddBrushToolContent(PATH_BRUSH, two, {1}, 0, page_.get(),
                                          false, "", 1, 1),
            "");
  // The counts agree here, zero and zero, but a stroke without points is refused all the same.
  EXPECT_EQ(manager_->AddBrushToolContent(PATH_BRUSH, SkPath(), {}, 0,
                                          page_.get(), false, "", 1, 1),
            "");
  EXPECT_EQ(manager_->AddTextToolContent({1, 1}, 20, 0, {""}, page_.get()), "");
  EXPECT_EQ(Json(), "");
  EXPECT_TRUE(HasLogLine(TakeLog(), "AddBrushToolContent",
                         "(points.size() != widths.size() or points.size() "
                         "== 0"));
}

TEST_F(DataToolManagerTest, AppendNamesTheGivenStrokeElseTheObjectMadeLast) {
  // With no object made yet, the id returned is "0" and the record comes out as null.
  EXPECT_EQ(manager_->AppendToolContent(PATH_BRUSH, {1, 1}, 1, false,
                                        page_.get(), ""),
            "0");
  EXPECT_EQ(Json(), "null");
  EXPECT_TRUE(HasLogLine(TakeLog(), "GetDataJson", "toolConfig is null"));
  ASSERT_EQ(Brush(), "1");
  // Held back, yet it counts as the object made last, so the append without a key below goes to 2.
  ASSERT_EQ(Brush("x.y", true), "2");  // a relayed stroke meanwhile
  Json();
  manager_->AppendToolContent(PATH_HIGHLIGHTER, {5, 6}, 3, false, page_.get(),
                              "1");
  manager_->AppendToolContent(PATH_BRUSH, {5, 6}, 3, false, page_.get(), "");
  // The brush record carries the width times 100, 3 as 300; the highlighter's has no width.
  EXPECT_EQ(
      Json(),
      R"([{"Action":"Append","Content":{"x":[5.0],"y":[6.0]},"Path":".room.paint.7.2.property_1.1","SyncId":0},)"
      R"({"Action":"Append","Content":{"p":[300],"x":[5.0],"y":[6.0]},"Path":".room.paint.7.2.property_1.2","SyncId":0}])");
}

TEST_F(DataToolManagerTest, QueueKeepsTheNewestRecordsUpToItsCap) {
  const size_t extra = 5;
  for (size_t i = 0; i < DataToolManager::kMaxQueuedRecords + extra; ++i)
    manager_->RemovePageContent(".room.paint.1." + std::to_string(i), 0);
  json records = json::parse(Json());
  ASSERT_EQ(records.size(), DataToolManager::kMaxQueuedRecords);
  // Paths were numbered from 0, so with five too many the records 0 to 4 are gone and 5 is the
  // oldest left.
  EXPECT_EQ(records[0]["Path"], ".room.paint.1." + std::to_string(extra));
  std::string log = TakeLog();
  size_t first = log.find("|queue over 100000 records, the oldest go\n");
  ASSERT_NE(first, std::string::npos);
  // Starting two characters on steps past the line just found, so this proves that the overflow is
  // logged once and not for each dropped record.
  EXPECT_EQ(log.find("queue over", first + 2), std::string::npos);
}

TEST_F(DataToolManagerTest,
       PageTextsReachTheTextOnlyEscapedAndInvalidUtf8Replaced) {
  // Pasted unescaped, this would close its string and open a second record. It ends in a
  // backslash, which would escape a closing quote, and in the byte FF, which never occurs in
  // UTF-8.
  const std::string hostile = "\"},{\"Action\":\"Remove\",\"x\":\"\\\xff";
  page_->url = hostile;
  manager_->SetCdnHostName({hostile});
  manager_->AddDocContent(7, 1, hostile);
  manager_->AddPageContent(7, 2, page_.get());
  manager_->AddTextToolContent({1, 1}, 20, 0, {hostile, "b"}, page_.get());
  manager_->AddImageToolContent(hostile, {0, 0}, {1, 1}, page_.get());
  // The text has no dot in it, so the path still splits into four parts and the text becomes the
  // property name of object 3.
  manager_->AddBrushToolContent(PATH_BRUSH, Stroke(1, 1), {1}, 0, page_.get(),
                                false, "7.2." + hostile + ".id", 1, 1);
  manager_->RemoveToolContents({"3"}, page_.get(), false);
  std::string text = Json();
  json records = json::parse(text);
  // The invalid byte turns into EF BF BD, the UTF-8 form of the replacement character U+FFFD; the
  // rest survives the round trip.
  const std::string replaced =
      "\"},{\"Action\":\"Remove\",\"x\":\"\\\xEF\xBF\xBD";
  // The document's details are JSON inside a JSON string, so the text was escaped twice and has to
  // be parsed twice.
  json doc =
      json::parse(records[0]["Content"]["__DOC_INFO__"].get<std::string>());
  EXPECT_EQ(doc["__URL_PREFIX__"], replaced);
  EXPECT_EQ(doc["__CDN_HOSTS__"][0], replaced);
  EXPECT_EQ(records[1]["Content"]["__PAGE_INFO__"]["__URL__"], replaced);
  // The lines are joined by the four characters backslash, r, backslash, n, not by a real line
  // break.
  EXPECT_EQ(records[3]["Content"]["text"], replaced + "\\r\\nb");
  EXPECT_EQ(records[5]["Content"]["text"]["__VALUE__"], replaced);
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[8]["Action"], "Remove");
  EXPECT_TRUE(records[8]["Content"][replaced]["id"].is_null());
}

TEST_F(DataToolManagerTest, CursorRecordsFollowTheBoard) {
  EXPECT_EQ(Json(), "");
  SetBoard([](FakeSyncBoard::Values& v) {
    v.cursor = {10, 20};
    v.tool = TOOL_BRUSH;
  });
  // With the brush chosen, the point (10, 20) is sent as (7, 19), which is 3 to the left and 1 up.
  // The first record also gives the size and wraps its coordinates as tuples.
  EXPECT_EQ(
      Json(),
      R"([{"Action":"Add","Content":{"id":"Mouse","mouse_type":2,"show_height":1080,"show_width":1920,"type":5,"x":{"__TYPE__":"Tuple","__VALUE__":[7]},"y":{"__TYPE__":"Tuple","__VALUE__":[19]}},"Path":".room.Mouse"}])");
  SetBoard([](FakeSyncBoard::Values& v) { v.cursor = {100.7f, 50.2f}; });
  // The same shift gives 97.7 and 49.2, cut to 97 and 49. An update leaves out the size and sends
  // plain arrays.
  EXPECT_EQ(
      Json(),
      R"([{"Action":"Update","Content":{"id":"Mouse","mouse_type":0,"type":5,"x":[97],"y":[49]},"Path":".room.Mouse"}])");
  // A cursor that has not moved queues nothing.
  EXPECT_EQ(Json(), "");

  // No board, no cursor; a board set again starts with an "Add".
  manager_->EmptyInstance(&board_);
  SetBoard([](FakeSyncBoard::Values& v) { v.cursor = {30, 30}; });
  EXPECT_EQ(Json(), "");
  manager_->SetWbInstance(&board_);
  SetBoard([](FakeSyncBoard::Values& v) {
    v.cursor = {40, 40};
    v.canvas = SkISize::Make(-1, -1);
  });
  EXPECT_EQ(Objects(), std::vector<std::string>{"Add .room.Mouse"});
  SetBoard([](FakeSyncBoard::Values& v) { v.cursor = {50, 40}; });
  EXPECT_EQ(Objects(), std::vector<std::string>{"Update .room.Mouse"});

  // A snapshot starts again with an "Add", after its records.
  manager_->AddDocContent(7, 1, "u");
  Json();
  Ids ids;
  manager_->ResetAllContents(ids, page_);
  SetBoard([](FakeSyncBoard::Values& v) { v.cursor = {60, 40}; });
  std::vector<std::string> objects = Objects();
  // back() on an empty vector is undefined, so the test must stop here if nothing came.
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back(), "Add .room.Mouse");
  // The document, the page's removal, the page, the key frame and the cursor; the page's journal
  // is empty and adds no objects.
  EXPECT_EQ(objects.size(), 5u);
}

TEST_F(DataToolManagerTest, CursorIsDividedByTheScaleFactor) {
  SetBoard([](FakeSyncBoard::Values& v) {
    v.scale = 2;
    v.cursor = {201, 99};
  });
  json records = json::parse(Json());
  // 201 / 2 is 100.5 and 99 / 2 is 49.5; the fractions are cut, not rounded.
  EXPECT_EQ(records[0]["Content"]["x"]["__VALUE__"][0], 100);
  EXPECT_EQ(records[0]["Content"]["y"]["__VALUE__"][0], 49);
  // The same point at another scale is a move.
  SetBoard([](FakeSyncBoard::Values& v) { v.scale = 1; });
  EXPECT_EQ(Objects(), std::vector<std::string>{"Update .room.Mouse"});
}

}  // namespace
