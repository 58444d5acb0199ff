// How much memory a large board holds, and that one too large for the
// memory at hand fails as a board or a page, not as a process: the bundle's
// plug-in in its own pepper_host process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/testing/temp_dir.h"
#include "ppapi-board/testing/script_run.h"

namespace {

namespace fs = std::filesystem;
using board_testing::AddStroke;
using board_testing::InitParams;
using board_testing::Message;
using board_testing::ScriptRun;
using nlohmann::json;

class BoardMemoryScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
    user_id_ = "mem" + std::to_string(getpid());
  }
  void TearDown() override {
    // The frame files of the user id.
    fs::remove("/tmp/" + user_id_ + "Mp");
    fs::remove("/tmp/" + user_id_ + "Mx");
  }
  // A board of width x height with a blank page and one stroke on it,
  // then a snapshot or the stroke's frame.
  json Steps(int width, int height, bool snapshot) {
    json steps = json::array(
        {{{"cmd", "create"}, {"attrs", json::array()}},
         Message("initInstance", InitParams(width, height, "m", user_id_)),
         {{"cmd", "view"}, {"rect", {0, 0, width, height}}, {"scale", 1}},
         Message("newPage", {{"docId", 1}, {"page", 0}}),
         Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
    AddStroke(steps, 100, 250, 100);
    if (snapshot)
      board_testing::AddSnapshot(steps, 1, 0);
    else
      steps.push_back({{"cmd", "waitFrame"}});
    steps.push_back({{"cmd", "destroy"}});
    return steps;
  }
  ScriptRun Run(const json& steps) {
    return board_testing::RunBoardScript(steps, home_, LORVAN_BOARD_PLUGIN,
                                         LORVAN_PEPPER_HOST);
  }

  lorvan::TempDir temp_{"board_memory"};
  fs::path home_;
  std::string user_id_;
};

TEST_F(BoardMemoryScriptTest, APageOf4096SquaredAndAStrokeHoldAFewCopies) {
  ScriptRun run = Run(Steps(4096, 4096, false));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  ASSERT_FALSE(run.HasMessage("pptPageLoadFailed"));
  // One page bitmap is 64 MiB.
  EXPECT_LT(run.peak_kb, 600 * 1024) << "peak resident KiB";
}

TEST_F(BoardMemoryScriptTest, ABoardTooLargeIsRefusedNotAborted) {
  ScriptRun run = Run(Steps(16384, 16384, true));
  EXPECT_EQ(run.exit_status, 0) << run.output;
  for (const SkBitmap& page : run.Snapshots())
    EXPECT_LT(page.width(), 16384) << "a page of the refused size";
  const std::string log = board_testing::ReadBoardLogs(home_);
  EXPECT_NE(log.find("width:16384 height:16384 at devicePixelRatio:1.00 out "
                     "of range"),
            std::string::npos)
      << log;
}

TEST_F(BoardMemoryScriptTest, AllocationsThatFailFailThePageNotTheProcess) {
  // 8192 x 8192 is accepted, but a page and its flush image (256 MiB each)
  // do not fit in this address space.
  json steps = json::array(
      {{{"cmd", "create"}, {"attrs", json::array()}},
       Message("initInstance", InitParams(8192, 8192, "m", user_id_)),
       {{"cmd", "view"}, {"rect", {0, 0, 8192, 8192}}, {"scale", 1}},
       Message("newPage", {{"docId", 1}, {"page", 0}}),
       {{"cmd", "waitFor"},
        {"key", "funcName"},
        {"value", "pptPageLoadFailed"}},
       Message("chooseBrush", {{"color", -65536}, {"width", 6}})});
  AddStroke(steps, 100, 250, 100);
  steps.push_back({{"cmd", "destroy"}});
  ScriptRun run = board_testing::RunBoardScript(
      steps, home_, LORVAN_BOARD_PLUGIN, LORVAN_PEPPER_HOST,
      {"prlimit", "--as=700000000"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(run.HasMessage("pptPageLoadFailed")) << run.output;
}

}  // namespace
