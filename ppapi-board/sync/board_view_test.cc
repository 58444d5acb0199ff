// The board as the real sync manager sees it: WBInstance's settings and
// accessors, and the manager forgetting a board that goes away.
#include <gtest/gtest.h>

#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

using nlohmann::json;

json Init(bool open, int factor) {
  return {{"xPos", 0},
          {"yPos", 0},
          {"width", 800},
          {"height", 600},
          {"classId", "c1"},
          {"userId", "7"},
          {"clientName", "web"},
          {"devicePixelRatio", 1.0},
          {"openDataChannel", open},
          {"clipFitDoc", false},
          {"dataChannelFactor", factor}};
}

TEST(BoardViewTest, BoardSettingsReachTheManagerUntilTheBoardGoes) {
  BoardHarness board;
  ASSERT_TRUE(board.loaded()) << board.load_error();
  DataToolManager* manager = DataToolManager::Instance();
  PP_Instance closed = board.Create();
  PP_Instance open = board.Create();
  board.Command(closed, "initInstance", Init(false, 3));
  board.Command(open, "initInstance", Init(true, 1));

  board.OnMain(closed, [&](WBInstanceTestPeer& p) {
    SyncBoard* view = p.board();
    EXPECT_FALSE(view->DataChannelOpen());
    EXPECT_EQ(view->DataChannelFactor(), 3);
    EXPECT_EQ(view->ScaleFactor(), 1.0f);
    EXPECT_EQ(view->CursorPoint().fX, 0);
    EXPECT_EQ(view->CurrentToolType(), 0);
    EXPECT_EQ(view->GetCurPageCanvasSize(), SkISize::Make(-1, -1));
    manager->SetWbInstance(p.board());
    manager->AddKeyFrame();
  });
  EXPECT_EQ(manager->GetDataJson(), "");

  board.OnMain(open, [&](WBInstanceTestPeer& p) {
    manager->SetWbInstance(p.board());
    manager->AddKeyFrame();
  });
  EXPECT_EQ(manager->GetDataJson(), R"([{"Path":"AddKeyFrame","SyncId":0}])");

  // EmptyInstance forgets the board and its push lock.
  board.OnMain(closed, [&](WBInstanceTestPeer& p) {
    WBInstance::_lockPushInstance = p.board();
    manager->EmptyInstance(p.board());
    EXPECT_EQ(WBInstance::_lockPushInstance.load(), nullptr);
  });
  board.Destroy(open);
  board.OnMain(closed, [&](WBInstanceTestPeer&) { manager->AddKeyFrame(); });
  EXPECT_EQ(manager->GetDataJson(), "");
}

}  // namespace
