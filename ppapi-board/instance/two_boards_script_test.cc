// Two boards in one plug-in process showing the same page (the class room
// and a second window share one process): both boards' strokes must reach
// the page's journal and come back in a later session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
// The journal path read in the test ends in "1-0", this docId and page.
const json kPage = {{"docId", 1}, {"page", 0}};
// The first stroke runs from x 100 to 250 at y 100 with width 6, so its ink lies well within these
// bounds. The second stroke, at y 250, stays out of them, which lets each area vouch for one
// stroke alone.
const SkIRect kFirstArea = SkIRect::MakeLTRB(90, 90, 260, 110);
const SkIRect kSecondArea = SkIRect::MakeLTRB(90, 240, 260, 260);

// Steps addressed to one instance (numbered from 1 in creation order).
json To(int instance, json steps) {
  // The steps came in by value, so the caller's array keeps its own addressing.
  for (json& step : steps)
    step["instance"] = instance;
  return steps;
}

json Board(const std::string& class_id) {
  // The view step has to follow initInstance: a view change that arrives before the board has its
  // declared size is dropped. The view is as wide as the declared width, which keeps the scale at
  // 1 and lets input through.
  return json::array(
      {{{"cmd", "create"}, {"attrs", json::array()}},
       Message("initInstance", InitParams(kWidth, kHeight, class_id, "7")),
       {{"cmd", "view"}, {"rect", {0, 0, kWidth, kHeight}}, {"scale", 1}},
       Message("newPage", kPage)});
}

json Stroke(int y) {
  // The colour -65536 is 0xFFFF0000 as a signed 32-bit number, opaque red.
  json steps =
      json::array({Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
  AddStroke(steps, 100, 250, y);
  return steps;
}

void Append(json& steps, const json& more) {
  for (const json& step : more)
    steps.push_back(step);
}

class TwoBoardsScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
  }
  ScriptRun Run(const json& steps) {
    ScriptRun run = board_testing::RunBoardScript(
        steps, home_, LORVAN_BOARD_PLUGIN, LORVAN_PEPPER_HOST);
    // These are EXPECTs because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return run;
  }

  lorvan::TempDir temp_{"two_boards"};
  fs::path home_;
};

TEST_F(TwoBoardsScriptTest, BothBoardsStrokesComeBackInALaterSession) {
  struct Row {
    int pause_ms;
    // The second board is made after the first one's stroke (it must show
    // that stroke), else both are made before either draws.
    bool second_made_later;
  };
  const Row rows[] = {{0, false}, {500, false}, {1500, false}, {0, true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.pause_ms << " ms, made later "
                                    << row.second_made_later);
    // All rows share one home directory, so the row number keeps an earlier row's strokes out of
    // this row's journal.
    const std::string class_id =
        "two" + std::to_string(getpid()) + "_" + std::to_string(n++);
    json steps = To(1, Board(class_id));
    if (!row.second_made_later)
      Append(steps, Board(class_id));
    Append(steps, To(1, Stroke(100)));
    if (row.second_made_later)
      Append(steps, Board(class_id));
    steps.push_back({{"cmd", "pause"}, {"ms", row.pause_ms}});
    Append(steps, To(2, Stroke(250)));
    // The second board is addressed here, and it drew only at y 250 itself, so marks in the first
    // area must have come from the other board.
    if (row.second_made_later) {
      json shot = json::array();
      AddSnapshot(shot, 1, 0);
      Append(steps, To(2, shot));
    }
    steps.push_back({{"cmd", "destroy"}, {"instance", 2}});
    steps.push_back({{"cmd", "destroy"}, {"instance", 1}});
    ScriptRun both = Run(steps);
    if (row.second_made_later) {
      ASSERT_EQ(both.Snapshots().size(), 1u) << both.output;
      EXPECT_GT(Marked(both.Snapshots()[0], kFirstArea), 100)
          << "the second board shows the first one's stroke";
    }

    // This run draws nothing. Whatever it shows must have been stored by the run before, under the
    // same home and class id.
    json later = Board(class_id);
    AddSnapshot(later, 1, 0);
    ScriptRun run = Run(later);
    const fs::path journal = home_ / "vrnd" / "wbfile" / class_id / "1-0";
    ASSERT_EQ(run.Snapshots().size(), 1u) << run.output;
    EXPECT_GT(Marked(run.Snapshots()[0], kFirstArea), 100)
        << ReadFileText(journal);
    EXPECT_GT(Marked(run.Snapshots()[0], kSecondArea), 100)
        << ReadFileText(journal);
  }
}

}  // namespace
