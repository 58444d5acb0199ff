#include "name_pipe/pipe_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "name_pipe/data_server_channel.h"
#include "name_pipe/testing/pipe_test_env.h"

namespace {

using name_pipe_testing::PipeTest;

TEST(PipeNamesTest, NamesFollowTheMinimalStandardSequence) {
  std::minstd_rand generator;
  EXPECT_EQ(GenerateRandomServerName(4242, generator), "4242_48271");
  EXPECT_EQ(GenerateRandomServerName(4242, generator), "4242_182605794");
  EXPECT_EQ(GenerateRandomServerName(4242, generator), "4242_1291394886");
  EXPECT_EQ(GetPipeNameFromServerName("4242_48271"), "/tmp/np.4242_48271");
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

// Each test case runs in a process of its own: its first servers take the
// first names of the sequence.
TEST_F(PipeTest, FirstServersOfAProcessTakeTheFirstNames) {
  const char* kValues[] = {"48271", "182605794", "1291394886"};
  std::vector<std::unique_ptr<Data_ServerChannel>> servers;
  for (const char* value : kValues) {
    auto server = std::make_unique<Data_ServerChannel>(nullptr, nullptr,
                                                       nullptr, nullptr);
    EXPECT_EQ(server->ServerName(), "");
    ASSERT_TRUE(server->InitPipeChannel());
    std::string expected = std::to_string(getpid()) + "_" + value;
    EXPECT_EQ(server->ServerName(), expected);
    struct stat st;
    ASSERT_EQ(stat((folder_ + "/np." + expected).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    servers.push_back(std::move(server));
  }
}

}  // namespace
