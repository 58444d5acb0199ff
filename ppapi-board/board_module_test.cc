/*
 * Runs the whole board module inside the test process, from load through an instance's life to
 * unload. A shared SyncCallLog records the calls made to the pushers and the tool manager, and the
 * module's own log supplies the rest. Each phase is compared with an exact list, so both the calls
 * and their order are fixed.
 */
#include "ppapi-board/board_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using Calls = std::vector<std::string>;

TEST(BoardModuleTest, StartUpInstanceAndTeardownInOrder) {
  auto calls = std::make_shared<SyncCallLog>();
  BoardHarness board(BoardHarness::Options{calls});
  ASSERT_TRUE(board.loaded()) << board.load_error();
  EXPECT_EQ(calls->calls(),
            (Calls{"BmpPush::StartCapture", "DataPush::StartCapture"}));
  std::string log = board.TakeLog();
  const char* start[] = {"TouchBoard::Lock();", "TouchBoard::Instance();",
                         "TouchBoard::StartMonitorUgeeThread();",
                         "TouchBoard::Unlock();",
                         "TouchBoard::new WBModule();"};
  // Each search begins at the previous match, so the lines must come in this order, though other
  // lines may lie between them.
  size_t at = 0;
  for (const char* line : start) {
    std::string wanted = "|CreateModule|" + std::string(line) + "\n";
    size_t found = log.find(wanted, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }

  PP_Instance id = board.Create();
  // Dropping the calls made so far leaves only those of initInstance to compare.
  calls->Clear();
  board.Command(id, "initInstance",
                {{"xPos", 0},
                 {"yPos", 0},
                 {"width", 100},
                 {"height", 80},
                 {"classId", "class"},
                 {"userId", "u1"},
                 {"clientName", "web"}});
  EXPECT_EQ(
      calls->calls(),
      (Calls{"DataToolManager::SetClassId(class)", "BmpPush::GetCursorImage(0)",
             "BmpPush::GetCursorImage(1)", "BmpPush::GetCursorImage(2)",
             "BmpPush::GetCursorImage(5)", "BmpPush::UpdateUserId(u1)"}));

  // The instance a "lockPushTab" chose is forgotten when it goes.
  board.OnMain(id, [](WBInstanceTestPeer& p) {
    // This pointer is static and outlives the instance, so it would dangle if Destroy did not
    // reset it.
    WBInstance::_lockPushInstance = p.board();
  });
  calls->Clear();
  board.Destroy(id);
  EXPECT_EQ(calls->calls(),
            (Calls{"BmpPush::EmptyInstance", "DataPush::EmptyInstance",
                   "DataToolManager::EmptyInstance"}));
  EXPECT_EQ(WBInstance::_lockPushInstance.load(), nullptr);
  EXPECT_TRUE(HasLogLine(board.TakeLog(), "~WBInstance", std::to_string(id)));

  calls->Clear();
  board.Unload();
  EXPECT_EQ(calls->calls(), (Calls{"BmpPush::Destroy", "DataPush::Destroy",
                                   "DataToolManager::Destroy"}));
  EXPECT_FALSE(FileLogger::Instance()->core().IsOpen());
}

TEST(BoardModuleTest, ALaterModuleInTheSameProcessStartsAfresh) {
  // The second round finds the process-wide objects as the first left them, ended and with the log
  // closed, and must still load and log.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Declared inside the loop, so the first board is destroyed before the second is made.
    BoardHarness board;
    ASSERT_TRUE(board.loaded()) << board.load_error();
    PP_Instance id = board.Create();
    board.Send(id, {{"funcName", "clear"}});
    EXPECT_TRUE(HasLogLine(board.TakeLog(), "Clear", std::to_string(id)));
  }
}

}  // namespace
