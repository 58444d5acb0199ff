#include "ppapi-board/sync/data_push.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "name_pipe/testing/pipe_test_env.h"
#include "ppapi-board/record/tool_path_examples.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/sync/testing/fake_sync_board.h"
#include "ppapi-board/sync/testing/sync_test_env.h"

namespace {

using name_pipe_testing::PeerProcess;
using nlohmann::json;

// The snapshot's removal of the page, early in its text (the client prints
// the first part of a long one).
constexpr char kRemovePage[] = R"("Action":"Remove","Path":".room.paint.7.2")";

class TestDataPush : public DataPush {};

class DataPushTest : public SyncTest {
 protected:
  DataPushTest() {
    page_->Write({kExamples[0]});
    manager_->AddDocContent(7, 3, "u");
    push_ = std::make_unique<TestDataPush>();
    push_->SetBoard(&board_);
  }
  ~DataPushTest() override { push_.reset(); }

  void SetOpen(FakeSyncBoard& board, bool open) {
    FakeSyncBoard::Values values = board.Get();
    values.open = open;
    board.Set(values);
  }
  // The name of the n-th announcement.
  std::string Name(size_t n) {
    std::vector<json> messages = board_.messages();
    if (messages.size() <= n)
      return "";
    EXPECT_EQ(messages[n]["funcName"], "dataChannelPipeName");
    return messages[n]["params"]["name"].get<std::string>();
  }
  bool SocketExists(const std::string& name) {
    return std::filesystem::exists(GetPipeNameFromServerName(name));
  }
  // Connects `client` to `name` and logs it in; the server has heard it.
  void Login(PeerProcess* client, const std::string& name) {
    ASSERT_TRUE(name_pipe_testing::StartDataClient(client, name));
    TakeLog();
    ASSERT_TRUE(client->Send("login"));
    ASSERT_TRUE(WaitForLogMessage("OnDataLogin"));
  }
  // Passes until the snapshot task is posted, runs it as the main thread
  // would, and the pass that sends.
  void SendSnapshot(FakeSyncBoard& board) {
    push_->RunPass();
    ASSERT_EQ(board.posted_snapshots(), 1u);
    push_->RunPass();  // still waiting: nothing goes out, nothing is reposted
    ASSERT_EQ(board.posted_snapshots(), 1u);
    ASSERT_EQ(board.RunSnapshots(manager_, page_), 1);
    push_->RunPass();
  }
  // The text of the client's next message.
  std::string NextText(PeerProcess* client) {
    std::string line;
    if (!client->WaitFor("contents", &line))
      return "(none)";
    size_t text = line.find(' ', line.find(' ', 9) + 1);
    return line.substr(text + 1);
  }

  std::unique_ptr<TestDataPush> push_;
};

TEST_F(DataPushTest, AfterLoginTheBacklogThenTheSnapshotThenEachChange) {
  // The data channel off: no server, no name.
  SetOpen(board_, false);
  push_->RunPass();
  EXPECT_TRUE(board_.messages().empty());
  SetOpen(board_, true);
  push_->RunPass();
  push_->RunPass();
  ASSERT_EQ(board_.messages().size(), 1u);
  EXPECT_EQ(
      board_.messages()[0],
      json::parse(R"({"funcName":"dataChannelPipeName","params":{"name":")" +
                  Name(0) + R"("}})"));
  EXPECT_TRUE(SocketExists(Name(0)));

  // Connected without login: nothing, while changes queue up.
  PeerProcess client;
  ASSERT_TRUE(name_pipe_testing::StartDataClient(&client, Name(0)));
  push_->RunPass();
  push_->RunPass();
  EXPECT_EQ(board_.posted_snapshots(), 0u);
  ASSERT_TRUE(client.Send("login"));
  ASSERT_TRUE(WaitForLogMessage("OnDataLogin"));
  SendSnapshot(board_);

  std::string line;
  std::vector<std::string> before;
  ASSERT_TRUE(client.WaitFor("contents", &line, &before));
  for (const std::string& earlier : before)
    EXPECT_EQ(earlier.rfind("sent", 0), 0u) << earlier;
  // One message: the document queued before the login, then the snapshot.
  // The client prints the first part of a long text: the same steps on a
  // fresh manager give the whole.
  DataToolManager::Destroy(manager_);
  manager_ = DataToolManager::Instance();
  manager_->SetWbInstance(&board_);
  manager_->AddDocContent(7, 3, "u");
  DataToolManager::IdMap ids;
  manager_->ResetAllContents(ids, page_);
  std::string want = manager_->GetDataJson();
  size_t at = 0;
  for (const char* record :
       {R"("Path":".room.paint.7",)", R"("Path":".room.paint.7",)",
        R"("Action":"Remove","Path":".room.paint.7.2",)",
        R"("Path":".room.paint.7.2",)", R"("Path":"AddKeyFrame")",
        R"("Path":".room.paint.7.2.property_)"}) {
    at = want.find(record, at);
    ASSERT_NE(at, std::string::npos) << record << " in " << want;
    ++at;
  }
  std::string head = "contents " + std::to_string(12 + want.size()) + " " +
                     std::to_string(want.size()) + " ";
  ASSERT_EQ(line.substr(0, head.size()), head);
  EXPECT_EQ(line.substr(head.size()),
            want.substr(0, line.size() - head.size()));
  // Then one message for each pass with something in it.
  manager_->AddKeyFrame();
  push_->RunPass();
  push_->RunPass();
  manager_->AddKeyFrame();
  push_->RunPass();
  EXPECT_EQ(NextText(&client), R"([{"Path":"AddKeyFrame","SyncId":0}])");
  EXPECT_EQ(NextText(&client), R"([{"Path":"AddKeyFrame","SyncId":0}])");
  EXPECT_EQ(board_.messages().size(), 1u);
}

TEST_F(DataPushTest, LogoutResetAndLateErrorsRenewTheServerUnderANewName) {
  struct Case {
    const char* how;
  } cases[] = {{"logout"}, {"reset"}, {"close"}};
  size_t names = 0;
  push_->RunPass();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::string old_name = Name(names);
    PeerProcess client;
    Login(&client, old_name);
    SendSnapshot(board_);
    ASSERT_NE(NextText(&client), "(none)");
    if (std::string(c.how) == "reset") {
      push_->Reset();
    } else {
      TakeLog();
      ASSERT_TRUE(client.Send(c.how));
      ASSERT_TRUE(WaitForLogMessage("OnDataError"));
    }
    push_->RunPass();
    ++names;
    ASSERT_EQ(board_.messages().size(), names + 1);
    EXPECT_NE(Name(names), old_name);
    EXPECT_FALSE(SocketExists(old_name));
    EXPECT_TRUE(SocketExists(Name(names)));
    if (std::string(c.how) != "close") {
      EXPECT_TRUE(client.WaitFor("eof"));
    }
  }
  // A fresh snapshot after the next login.
  PeerProcess client;
  Login(&client, Name(names));
  SendSnapshot(board_);
  EXPECT_NE(NextText(&client).find(kRemovePage), std::string::npos);
}

TEST_F(DataPushTest, AnErrorBeforeLoginKeepsTheServerAndItsName) {
  push_->RunPass();
  std::string name = Name(0);
  {
    PeerProcess client;
    ASSERT_TRUE(name_pipe_testing::StartDataClient(&client, name));
    ASSERT_TRUE(client.Send("close"));
    ASSERT_TRUE(WaitForLogMessage("OnDataError"));
  }
  push_->RunPass();
  EXPECT_EQ(board_.messages().size(), 1u);
  PeerProcess next;
  Login(&next, name);
  SendSnapshot(board_);
  EXPECT_NE(NextText(&next), "(none)");
}

TEST_F(DataPushTest, ASnapshotDroppedWithItsBoardIsPostedToTheNext) {
  push_->RunPass();
  PeerProcess client;
  Login(&client, Name(0));
  push_->RunPass();
  ASSERT_EQ(board_.posted_snapshots(), 1u);
  // The board goes before its main thread ran the task.
  push_->EmptyBoard(&board_);
  EXPECT_EQ(board_.RunSnapshots(manager_, std::shared_ptr<FakeSyncPage>()), 1);
  FakeSyncBoard next;
  manager_->SetWbInstance(&next);
  push_->SetBoard(&next);
  SendSnapshot(next);
  EXPECT_NE(NextText(&client).find(kRemovePage), std::string::npos);
}

TEST_F(DataPushTest, AServerThatCannotBeMadeIsTriedAgainEachPass) {
  SetPipeFolderForTesting(folder_ + "/missing");
  TakeLog();
  push_->RunPass();
  push_->RunPass();
  std::string log = TakeLog();
  EXPECT_TRUE(HasLogLine(log, "RenewChannel", "Init audio channel failed"))
      << log;
  EXPECT_TRUE(board_.messages().empty());
  SetPipeFolderForTesting(folder_);
  push_->RunPass();
  ASSERT_EQ(board_.messages().size(), 1u);
  EXPECT_TRUE(
      HasLogMessage(TakeLog(), "_dataChannel pipe server name:" + Name(0)));
}

TEST_F(DataPushTest, StopCaptureEndsTheThreadAndItsServer) {
  push_->StartCapture();
  ASSERT_TRUE(
      board_.WaitUntil([](FakeSyncBoard& b) { return !b.messages_.empty(); }));
  push_->StopCapture();
  EXPECT_FALSE(SocketExists(Name(0)));
  std::string log = TakeLog();
  EXPECT_TRUE(HasLogLine(log, "StopCapture", "exit")) << log;
  EXPECT_TRUE(HasLogLine(log, "operator()", "exit")) << log;
}

}  // namespace
