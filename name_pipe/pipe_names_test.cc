/*
 * Checks how server names are made, which names may be connected to, and that a started server has
 * a socket at the path its name gives. The plain tests use the pure name functions and count on
 * the default folder, while the PipeTest one starts real servers and looks in the fixture's
 * folder.
 */
#include "name_pipe/pipe_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "name_pipe/data_server_channel.h"
#include "name_pipe/testing/pipe_test_env.h"

namespace {

using name_pipe_testing::PipeTest;

// The default seed is 1 and each step multiplies by 48271 modulo 2^31 - 1. The second value is
// 48271 * 48271 = 2330089441, less 2147483647, which is 182605794.
TEST(PipeNamesTest, NamesFollowTheMinimalStandardSequence) {
  std::minstd_rand generator;
  EXPECT_EQ(GenerateRandomServerName(4242, generator), "4242_48271");
  EXPECT_EQ(GenerateRandomServerName(4242, generator), "4242_182605794");
  EXPECT_EQ(GenerateRandomServerName(4242, generator), "4242_1291394886");
  EXPECT_EQ(GetPipeNameFromServerName("4242_48271"), "/tmp/np.4242_48271");
}

// Names another process cannot guess: not the default-seeded sequence
// every process would start with, and no repeats.
TEST(PipeNamesTest, ServerNamesAreDrawnFromTheKernel) {
  const std::string pid = std::to_string(getpid()) + "_";
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = GenerateRandomServerName();
    // Searching back from position 0 can match only there, so this is a prefix test.
    ASSERT_EQ(name.rfind(pid, 0), 0u) << name;
    const long long value = std::stoll(name.substr(pid.size()));
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 2147483646);
    // A chance repeat among 200 draws from about 2^31 values is possible, but only about once in
    // 100000 runs.
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(seen.count(pid + "48271"), 0u);
  EXPECT_EQ(seen.count(pid + "182605794"), 0u);
}

TEST(PipeNamesTest, ConnectableNamesAreSafeAndFitTheSocketAddress) {
  // "/tmp/np." leaves 99 characters of the 107 a socket path may have.
  const struct {
    std::string name;
    bool connectable;
  } kCases[] = {
      {"4242_48271", true},
      {std::string(99, 'a'), true},
      {std::string(100, 'a'), false},
      {"", false},
      {"..", false},
      {"../np.x", false},
      {"a/b", false},
      {"a b", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(IsConnectableServerName(c.name), c.connectable) << c.name;
}

// Servers take names of this process drawn anew, each with its socket.
TEST_F(PipeTest, ServersTakeDrawnNamesWithTheirSockets) {
  std::vector<std::unique_ptr<Data_ServerChannel>> servers;
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto server = std::make_unique<Data_ServerChannel>(nullptr, nullptr,
                                                       nullptr, nullptr);
    // The name is drawn by InitPipeChannel, so it is empty until then.
    EXPECT_EQ(server->ServerName(), "");
    ASSERT_TRUE(server->InitPipeChannel());
    const std::string name = server->ServerName();
    EXPECT_EQ(name.rfind(std::to_string(getpid()) + "_", 0), 0u) << name;
    EXPECT_NE(name, std::to_string(getpid()) + "_48271");
    EXPECT_TRUE(names.insert(name).second);
    struct stat st;
    ASSERT_EQ(stat((folder_ + "/np." + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Keeps each server alive while the next starts, so all three sockets exist side by side.
    servers.push_back(std::move(server));
  }
}

}  // namespace
