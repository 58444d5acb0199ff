#include "name_pipe/data_server_channel.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "name_pipe/testing/pipe_test_env.h"

namespace {

using name_pipe_testing::CallbackLog;
using name_pipe_testing::PeerProcess;
using name_pipe_testing::PipeTest;
using name_pipe_testing::StartDataClient;

const char kLogin[] = "0100000008000000";
const char kLogout[] = "0200000008000000";

class DataServerChannelTest : public PipeTest {
 protected:
  std::unique_ptr<Data_ServerChannel> NewServer(CallbackLog* log) {
    auto server = std::make_unique<Data_ServerChannel>(
        CallbackLog::Login, CallbackLog::Logout, CallbackLog::Error, log);
    if (!server->InitPipeChannel())
      return nullptr;
    return server;
  }

  // The fixture's server, and a client peer logged in to it.
  bool LogIn(PeerProcess* peer) {
    if (!server_ && !(server_ = NewServer(&log_)))
      return false;
    std::vector<std::string> events = log_.events();
    size_t logins = std::count(events.begin(), events.end(), "login");
    return StartDataClient(peer, server_->ServerName()) &&
           peer->Send("login") && log_.WaitFor("login", logins + 1);
  }

  CallbackLog log_;
  std::unique_ptr<Data_ServerChannel> server_;
};

TEST_F(DataServerChannelTest, TextIsOneMessageWithItsLength) {
  PeerProcess peer;
  ASSERT_TRUE(LogIn(&peer));
  server_->SendDataToolContents(2, "hi");
  std::string line;
  ASSERT_TRUE(peer.WaitFor("contents ", &line));
  EXPECT_EQ(line, "contents 14 2 hi");
}

TEST_F(DataServerChannelTest, ClientMessages) {
  const std::string kUnknown12 = "070000000c00000001020304";
  const struct {
    const char* what;
    std::vector<std::string> commands;
    const char* wait_for;
    size_t count;
    std::vector<std::string> events;
  } kCases[] = {
      {"two logins in one write",
       {std::string("raw ") + kLogin + kLogin},
       "login",
       2,
       {"login", "login"}},
      {"login and logout in one write",
       {std::string("raw ") + kLogin + kLogout},
       "error",
       1,
       {"login", "logout", "error"}},
      {"login in two parts",
       {"raw 010000000800", "raw 0000"},
       "login",
       1,
       {"login"}},
      {"unknown type skipped",
       {"raw " + kUnknown12 + kLogin},
       "login",
       1,
       {"login"}},
      {"login of length 0", {"msg 1 0 0"}, "error", 1, {"login", "error"}},
      {"login of length 5", {"msg 1 5 0"}, "error", 1, {"login", "error"}},
      {"login longer than the buffer",
       {"msg 1 2147483648 0"},
       "error",
       1,
       {"error"}},
      {"unknown of length 3", {"msg 7 3 0"}, "error", 1, {"error"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CallbackLog log;
    auto server = NewServer(&log);
    ASSERT_NE(server, nullptr);
    PeerProcess peer;
    ASSERT_TRUE(StartDataClient(&peer, server->ServerName()));
    for (const std::string& command : c.commands) {
      // Nothing is acted on before the last part is there.
      EXPECT_TRUE(log.events().empty());
      peer.Send(command);
      ASSERT_TRUE(peer.WaitFor("sent"));
    }
    ASSERT_TRUE(log.WaitFor(c.wait_for, c.count));
    server.reset();
    EXPECT_EQ(log.events(), c.events);
  }
}

// However a client goes before it logs in, the server keeps listening under
// its name and serves the next one.
TEST_F(DataServerChannelTest, ClientLeavingBeforeLoginLeavesTheNameUsable) {
  const struct {
    const char* what;
    const char* command;
  } kCases[] = {
      {"end of stream", "close"},
      {"garbage", "raw 474554202f204854"},  // "GET / HT"
      {"unknown of length 3", "msg 7 3 0"},
      {"login longer than the buffer", "msg 1 2147483648 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CallbackLog log;
    auto server = NewServer(&log);
    ASSERT_NE(server, nullptr);
    const std::string socket = GetPipeNameFromServerName(server->ServerName());
    {
      PeerProcess early;
      ASSERT_TRUE(StartDataClient(&early, server->ServerName()));
      early.Send(c.command);
      ASSERT_TRUE(log.WaitFor("error"));
    }
    EXPECT_TRUE(std::filesystem::exists(socket));
    PeerProcess peer;
    ASSERT_TRUE(StartDataClient(&peer, server->ServerName()));
    peer.Send("login");
    ASSERT_TRUE(log.WaitFor("login"));
    server->SendDataToolContents(2, "ok");
    EXPECT_TRUE(peer.WaitFor("contents 14 2 ok"));
    server.reset();
    EXPECT_EQ(log.events(), (std::vector<std::string>{"error", "login"}));
  }
}

TEST_F(DataServerChannelTest, FurtherConnectionIsClosedWhileTheFirstWorks) {
  PeerProcess first;
  ASSERT_TRUE(LogIn(&first));
  PeerProcess second;
  ASSERT_TRUE(StartDataClient(&second, server_->ServerName()));
  EXPECT_TRUE(second.WaitFor("eof"));

  server_->SendDataToolContents(5, "still");
  EXPECT_TRUE(first.WaitFor("contents 17 5 still"));
  first.Send("logout");
  ASSERT_TRUE(log_.WaitFor("error"));
  server_.reset();
  EXPECT_EQ(log_.events(),
            (std::vector<std::string>{"login", "logout", "error"}));
}

TEST_F(DataServerChannelTest, PausedClientEndsTheConnectionOncePastTheCap) {
  PeerProcess peer;
  ASSERT_TRUE(LogIn(&peer));
  peer.Send("pause");
  ASSERT_TRUE(peer.WaitFor("paused"));

  // 100 MiB of texts against a 64 MiB bound.
  std::string text(1 << 20, 'j');
  for (int i = 0; i < 100; ++i) {
    server_->SendDataToolContents(text.size(), text.data());
    EXPECT_LE(server_->channel()->GetWriteCounts().unsent_bytes,
              Data_ServerChannel::kMaxUnsentBytes);
  }
  ASSERT_TRUE(log_.WaitFor("error"));
  server_.reset();
  EXPECT_EQ(log_.events(), (std::vector<std::string>{"login", "error"}));
  // Reported by the loop thread, not inside the sender's Write.
  EXPECT_NE(log_.threads().back(), std::this_thread::get_id());
}

}  // namespace
