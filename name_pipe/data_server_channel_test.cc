#include "name_pipe/data_server_channel.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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

// A plain connection to the socket at `path`, as any process may make.
int socket_fd_connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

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

// A further connection is heard while the first is served; one that never
// logs in goes once the login wait is over, the first served all along.
TEST_F(DataServerChannelTest, FurtherConnectionThatNeverLogsInGoes) {
  PeerProcess first;
  ASSERT_TRUE(LogIn(&first));
  PeerProcess second;
  ASSERT_TRUE(StartDataClient(&second, server_->ServerName()));
  server_->SendDataToolContents(5, "still");
  EXPECT_TRUE(first.WaitFor("contents 17 5 still"));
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

// A logged-in client that stops (suspended, its connection open) shuts
// nobody out: the latest login wins, and each new client is served.
TEST_F(DataServerChannelTest, TheLatestLoginWinsOverAStoppedClient) {
  PeerProcess stopped;
  ASSERT_TRUE(LogIn(&stopped));
  ASSERT_GT(stopped.pid(), 0);
  ASSERT_EQ(kill(stopped.pid(), SIGSTOP), 0);
  std::vector<std::unique_ptr<PeerProcess>> served;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    served.push_back(std::make_unique<PeerProcess>());
    PeerProcess& next = *served.back();
    ASSERT_TRUE(LogIn(&next));
    server_->SendDataToolContents(4, "next");
    EXPECT_TRUE(next.WaitFor("contents 16 4 next"));
    // The one it replaced is let go.
    if (i > 0) {
      EXPECT_TRUE(served[i - 1]->WaitFor("eof"));
    }
  }
  kill(stopped.pid(), SIGCONT);
  EXPECT_TRUE(stopped.WaitFor("eof"));
  // The old client's end is no error of the one served now.
  const std::vector<std::string> events = log_.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "error"), 0);
}

// A peer connecting over and over (and saying nothing) never keeps a client
// that logs in a while after connecting from being served.
TEST_F(DataServerChannelTest, AConnectionFloodNeverKeepsALoginOut) {
  const struct {
    int flood_ms;
    int login_after_ms;
  } kCases[] = {{5, 20}, {5, 1000}, {100, 300}, {500, 1000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.flood_ms << " " << c.login_after_ms);
    CallbackLog log;
    auto server = NewServer(&log);
    ASSERT_NE(server, nullptr);
    const std::string socket = GetPipeNameFromServerName(server->ServerName());
    std::atomic<bool> done{false};
    std::thread flood([&] {
      while (!done) {
        int fd = socket_fd_connect(socket);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.flood_ms));
        if (fd >= 0)
          close(fd);
      }
    });
    PeerProcess client;
    ASSERT_TRUE(StartDataClient(&client, server->ServerName()));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.login_after_ms));
    client.Send("login");
    const bool logged_in = log.WaitFor("login");
    server->SendDataToolContents(2, "ok");
    const bool served = client.WaitFor("contents 14 2 ok");
    done = true;
    flood.join();
    EXPECT_TRUE(logged_in);
    EXPECT_TRUE(served);
  }
}

}  // namespace
