// What a page shows must survive its rebuild from the journal: the bundle's
// plug-in in its own pepper_host process, real journal files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/testing/script_run.h"

namespace {

namespace fs = std::filesystem;
using board_testing::AddSnapshot;
using board_testing::AddStroke;
using board_testing::InitParams;
using board_testing::Marked;
using board_testing::Message;
using board_testing::ReadFileText;
using board_testing::ScriptRun;
using nlohmann::json;

constexpr int kWidth = 480;
constexpr int kHeight = 360;
const json kPage = {{"docId", 1}, {"page", 0}};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty())
      out.push_back(line);
  }
  return out;
}

// A press at the first point, moves through the middle ones, the release at
// the last.
void AddDrag(json& steps, const std::vector<SkIPoint>& points) {
  for (size_t i = 0; i < points.size(); ++i) {
    const char* type = i == 0                   ? "mousedown"
                       : i + 1 == points.size() ? "mouseup"
                                                : "mousemove";
    steps.push_back(board_testing::Mouse(type, points[i].fX, points[i].fY));
  }
}

// Three strokes over each other: red across, blue down, green wavy.
json CrossingStrokes() {
  std::vector<SkIPoint> across, down, wavy;
  for (int i = 0; i <= 20; ++i) {
    across.push_back(SkIPoint::Make(60 + 12 * i, 150));
    down.push_back(SkIPoint::Make(100 + 8 * i, 60 + 10 * i));
    wavy.push_back(SkIPoint::Make(80 + 10 * i, 120 + (i % 2 ? 14 : 0)));
  }
  json steps = json::array();
  auto stroke = [&steps](int color, int width,
                         const std::vector<SkIPoint>& points) {
    steps.push_back(
        Message("chooseBrush", {{"color", color}, {"width", width}}));
    AddDrag(steps, points);
  };
  stroke(-65536, 6, across);    // red
  stroke(-16776961, 10, down);  // blue
  stroke(-16711936, 3, wavy);   // green
  return steps;
}

// How many pixels of the board's size differ between the two pictures.
int PixelsThatDiffer(const SkBitmap& a, const SkBitmap& b) {
  int differ = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      differ += a.getColor(x, y) != b.getColor(x, y);
  }
  return differ;
}

const SkIRect kTextArea = SkIRect::MakeLTRB(90, 60, 260, 140);
const SkIRect kStrokeArea = SkIRect::MakeLTRB(90, 190, 260, 210);
const SkIRect kSecondArea = SkIRect::MakeLTRB(90, 290, 260, 310);

class JournalScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
    class_id_ = "j" + std::to_string(getpid());
  }

  fs::path Journal() const {
    return home_ / "vrnd" / "wbfile" / class_id_ / "1-0";
  }
  // A board with `page` (1, 0 unless said) on show, then `more`, then a
  // snapshot; pepper_host runs under `wrapper` when one is given.
  ScriptRun Run(const json& more,
                const std::string& class_id,
                const json& page = kPage,
                std::vector<std::string> wrapper = {}) {
    json steps = json::array(
        {{{"cmd", "create"}, {"attrs", json::array()}},
         Message("initInstance", InitParams(kWidth, kHeight, class_id, "7")),
         {{"cmd", "view"}, {"rect", {0, 0, kWidth, kHeight}}, {"scale", 1}},
         Message("newPage", page)});
    for (const json& step : more)
      steps.push_back(step);
    AddSnapshot(steps, 1, 0);
    steps.push_back({{"cmd", "destroy"}});
    ScriptRun run =
        board_testing::RunBoardScript(steps, home_, LORVAN_BOARD_PLUGIN,
                                      LORVAN_PEPPER_HOST, std::move(wrapper));
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return run;
  }
  ScriptRun Run(const json& more) { return Run(more, class_id_); }
  // `steps`, a snapshot of what they leave shown, and the page rebuilt from
  // its journal (shown again), which Run's snapshot takes.
  ScriptRun RunThenRebuild(json steps) {
    AddSnapshot(steps, 1, 0);
    steps.push_back(Message("switchPage", kPage));
    return Run(steps);
  }
  // What the board presents once `steps` ran (a snapshot would draw the
  // page anew).
  SkBitmap Presented(json steps) {
    const fs::path dump = home_ / "presented.png";
    steps.push_back({{"cmd", "waitFrame"}});
    steps.push_back({{"cmd", "dump"}, {"path", dump.string()}});
    EXPECT_EQ(Run(steps).exit_status, 0);
    return board_testing::DecodePng(ReadFileText(dump));
  }
  SkBitmap Shown(const ScriptRun& run) {
    std::vector<SkBitmap> shots = run.Snapshots();
    if (shots.empty()) {
      ADD_FAILURE() << "no snapshot: " << run.output;
      return SkBitmap();
    }
    EXPECT_EQ(shots.back().width(), kWidth);
    return shots.back();
  }

  lorvan::TempDir temp_{"board_journal"};
  fs::path home_;
  std::string class_id_;
};

json SetText(const std::string& text, bool finished) {
  return Message("setText", {{"color", -1},
                             {"size", 32},
                             {"nIndex", -1},
                             {"x", 100},
                             {"y", 80},
                             {"text", text},
                             {"bFinished", finished}});
}

json Stroke(int y) {
  json steps =
      json::array({Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
  AddStroke(steps, 100, 250, y);
  return steps;
}

// Steps addressed to one board of the process (numbered from 1 in creation
// order).
json To(int instance, json steps) {
  for (json& step : steps)
    step["instance"] = instance;
  return steps;
}

void Append(json& steps, const json& more) {
  for (const json& step : more)
    steps.push_back(step);
}

// Two boards in one plug-in process showing the same page (the class room
// and a second window share one process): both boards' strokes reach the
// page's journal and come back in a later session, however far apart they
// are drawn.
TEST_F(JournalScriptTest, TwoBoardsOnOnePageKeepBothStrokes) {
  struct Row {
    int pause_ms;
    // The second board is made after the first one's stroke (it must show
    // that stroke), else both are made before either draws.
    bool second_made_later;
  };
  const Row rows[] = {{0, false}, {500, false}, {1500, false}, {0, true}};
  auto board = [](const std::string& class_id) {
    return json::array(
        {{{"cmd", "create"}, {"attrs", json::array()}},
         Message("initInstance", InitParams(kWidth, kHeight, class_id, "7")),
         {{"cmd", "view"}, {"rect", {0, 0, kWidth, kHeight}}, {"scale", 1}},
         Message("newPage", kPage)});
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.pause_ms << " ms, made later "
                                    << row.second_made_later);
    const std::string class_id = class_id_ + "_" + std::to_string(n++);
    json steps = To(1, board(class_id));
    if (!row.second_made_later)
      Append(steps, board(class_id));
    Append(steps, To(1, Stroke(200)));
    if (row.second_made_later)
      Append(steps, board(class_id));
    steps.push_back({{"cmd", "pause"}, {"ms", row.pause_ms}});
    Append(steps, To(2, Stroke(300)));
    if (row.second_made_later) {
      json shot = json::array();
      AddSnapshot(shot, 1, 0);
      Append(steps, To(2, shot));
    }
    steps.push_back({{"cmd", "destroy"}, {"instance", 2}});
    steps.push_back({{"cmd", "destroy"}, {"instance", 1}});
    ScriptRun both = board_testing::RunBoardScript(
        steps, home_, LORVAN_BOARD_PLUGIN, LORVAN_PEPPER_HOST);
    EXPECT_EQ(both.exit_status, 0) << both.output;
    if (row.second_made_later) {
      ASSERT_EQ(both.Snapshots().size(), 1u) << both.output;
      EXPECT_GT(Marked(both.Snapshots()[0], kStrokeArea), 100)
          << "the second board shows the first one's stroke";
    }

    const SkBitmap later = Shown(Run(json::array(), class_id));
    const std::string journal =
        ReadFileText(home_ / "vrnd" / "wbfile" / class_id / "1-0");
    EXPECT_GT(Marked(later, kStrokeArea), 100) << journal;
    EXPECT_GT(Marked(later, kSecondArea), 100) << journal;
  }
}

TEST_F(JournalScriptTest, AnEmptiedTextStaysGoneUntilItsEditIsUndone) {
  struct Row {
    const char* what;
    json after;
    bool text_shown;
  };
  json stroke_and_undo = Stroke(200);
  stroke_and_undo.push_back(Message("chooseUndo", json::object()));
  const Row rows[] = {
      {"the page rebuilt", json::array({Message("switchPage", kPage)}), false},
      {"a stroke and its undo", stroke_and_undo, false},
      {"the emptying undone", json::array({Message("chooseUndo", json())}),
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(home_ / "vrnd");
    json steps = json::array({Message("chooseText", json::object()),
                              SetText("hello", true), SetText("hell", false),
                              SetText("", false), SetText("", true)});
    AddSnapshot(steps, 1, 0);
    for (const json& step : row.after)
      steps.push_back(step);
    ScriptRun run = Run(steps);
    std::vector<SkBitmap> shots = run.Snapshots();
    ASSERT_EQ(shots.size(), 2u) << run.output;
    EXPECT_EQ(Marked(shots[0], kTextArea), 0) << "the box is empty";
    EXPECT_EQ(Marked(shots[1], kStrokeArea), 0) << "the stroke undone";
    if (row.text_shown)
      EXPECT_GT(Marked(shots[1], kTextArea), 20) << "hello is back";
    else
      EXPECT_EQ(Marked(shots[1], kTextArea), 0) << "hello came back";
  }
  // A later session on the same journal.
  fs::remove_all(home_ / "vrnd");
  Run(json::array({Message("chooseText", json::object()),
                   SetText("hello", true), SetText("", false),
                   SetText("", true)}));
  EXPECT_EQ(Marked(Shown(Run(json::array())), kTextArea), 0)
      << ReadFileText(Journal());
}

TEST_F(JournalScriptTest, ASecondObjectOfAListedIdIsRefused) {
  struct Row {
    const char* what;
    std::function<json(int y)> draw;
  };
  auto peer_stroke = [](int y) {
    json points = json::array();
    for (int x = 100; x <= 250; x += 10)
      points.push_back({{"x", x}, {"y", y}, {"p", 6}});
    json base = {{"id", "peer"}, {"paintPath", "same"}, {"color", -65536},
                 {"docId", 1},   {"pageId", 0},         {"type", 0},
                 {"width", 6}};
    json start = base;
    start["cmd"] = "paintStart";
    start["points"] = points;
    json end = base;
    end["cmd"] = "paintEnd";
    return json::array({Message("stuPaint", start), Message("stuPaint", end)});
  };
  auto peer_shape = [](int y) {
    return json::array({Message(
        "stuShapeAddTrigger",
        {{"id", "same"},
         {"type", 1},
         {"color", -65536},
         {"width", 6},
         {"solid", true},
         {"points", {{{"x", 100}, {"y", y}}, {{"x", 250}, {"y", y}}}}})});
  };
  const Row rows[] = {{"peer strokes", peer_stroke},
                      {"peer shapes", peer_shape}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(home_ / "vrnd");
    json steps = row.draw(200);
    for (const json& step : row.draw(300))
      steps.push_back(step);
    ScriptRun run = RunThenRebuild(steps);
    std::vector<SkBitmap> shots = run.Snapshots();
    ASSERT_EQ(shots.size(), 2u) << run.output;
    for (const SkBitmap& shot : shots) {
      EXPECT_GT(Marked(shot, kStrokeArea), 100) << "the first is shown";
      EXPECT_EQ(Marked(shot, kSecondArea), 0) << "the second was refused";
    }
    EXPECT_EQ(Lines(ReadFileText(Journal())).size(), 1u)
        << ReadFileText(Journal());
    EXPECT_NE(board_testing::ReadBoardLogs(home_).find("already listed"),
              std::string::npos);
    // And in a later session.
    EXPECT_GT(Marked(Shown(Run(json::array())), kStrokeArea), 100);
  }
}

TEST_F(JournalScriptTest, ALineCutShortIsEndedBeforeTheNextSession) {
  Run(Stroke(100));
  json second = Stroke(200);
  Run(second);
  std::string journal = ReadFileText(Journal());
  ASSERT_EQ(Lines(journal).size(), 2u) << journal;
  // The process died in the middle of writing a third line.
  const std::string cut = Lines(journal)[1].substr(0, 40);
  std::ofstream(Journal(), std::ios::app) << cut;

  SkBitmap shown = Shown(Run(Stroke(300)));
  const SkIRect first = SkIRect::MakeLTRB(90, 90, 260, 110);
  EXPECT_GT(Marked(shown, first), 100);
  EXPECT_GT(Marked(shown, kStrokeArea), 100);
  EXPECT_GT(Marked(shown, kSecondArea), 100) << "the new stroke";
  std::vector<std::string> lines = Lines(ReadFileText(Journal()));
  ASSERT_EQ(lines.size(), 4u) << ReadFileText(Journal());
  EXPECT_EQ(lines[2], cut);
  // And all three come back once more.
  shown = Shown(Run(json::array()));
  for (const SkIRect& area : {first, kStrokeArea, kSecondArea})
    EXPECT_GT(Marked(shown, area), 100);
}

TEST_F(JournalScriptTest, APageWithoutAClassIdKeepsNoJournal) {
  // A page made before any "initInstance" has succeeded.
  json steps =
      json::array({{{"cmd", "create"}, {"attrs", json::array()}},
                   {{"cmd", "view"}, {"rect", {0, 0, 960, 720}}, {"scale", 1}},
                   Message("newPage", kPage),
                   Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
  AddStroke(steps, 100, 250, 100);
  AddSnapshot(steps, 1, 0);
  steps.push_back({{"cmd", "destroy"}});
  ScriptRun run = board_testing::RunBoardScript(
      steps, home_, LORVAN_BOARD_PLUGIN, LORVAN_PEPPER_HOST);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  ASSERT_EQ(run.Snapshots().size(), 1u) << run.output;
  EXPECT_GT(Marked(run.Snapshots()[0], SkIRect::MakeLTRB(90, 90, 260, 110)),
            100);
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry :
       fs::recursive_directory_iterator(home_ / "vrnd" / "wbfile", error))
    files.push_back(entry.path().string());
  EXPECT_TRUE(files.empty()) << files[0];
  EXPECT_NE(board_testing::ReadBoardLogs(home_).find("no class id"),
            std::string::npos);
}

// Something that is not a regular file at the journal path (a FIFO nobody
// writes to would block any reader for ever) is refused like a broken
// journal: the page is built and drawn on, without a journal.
TEST_F(JournalScriptTest, AFifoAtTheJournalPathIsRefused) {
  fs::create_directories(Journal().parent_path());
  ASSERT_EQ(mkfifo(Journal().c_str(), 0600), 0);
  // A board stuck on the FIFO is ended rather than waited for.
  ScriptRun run =
      Run(Stroke(200), class_id_, kPage, {"timeout", "-s", "KILL", "30"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  ASSERT_EQ(run.Snapshots().size(), 1u) << run.output;
  EXPECT_GT(Marked(run.Snapshots()[0], kStrokeArea), 100);
  EXPECT_TRUE(fs::is_fifo(Journal()));
  EXPECT_NE(board_testing::ReadBoardLogs(home_).find("not a regular file"),
            std::string::npos);
}

// The same for every other file the board opens beside the journal: the
// page's picture or PDF cache (read when the page is built without its
// bytes, written when it is given them) and a picture object's file. A
// FIFO there nobody opens for writing would hang the board in "newPage".
TEST_F(JournalScriptTest, AFifoBesideTheJournalIsRefused) {
  SkBitmap green;
  green.allocN32Pixels(40, 30, true);
  green.eraseColor(SK_ColorGREEN);
  sk_sp<SkData> png = SkEncodeBitmap(green, SkEncodedImageFormat::kPNG, 100);
  const std::string png_text(static_cast<const char*>(png->data()),
                             png->size());
  const json with_picture = {
      {"docId", 1},
      {"page", 0},
      {"dataType", "image/png"},
      {"backGround", {{"$arraybuffer", lorvan::Base64Encode(png_text)}}}};
  const json pdf_page = {{"docId", 1}, {"page", 0}, {"dataType", "pdf"}};
  struct Row {
    const char* fifo;  // beside the journal: its path + this
    json page;
    const char* journal;  // the journal's text before the board starts
  };
  const Row rows[] = {
      {".PIC", kPage, ""},
      {".PDF", pdf_page, ""},
      {".PIC", with_picture, ""},
      {"_img_5.png", kPage,
       "7,pic,1,4278190080,2.000000,10.000000,60.000000,10.000000,60.000000,"
       "5\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.fifo) + " " + row.page.dump().substr(0, 60));
    fs::remove_all(home_ / "vrnd");
    fs::create_directories(Journal().parent_path());
    std::ofstream(Journal()) << row.journal;
    const fs::path fifo = Journal().string() + row.fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScriptRun run =
        Run(Stroke(200), class_id_, row.page, {"timeout", "-s", "KILL", "30"});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    ASSERT_EQ(run.Snapshots().size(), 1u) << run.output;
    EXPECT_GT(Marked(run.Snapshots()[0], kStrokeArea), 100);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_NE(board_testing::ReadBoardLogs(home_).find("not a regular file"),
              std::string::npos);
  }
}

// What a stroke shows while it is drawn is what its journal line draws
// when the page is rebuilt, to the pixel, up to the mouse-up point.
TEST_F(JournalScriptTest, ALiveStrokeShowsWhatItsRebuildShows) {
  struct Row {
    const char* what;
    std::vector<SkIPoint> points;
  };
  std::vector<SkIPoint> diagonal, wavy;
  for (int i = 0; i <= 20; ++i) {
    diagonal.push_back(SkIPoint::Make(60 + 8 * i, 60 + 6 * i));
    wavy.push_back(SkIPoint::Make(60 + 8 * i, 200 + (i % 2 ? 10 : 0)));
  }
  const Row rows[] = {
      {"two points", {{100, 100}, {300, 100}}},
      {"diagonal", diagonal},
      {"wavy", wavy},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(home_ / "vrnd");
    json steps = json::array(
        {Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
    AddDrag(steps, row.points);
    ScriptRun run = RunThenRebuild(steps);
    std::vector<SkBitmap> shots = run.Snapshots();
    ASSERT_EQ(shots.size(), 2u) << run.output;
    ASSERT_EQ(Lines(ReadFileText(Journal())).size(), 1u);
    EXPECT_EQ(PixelsThatDiffer(shots[0], shots[1]), 0);
    const SkIPoint end = row.points.back();
    EXPECT_GT(Marked(shots[0], SkIRect::MakeLTRB(end.fX - 1, end.fY - 1,
                                                 end.fX + 2, end.fY + 2)),
              0)
        << "the stroke reaches the mouse-up point";
  }
}

// Strokes drawn over earlier ones, in other colours and widths: where they
// cross, what their mouse-ups leave shown is what the rebuilt page shows.
TEST_F(JournalScriptTest, StrokesOverEachOtherShowWhatTheirRebuildShows) {
  ScriptRun run = RunThenRebuild(CrossingStrokes());
  std::vector<SkBitmap> shots = run.Snapshots();
  ASSERT_EQ(shots.size(), 2u) << run.output;
  ASSERT_EQ(Lines(ReadFileText(Journal())).size(), 3u);
  EXPECT_EQ(PixelsThatDiffer(shots[0], shots[1]), 0);
  EXPECT_GT(Marked(shots[0], SkIRect::MakeLTRB(60, 140, 400, 360)), 100);
}

// An undo changes the page in place (only the area of what it took away or
// brought back is painted again): what it leaves shown is what the page
// rebuilt from its journal shows, where strokes cross included.
TEST_F(JournalScriptTest, AnUndoShowsWhatItsRebuildShows) {
  const json drawn = CrossingStrokes();
  struct Row {
    const char* what;
    json then;
  };
  const Row rows[] = {
      {"the last stroke undone",
       json::array({Message("chooseUndo", json::object())})},
      // The red stroke comes back on top of the others.
      {"an erase undone",
       json::array({Message("chooseErase", {{"type", 3}}),
                    board_testing::Mouse("mousedown", 72, 150),
                    board_testing::Mouse("mouseup", 72, 150),
                    Message("chooseUndo", json::object())})},
      // The clear's undo puts the red stroke back where the journal has it:
      // on top, as the erase's undo left it.
      {"an erase undone, then a clear undone",
       json::array({Message("chooseErase", {{"type", 3}}),
                    board_testing::Mouse("mousedown", 72, 150),
                    board_testing::Mouse("mouseup", 72, 150),
                    Message("chooseUndo", json::object()),
                    Message("clear", json::object()),
                    Message("chooseUndo", json::object())})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(home_ / "vrnd");
    json steps = drawn;
    Append(steps, row.then);
    ScriptRun run = RunThenRebuild(steps);
    std::vector<SkBitmap> shots = run.Snapshots();
    ASSERT_EQ(shots.size(), 2u) << run.output;
    EXPECT_EQ(PixelsThatDiffer(shots[0], shots[1]), 0)
        << ReadFileText(Journal());
    EXPECT_GT(Marked(shots[0], SkIRect::MakeLTRB(60, 140, 300, 160)), 100);
  }
}

// The same for the shapes: what is shown once the mouse is up is what the
// shape's journal line draws when the page is rebuilt, ending at the
// mouse-up point, a press without a move included.
TEST_F(JournalScriptTest, ALiveShapeShowsWhatItsRebuildShows) {
  struct Gesture {
    const char* what;
    std::vector<SkIPoint> points;  // press, moves, release
  };
  const Gesture gestures[] = {
      {"drag", {{100, 100}, {180, 160}, {260, 220}, {300, 240}}},
      {"released away from the last move",
       {{100, 100}, {200, 150}, {320, 260}}},
      {"no move", {{150, 150}, {150, 150}}},
  };
  const char* tools[] = {"chooseLine", "chooseRect", "chooseOval",
                         "chooseArrow", "chooseTriangle"};
  for (const char* tool : tools) {
    for (const Gesture& gesture : gestures) {
      SCOPED_TRACE(std::string(tool) + ", " + gesture.what);
      fs::remove_all(home_ / "vrnd");
      json steps = json::array({Message(tool, {{"color", -65536},
                                               {"width", 6},
                                               {"solid", false},
                                               {"isDashed", false}})});
      AddDrag(steps, gesture.points);
      ScriptRun run = RunThenRebuild(steps);
      std::vector<SkBitmap> shots = run.Snapshots();
      ASSERT_EQ(shots.size(), 2u) << run.output;
      // Rebuilt from the journal by a later session.
      const SkBitmap rebuilt = Shown(Run(json::array()));
      EXPECT_EQ(PixelsThatDiffer(shots[0], rebuilt), 0)
          << ReadFileText(Journal());
      // Ovals and triangles pass through no corner of their box.
      const std::string name = tool;
      if (gesture.points.size() > 2 && name != "chooseOval" &&
          name != "chooseTriangle") {
        const SkIPoint end = gesture.points.back();
        EXPECT_GT(Marked(shots[0], SkIRect::MakeLTRB(end.fX - 4, end.fY - 4,
                                                     end.fX + 5, end.fY + 5)),
                  0)
            << "the shape reaches the mouse-up point";
      }
    }
  }
}

// A peer's shape removed ("stuShapeDelTrigger") leaves the screen at once,
// whatever tool is chosen and wherever its gesture is: what stays shown once
// the gesture ends is what a later board rebuilds.
TEST_F(JournalScriptTest, APeerShapeRemovedLeavesTheScreenWhateverTheTool) {
  json outline = json::array();
  for (int x = 60; x <= 400; x += 10)
    outline.push_back({{"x", x}, {"y", 250 + (x % 20)}, {"p", 6}});
  const json shape =
      json::array({Message("stuShapeAddTrigger", {{"id", "s"},
                                                  {"type", 1},
                                                  {"color", -16776961},
                                                  {"width", 8},
                                                  {"solid", true},
                                                  {"points", outline}}),
                   Message("stuShapeDelTrigger", {{"id", "s"}})});
  const json brush = Message("chooseBrush", {{"color", -65536}, {"width", 6}});
  struct Row {
    const char* what;
    json before, after;  // around the shape's coming and going
  };
  const Row rows[] = {
      {"brush, idle", {brush}, json::array()},
      {"brush, pressed",
       {brush, board_testing::Mouse("mousedown", 100, 100)},
       {board_testing::Mouse("mouseup", 100, 100)}},
      {"brush, mid-stroke",
       {brush, board_testing::Mouse("mousedown", 100, 100),
        board_testing::Mouse("mousemove", 150, 110)},
       {board_testing::Mouse("mousemove", 200, 100),
        board_testing::Mouse("mouseup", 250, 120)}},
      {"highlighter",
       {Message("chooseHighLighter", {{"color", -65536}, {"width", 6}})},
       json::array()},
      {"no tool", json::array(), json::array()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(home_ / "vrnd");
    // A stroke of the user's first, so the page has an object under it.
    json steps = Stroke(60);
    Append(steps, row.before);
    Append(steps, shape);
    Append(steps, row.after);
    const SkBitmap shown = Presented(steps);
    ASSERT_EQ(shown.width(), kWidth);
    const SkBitmap rebuilt = Shown(Run(json::array()));
    EXPECT_EQ(PixelsThatDiffer(shown, rebuilt), 0) << ReadFileText(Journal());
    EXPECT_EQ(Marked(shown, SkIRect::MakeLTRB(60, 240, 400, 280)), 0)
        << "the shape's pixels";
  }
}

// A peer's stroke drawn live as its steps arrive ends as its rebuild draws
// it, tapered end included.
TEST_F(JournalScriptTest, APeersLiveStrokeShowsWhatItsRebuildShows) {
  json points = json::array();
  for (int i = 0; i <= 20; ++i)
    points.push_back({{"x", 60 + 12 * i}, {"y", 100 + 3 * i}, {"p", 8}});
  json start = {{"id", "peer"}, {"paintPath", "p1"},  {"color", -65536},
                {"docId", 1},   {"pageId", 0},        {"type", 0},
                {"width", 8},   {"cmd", "paintStart"}};
  json steps = json::array();
  for (size_t from = 0; from < points.size(); from += 5) {
    json part = start;
    if (from > 0)
      part["cmd"] = "paintAppend";
    part["points"] = json::array();
    for (size_t i = from; i < std::min(points.size(), from + 5); ++i)
      part["points"].push_back(points[i]);
    steps.push_back(Message("stuPaint", part));
  }
  json end = start;
  end["cmd"] = "paintEnd";
  steps.push_back(Message("stuPaint", end));
  const SkBitmap shown = Presented(steps);
  ASSERT_EQ(shown.width(), kWidth);
  ASSERT_EQ(Lines(ReadFileText(Journal())).size(), 1u);
  EXPECT_GT(Marked(shown, SkIRect::MakeLTRB(60, 90, 300, 170)), 100);
  EXPECT_EQ(PixelsThatDiffer(shown, Shown(Run(json::array()))), 0);
}

}  // namespace
