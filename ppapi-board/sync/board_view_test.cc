// The board as the real sync manager sees it: WBInstance's settings and
// accessors, and the manager forgetting a board that goes away.
#include <gtest/gtest.h>

#include "name_pipe/pipe_names.h"
#include "ppapi-board/sync/data_push.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

using nlohmann::json;

// Builds the parameters of an "initInstance" command. The tests vary just the data channel switch
// and its factor; the other settings stay fixed, so a difference between two boards can come from
// nothing else.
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
    // The manager now serves a board whose data channel is off, so the key frame must be refused
    // when it is added, not held back for later.
    manager->SetWbInstance(p.board());
    manager->AddKeyFrame();
  });
  EXPECT_EQ(manager->GetDataJson(), "");

  board.OnMain(open, [&](WBInstanceTestPeer& p) {
    manager->SetWbInstance(p.board());
    manager->AddKeyFrame();
  });
  // This read also drains the queue, which the last check below relies on: a record left here
  // would make its empty answer fail.
  EXPECT_EQ(manager->GetDataJson(), R"([{"Path":"AddKeyFrame","SyncId":0}])");

  // EmptyInstance forgets the board and its push lock.
  board.OnMain(closed, [&](WBInstanceTestPeer& p) {
    // The manager is serving the `open` board at this point, so the push lock has to go even when
    // the board being forgotten is not the one served.
    WBInstance::_lockPushInstance = p.board();
    manager->EmptyInstance(p.board());
    EXPECT_EQ(WBInstance::_lockPushInstance.load(), nullptr);
  });
  board.Destroy(open);
  // Runs through the `closed` board because `open` is gone. With the served board destroyed, the
  // manager must have none left and drop the key frame.
  board.OnMain(closed, [&](WBInstanceTestPeer&) { manager->AddKeyFrame(); });
  EXPECT_EQ(manager->GetDataJson(), "");
}

TEST(BoardViewTest, ThePushersReachTheBoardFromTheirThreads) {
  BoardHarness board;
  ASSERT_TRUE(board.loaded()) << board.load_error();
  PP_Instance id = board.Create();
  board.Command(id, "initInstance", Init(true, 1));
  // Declared outside the lambda because the posted task sets it after that lambda has returned.
  std::atomic<bool> queued{false};
  board.OnMain(id, [&](WBInstanceTestPeer& p) {
    // No page on show: no frame, sync id 0.
    SkBitmap bitmap;
    std::vector<char> buffer;
    bool a = false, b = false;
    EXPECT_FALSE(p.board()->GetBitMap(bitmap, buffer, a, b, true));
    EXPECT_EQ(p.board()->GetPageSyncId(true), 0);
    p.board()->PostSendAllDocPageInfo([&] { queued = true; });
    EXPECT_FALSE(queued.load());  // posted, not run in place
    // The module's data pusher serves this board.
    DataPush::Instance()->SetWbInstance(p.board());
  });
  // Its thread announces the pipe through the page messaging.
  lorvan::ppapi::PostedMessage message;
  ASSERT_TRUE(board.host().WaitForMessage(
      [](const lorvan::ppapi::PostedMessage& m) {
        // The empty default lets a message without a "funcName" be passed over while the wait goes
        // on.
        return m.data.value("funcName", "") == "dataChannelPipeName";
      },
      std::chrono::seconds(30), &message));
  std::string name = message.data["params"]["name"];
  EXPECT_EQ(message.instance, id);
  EXPECT_TRUE(IsConnectableServerName(name)) << name;
  // A second visit to the main thread, by which time the task posted in the first one must have
  // run.
  board.OnMain(id, [&](WBInstanceTestPeer&) { EXPECT_TRUE(queued.load()); });
  board.Destroy(id);
}

}  // namespace
