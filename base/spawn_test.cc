#include "base/spawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

namespace fs = std::filesystem;

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (fs::temp_directory_path() / "spawn_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Waits (bounded) for a file the child writes; no fixed sleeps.
  static bool WaitForFile(const fs::path& p) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(p) && fs::file_size(p) > 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  fs::path dir_;
};

TEST_F(SpawnTest, ReportsExitCodesAndSignals) {
  const struct {
    const char* script;
    int status;
  } kCases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  SpawnOptions o;
  o.wait = true;
  for (const auto& c : kCases) {
    SpawnResult r = Spawn({"sh", "-c", c.script}, o);
    EXPECT_TRUE(r.started) << c.script;
    EXPECT_GT(r.pid, 0);
    EXPECT_EQ(r.exit_status, c.status) << c.script;
  }
}

TEST_F(SpawnTest, ProgramsThatCannotStartAreNotReportedAsStarted) {
  fs::path not_exec = dir_ / "plain.txt";
  std::ofstream(not_exec) << "#!/bin/sh\nexit 0\n";
  chmod(not_exec.c_str(), 0644);
  auto opts = [](bool detach, bool search_path, std::string cwd) {
    SpawnOptions o;
    o.wait = !detach;
    o.detach = detach;
    o.search_path = search_path;
    o.cwd = cwd;
    return o;
  };
  const struct {
    std::vector<std::string> argv;
    SpawnOptions options;
    int error;
  } kCases[] = {
      {{"lorvan-no-such-program-here"}, opts(false, true, ""), ENOENT},
      {{(dir_ / "missing").string()}, opts(false, true, ""), ENOENT},
      {{not_exec.string()}, opts(false, true, ""), EACCES},
      {{dir_.string()}, opts(false, true, ""), EACCES},
      {{"lorvan-no-such-program-here"}, opts(true, true, ""), ENOENT},
      // No PATH look-up: a bare name is not found in the current folder.
      {{"sh"}, opts(false, false, ""), ENOENT},
      {{"sh", "-c", "exit 0"},
       opts(false, true, (dir_ / "nope").string()),
       ENOENT},
      {{"sh", "-c", "exit 0"},
       opts(true, true, (dir_ / "nope").string()),
       ENOENT},
      {{}, {}, EINVAL},
  };
  for (const auto& c : kCases) {
    SpawnResult r = Spawn(c.argv, c.options);
    std::string name = c.argv.empty() ? "(empty)" : c.argv[0];
    EXPECT_FALSE(r.started) << name;
    EXPECT_EQ(r.error, c.error) << name;
    EXPECT_EQ(r.pid, -1) << name;
  }
  // The failed children were reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SpawnTest, ArgumentsArePassedLiterally) {
  const std::vector<std::string> kArgs = {
      "two words",      "it's",          "\"quoted\"", "a;b",
      "$(touch pwned)", "`touch pwned`", "*",          "",
      "x|y&z",          "> redirect",    "\\n"};
  std::vector<std::string> argv = {
      "sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > out",
      "sh"};
  argv.insert(argv.end(), kArgs.begin(), kArgs.end());
  SpawnOptions o;
  o.wait = true;
  o.cwd = dir_.string();
  SpawnResult r = Spawn(argv, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 0);
  std::string expected;
  for (const std::string& a : kArgs)
    expected += a + "\n";
  EXPECT_EQ(Read(dir_ / "out"), expected);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "redirect"));
}

TEST_F(SpawnTest, EnvironmentAdditionsAndWorkingFolder) {
  setenv("LORVAN_SPAWN_KEEP", "kept", 1);
  setenv("LORVAN_SPAWN_REPLACE", "old", 1);
  SpawnOptions o;
  o.wait = true;
  o.cwd = dir_.string();
  o.env = {"LORVAN_SPAWN_REPLACE=new value", "LORVAN_SPAWN_ADDED=a=b",
           "LORVAN_SPAWN_ADDED=last"};
  SpawnResult r = Spawn(
      {"sh", "-c",
       "printf '%s|%s|%s|%s' \"$LORVAN_SPAWN_KEEP\" \"$LORVAN_SPAWN_REPLACE\" "
       "\"$LORVAN_SPAWN_ADDED\" \"$(pwd -P)\" > out"},
      o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Read(dir_ / "out"),
            "kept|new value|last|" + fs::canonical(dir_).string());
  unsetenv("LORVAN_SPAWN_KEEP");
  unsetenv("LORVAN_SPAWN_REPLACE");
}

TEST_F(SpawnTest, PathComesFromTheChildsEnvironment) {
  fs::path tool = dir_ / "lorvan-spawn-tool";
  std::ofstream(tool) << "#!/bin/sh\nexit 7\n";
  chmod(tool.c_str(), 0755);
  SpawnOptions o;
  o.wait = true;
  o.env = {"PATH=/nonexistent:" + dir_.string()};
  SpawnResult r = Spawn({"lorvan-spawn-tool"}, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 7);
}

TEST_F(SpawnTest, WithoutWaitTheCallerReaps) {
  SpawnResult r = Spawn({"sh", "-c", "exit 5"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, -1);
  int ws = 0;
  ASSERT_EQ(waitpid(r.pid, &ws, 0), r.pid);
  EXPECT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 5);
}

TEST_F(SpawnTest, ChildGetsOnlyStandardDescriptorsAndDefaultSignals) {
  int fd = open("/dev/null", O_RDONLY);  // no CLOEXEC on purpose
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  signal(SIGPIPE, SIG_IGN);
  SpawnOptions o;
  o.wait = true;
  o.cwd = dir_.string();
  SpawnResult r = Spawn(
      {"sh", "-c",
       "if [ -e /proc/self/fd/57 ]; then echo open; else echo closed; fi > out;"
       "grep SigIgn /proc/self/status >> out"},
      o);
  signal(SIGPIPE, SIG_DFL);
  close(57);
  close(fd);
  ASSERT_TRUE(r.started);
  std::string out = Read(dir_ / "out");
  EXPECT_EQ(out.substr(0, out.find('\n')), "closed");
  // SIGPIPE is bit 13 of the ignored mask.
  std::string mask = out.substr(out.find(':') + 1);
  unsigned long long ign = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(ign & (1ull << (SIGPIPE - 1)), 0u) << mask;
}

TEST_F(SpawnTest, DetachedChildOutlivesUsInItsOwnSessionWithoutZombie) {
  fs::path fifo = dir_ / "go";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SpawnOptions o;
  o.detach = true;
  o.cwd = dir_.string();
  // The child reports its pid, then waits until we release it.
  SpawnResult r = Spawn(
      {"sh", "-c", "echo $$ > pid.tmp && mv pid.tmp pid; read x < go"}, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.pid, -1);
  ASSERT_TRUE(WaitForFile(dir_ / "pid"));
  pid_t child = std::stoi(Read(dir_ / "pid"));
  // Neither the middle process nor the child is ours to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Its own session (led by the middle process, so it can never regain a
  // terminal), and not our child.
  EXPECT_NE(getsid(child), getsid(0));
  std::string stat = Read("/proc/" + std::to_string(child) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t ppid = 0;
  fields >> state >> ppid;
  EXPECT_NE(ppid, getpid());
  std::ofstream(fifo) << "x\n";
}

}  // namespace
}  // namespace lorvan
