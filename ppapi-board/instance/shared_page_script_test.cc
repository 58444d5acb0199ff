// Two boards showing one page (two windows of one plug-in process, or two
// processes of the user): what one board undoes or clears must change only
// what it names in the page's journal, never the other board's strokes,
// and what one board removes after another already did stays removed.
// The bundle's plug-in under pepper_host, real journal files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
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

// What a step of a sequence does: a stroke along a lane, or a command.
struct Act {
  char board;  // 'A' or 'B'
  int lane;    // 0 for a command
  const char* command = nullptr;
  // Lines the journal holds before this act of the two-process run, when
  // the act before was the other board's; 0: one per stroke drawn so far.
  int lines = 0;
};

int LaneY(int lane) {
  return 40 + 60 * lane;
}

SkIRect LaneArea(int lane) {
  return SkIRect::MakeLTRB(90, LaneY(lane) - 10, 260, LaneY(lane) + 10);
}

json Board(const std::string& class_id) {
  return json::array(
      {{{"cmd", "create"}, {"attrs", json::array()}},
       Message("initInstance", InitParams(kWidth, kHeight, class_id, "7")),
       {{"cmd", "view"}, {"rect", {0, 0, kWidth, kHeight}}, {"scale", 1}},
       Message("newPage", kPage)});
}

json StepsOf(const Act& act) {
  const std::string command = act.command ? act.command : "";
  // The board builds the page again from its journal.
  if (command == "turn")
    return json::array({Message("switchPage", kPage)});
  if (command == "erase") {
    return json::array({Message("chooseErase", {{"type", 3}}),
                        board_testing::Mouse("mousedown", 170, LaneY(act.lane)),
                        board_testing::Mouse("mouseup", 170, LaneY(act.lane))});
  }
  // A peer's stroke relayed to the board, its id given by the peer; a
  // shape comes as its outline's points, so the eraser's press hits one.
  if (command == "peerShapeGone") {
    return json::array({Message("stuShapeDelTrigger",
                                {{"id", "peer" + std::to_string(act.lane)}})});
  }
  if (command == "peer" || command == "peerShape") {
    json points = json::array();
    for (int x = 100; x <= 250; x += 10)
      points.push_back({{"x", x}, {"y", LaneY(act.lane)}, {"p", 6}});
    const std::string id = "peer" + std::to_string(act.lane);
    if (command == "peerShape") {
      return json::array({Message("stuShapeAddTrigger", {{"id", id},
                                                         {"type", 1},
                                                         {"color", -65536},
                                                         {"width", 6},
                                                         {"solid", true},
                                                         {"points", points}})});
    }
    json stroke = {{"id", "peer"}, {"paintPath", id},     {"color", -65536},
                   {"docId", 1},   {"pageId", 0},         {"type", 0},
                   {"width", 6},   {"cmd", "paintStart"}, {"points", points}};
    json end = stroke;
    end["cmd"] = "paintEnd";
    end.erase("points");
    return json::array({Message("stuPaint", stroke), Message("stuPaint", end)});
  }
  if (act.command)
    return json::array({Message(act.command, json::object())});
  json steps =
      json::array({Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
  AddStroke(steps, 100, 250, LaneY(act.lane));
  return steps;
}

void Append(json& steps, json more, int instance = 0) {
  for (json& step : more) {
    if (instance)
      step["instance"] = instance;
    steps.push_back(std::move(step));
  }
}

struct Sequence {
  const char* what;
  std::vector<Act> acts;
  std::vector<int> shown;   // lanes a later board shows
  std::vector<int> hidden;  // lanes it does not
};

const Sequence kSequences[] = {
    {"A undoes its second stroke",
     {{'A', 1}, {'B', 2}, {'A', 3}, {'A', 0, "chooseUndo"}},
     {1, 2},
     {3}},
    {"B undoes its second stroke",
     {{'A', 1}, {'B', 2}, {'B', 3}, {'B', 0, "chooseUndo"}},
     {1, 2},
     {3}},
    {"A undoes and redoes",
     {{'A', 1}, {'B', 2}, {'A', 0, "chooseUndo"}, {'A', 0, "chooseRedo"}},
     {2},
     {1}},
    {"A clears and undoes the clear",
     {{'A', 1}, {'B', 2}, {'A', 0, "clear"}, {'A', 0, "chooseUndo"}},
     {1, 2},
     {}},
    {"A clears", {{'A', 1}, {'B', 2}, {'A', 0, "clear"}}, {}, {1, 2}},
    {"A clears, B draws",
     {{'A', 1}, {'B', 2}, {'A', 0, "clear"}, {'B', 3, nullptr, 3}},
     {3},
     {1, 2}},
    // B shows A's stroke (its page built again), then removes it after
    // another board already did: the object stays gone.
    {"A undoes, B erases the stroke it shows",
     {{'A', 1},
      {'B', 0, "turn", 1},
      {'B', 2},
      {'A', 0, "chooseUndo", 2},
      {'B', 1, "erase", 3}},
     {2},
     {1}},
    {"both erase one stroke",
     {{'A', 1},
      {'B', 0, "turn", 1},
      {'B', 2},
      {'A', 1, "erase", 2},
      {'B', 1, "erase", 3}},
     {2},
     {1}},
    {"A clears, B erases",
     {{'A', 1},
      {'B', 0, "turn", 1},
      {'B', 2},
      {'A', 0, "clear", 2},
      {'B', 1, "erase", 3}},
     {},
     {1, 2}},
    // Both boards are sent the same peer stroke: it is kept once. Each
    // board draws before the other's first line, so neither has read the
    // peer's object from the journal when it receives it.
    {"both receive one peer stroke",
     {{'B', 1}, {'A', 2, "peer", 1}, {'B', 2, "peer", 2}, {'B', 3}},
     {1, 2, 3},
     {}},
    {"both receive one peer shape",
     {{'A', 1}, {'B', 2, "peerShape", 1}, {'A', 2, "peerShape", 2}},
     {1, 2},
     {}},
    // The same peer's object reaches A only after B, which had it, erased
    // it or cleared the page: A's copy is a repeat of that relay, and the
    // object stays gone.
    {"a peer stroke B erased reaches A late",
     {{'A', 1}, {'B', 2, "peer", 1}, {'B', 2, "erase"}, {'A', 2, "peer", 3}},
     {1},
     {2}},
    {"a peer shape B erased reaches A late",
     {{'A', 1},
      {'B', 2, "peerShape", 1},
      {'B', 2, "erase"},
      {'A', 2, "peerShape", 3}},
     {1},
     {2}},
    // A peer's object this board held and lost comes again: the peer
    // removed its shape and adds it again, or sends again a stroke this
    // board erased.
    {"a peer shape removed and added again",
     {{'A', 1},
      {'A', 2, "peerShape"},
      {'A', 2, "peerShapeGone"},
      {'A', 2, "peerShape"}},
     {1, 2},
     {}},
    {"a peer stroke erased and sent again",
     {{'A', 1}, {'A', 2, "peer"}, {'A', 2, "erase"}, {'A', 2, "peer"}},
     {1, 2},
     {}},
    {"a peer stroke reaches A late after B cleared",
     {{'A', 1}, {'B', 2, "peer", 1}, {'B', 0, "clear"}, {'A', 2, "peer", 3}},
     {},
     {1, 2}},
};

class SharedPageScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
  }

  ScriptRun RunSteps(const json& steps, const fs::path& home) {
    return board_testing::RunBoardScript(steps, home, LORVAN_BOARD_PLUGIN,
                                         LORVAN_PEPPER_HOST);
  }

  // What a board opened afterwards on the page shows.
  SkBitmap Later(const std::string& class_id) {
    json steps = Board(class_id);
    AddSnapshot(steps, 1, 0);
    steps.push_back({{"cmd", "destroy"}});
    ScriptRun run = RunSteps(steps, home_);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    if (run.Snapshots().empty()) {
      ADD_FAILURE() << "no snapshot: " << run.output;
      return SkBitmap();
    }
    return run.Snapshots().back();
  }

  void Check(const Sequence& sequence, const std::string& class_id) {
    ExpectLanes(sequence, Later(class_id), class_id);
  }
  void ExpectLanes(const Sequence& sequence,
                   const SkBitmap& shown,
                   const std::string& class_id) {
    ASSERT_EQ(shown.width(), kWidth);
    const std::string journal =
        ReadFileText(home_ / "vrnd" / "wbfile" / class_id / "1-0");
    for (int lane : sequence.shown)
      EXPECT_GT(Marked(shown, LaneArea(lane)), 100)
          << "lane " << lane << " is gone\n"
          << journal;
    for (int lane : sequence.hidden)
      EXPECT_EQ(Marked(shown, LaneArea(lane)), 0)
          << "lane " << lane << " is back\n"
          << journal;
  }

  lorvan::TempDir temp_{"board_shared_page"};
  fs::path home_;
};

TEST_F(SharedPageScriptTest, TwoBoardsOfOneProcess) {
  int n = 0;
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.what);
    const std::string class_id =
        "s" + std::to_string(getpid()) + "_" + std::to_string(n++);
    json steps = json::array();
    Append(steps, Board(class_id));
    Append(steps, Board(class_id));
    for (const Act& act : sequence.acts)
      Append(steps, StepsOf(act), act.board == 'A' ? 1 : 2);
    // What each board shows once it turns to the page again.
    const fs::path dumps[] = {home_ / (class_id + "_a.png"),
                              home_ / (class_id + "_b.png")};
    for (int board : {1, 2}) {
      Append(
          steps,
          json::array({Message("switchPage", kPage),
                       {{"cmd", "waitFrame"}},
                       {{"cmd", "dump"}, {"path", dumps[board - 1].string()}}}),
          board);
    }
    steps.push_back({{"cmd", "destroy"}, {"instance", 2}});
    steps.push_back({{"cmd", "destroy"}, {"instance", 1}});
    ScriptRun run = RunSteps(steps, home_);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    Check(sequence, class_id);
    for (const fs::path& dump : dumps) {
      SCOPED_TRACE(dump.filename().string());
      ExpectLanes(sequence, board_testing::DecodePng(ReadFileText(dump)),
                  class_id);
    }
  }
}

// The other board shows the change at its next page turn: it builds the
// page again from the journal another board wrote.
TEST_F(SharedPageScriptTest, TheOtherBoardShowsTheChangeAtItsNextTurn) {
  const std::string class_id = "t" + std::to_string(getpid());
  // A picture page: complete, it stays as it is in memory at a turn.
  SkBitmap white;
  white.allocN32Pixels(kWidth, kHeight, true);
  white.eraseColor(SK_ColorWHITE);
  sk_sp<SkData> png = SkEncodeBitmap(white, SkEncodedImageFormat::kPNG, 100);
  json page = kPage;
  page["dataType"] = "image/png";
  page["backGround"] = {
      {"$arraybuffer",
       lorvan::Base64Encode(
           std::string(static_cast<const char*>(png->data()), png->size()))}};
  json steps = json::array();
  for (int i = 0; i < 2; ++i) {
    json board = Board(class_id);
    board.back() = Message("newPage", page);
    Append(steps, board);
  }
  Append(steps, StepsOf({'A', 1}), 1);
  Append(steps, StepsOf({'B', 2}), 2);
  Append(steps, StepsOf({'A', 0, "chooseUndo"}), 1);
  Append(steps, StepsOf({'A', 3}), 1);
  // B turns to the page again (kept in memory), then A does.
  json turn = json::array({Message("switchPage", kPage)});
  // What each board presents (a snapshot would read the journal itself).
  const fs::path dumps[] = {home_ / "b.png", home_ / "a.png"};
  int n = 0;
  for (int board : {2, 1}) {
    Append(steps, turn, board);
    Append(steps,
           json::array({{{"cmd", "waitFrame"}},
                        {{"cmd", "dump"}, {"path", dumps[n++].string()}}}),
           board);
  }
  steps.push_back({{"cmd", "destroy"}, {"instance", 2}});
  steps.push_back({{"cmd", "destroy"}, {"instance", 1}});
  ScriptRun run = RunSteps(steps, home_);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  for (const fs::path& dump : dumps) {
    SCOPED_TRACE(dump.filename().string());
    const SkBitmap shown = board_testing::DecodePng(ReadFileText(dump));
    ASSERT_EQ(shown.width(), kWidth);
    EXPECT_EQ(Marked(shown, LaneArea(1)), 0) << "A's undone stroke";
    EXPECT_GT(Marked(shown, LaneArea(2)), 100) << "B's stroke";
    EXPECT_GT(Marked(shown, LaneArea(3)), 100) << "A's later stroke";
  }
}

// Each board in a pepper_host of its own, at the same time; a board takes
// its turn once the journal holds the strokes drawn before it.
TEST_F(SharedPageScriptTest, TwoBoardsOfTwoProcesses) {
  int n = 0;
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.what);
    const std::string class_id =
        "p" + std::to_string(getpid()) + "_" + std::to_string(n++);
    const fs::path journal = home_ / "vrnd" / "wbfile" / class_id / "1-0";
    json a = Board(class_id);
    json b = Board(class_id);
    int strokes = 0;
    char last = 0;
    for (const Act& act : sequence.acts) {
      json& own = act.board == 'A' ? a : b;
      // The journal's line count says the other board is done.
      if (last && last != act.board) {
        own.push_back({{"cmd", "waitFile"},
                       {"path", journal.string()},
                       {"lines", act.lines ? act.lines : strokes},
                       {"timeout", 30000}});
      }
      Append(own, StepsOf(act));
      if (!act.command)
        ++strokes;
      last = act.board;
    }
    a.push_back({{"cmd", "destroy"}});
    b.push_back({{"cmd", "destroy"}});
    ScriptRun run_a, run_b;
    fs::create_directories(home_ / "a");
    fs::create_directories(home_ / "b");
    // Both with the same data folder: the scripts in folders of their own.
    std::thread second([&] {
      run_b = board_testing::RunBoardScript(b, home_, LORVAN_BOARD_PLUGIN,
                                            LORVAN_PEPPER_HOST, {},
                                            home_ / "b" / "script.json");
    });
    run_a = board_testing::RunBoardScript(a, home_, LORVAN_BOARD_PLUGIN,
                                          LORVAN_PEPPER_HOST, {},
                                          home_ / "a" / "script.json");
    second.join();
    ASSERT_EQ(run_a.exit_status, 0) << run_a.output;
    ASSERT_EQ(run_b.exit_status, 0) << run_b.output;
    Check(sequence, class_id);
  }
}

// Two plug-in processes in process-id namespaces of their own (two
// sandboxes, two containers) have the same process id: their objects' ids
// must still differ, or the second's lines cancel the first's.
TEST_F(SharedPageScriptTest, TwoProcessesOfOneProcessIdKeepBothStrokes) {
  std::vector<std::string> own_pids = {"unshare", "--pid", "--fork"};
  if (geteuid() != 0)
    own_pids.insert(own_pids.begin() + 1, {"--user", "--map-root-user"});
  // Started together, in the same second (a few tries: one may straddle
  // a second), so the ids' time part is equal too.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string class_id =
        "n" + std::to_string(getpid()) + "_" + std::to_string(attempt);
    ScriptRun runs[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      fs::create_directories(home_ / std::to_string(i));
      threads[i] = std::thread([&, i] {
        json steps = Board(class_id);
        Append(steps, StepsOf({'A', i + 1}));
        steps.push_back({{"cmd", "destroy"}});
        runs[i] = board_testing::RunBoardScript(
            steps, home_, LORVAN_BOARD_PLUGIN, LORVAN_PEPPER_HOST, own_pids,
            home_ / std::to_string(i) / "script.json");
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    for (const ScriptRun& run : runs)
      ASSERT_EQ(run.exit_status, 0) << run.output;
    Check({"", {}, {1, 2}, {}}, class_id);
  }
}

}  // namespace
