// Peers of another user are refused on both pipes. Needs root to start a
// peer as nobody: skipped without it, failed under CI, which runs as root.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/ci.h"
#include "name_pipe/data_server_channel.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "name_pipe/testing/pipe_test_env.h"
#include "name_pipe/wb_client_channel.h"

namespace {

using name_pipe_testing::CallbackLog;
using name_pipe_testing::PeerProcess;
using name_pipe_testing::PipeTest;
using name_pipe_testing::StartDataClient;
using name_pipe_testing::StartFrameServer;

const std::vector<std::string> kAsNobody = {"--uid", "65534"};

class PeerCheckTest : public PipeTest {
 protected:
  void SetUp() override {
    LORVAN_REQUIRE_OR_SKIP(geteuid() == 0,
                           "starting a peer as another user needs root");
    PipeTest::SetUp();
    // Nobody may reach (and for the frame peer, bind in) the folder.
    ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  }
};

TEST_F(PeerCheckTest, DataServerSendsAForeignClientAwayUnheard) {
  CallbackLog log;
  Data_ServerChannel server(CallbackLog::Login, CallbackLog::Logout,
                            CallbackLog::Error, &log);
  ASSERT_TRUE(server.InitPipeChannel());
  std::string path = GetPipeNameFromServerName(server.ServerName());
  {
    // The socket's mode keeps other users out...
    PeerProcess foreign;
    ASSERT_TRUE(foreign.Start(
        {name_pipe_testing::BoardDataClientProgram(), path, "--uid", "65534"}));
    EXPECT_TRUE(foreign.WaitFor("connect failed"));
  }
  {
    // ...and with the mode opened, the credential check does.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    PeerProcess foreign;
    ASSERT_TRUE(StartDataClient(&foreign, server.ServerName(), kAsNobody));
    foreign.Send("login");
    EXPECT_TRUE(foreign.WaitFor("eof"));
  }
  PeerProcess own;
  ASSERT_TRUE(StartDataClient(&own, server.ServerName()));
  own.Send("login");
  ASSERT_TRUE(log.WaitFor("login"));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"login"}));
}

TEST_F(PeerCheckTest, FrameClientRefusesAForeignServer) {
  PeerProcess foreign;
  ASSERT_TRUE(StartFrameServer(&foreign, "foreign", kAsNobody));
  CallbackLog log;
  WB_ClientChannel client("foreign", CallbackLog::Exit, CallbackLog::Error,
                          &log);
  EXPECT_FALSE(client.InitPipeChannel());
  EXPECT_TRUE(foreign.WaitFor("eof"));
}

}  // namespace
