#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ppapi/host/pepper_host_process.h"

extern char** environ;

namespace lorvan::ppapi {
namespace {

using nlohmann::json;
constexpr auto kWait = std::chrono::seconds(30);

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PepperHostTest : public ::testing::Test {
 protected:
  void Start(const std::string& plugin) {
    PepperHostProcess::Options options;
    options.program = LORVAN_PEPPER_HOST;
    options.plugin = plugin;
    options.on_exit = [this](const ProcessExit&) { exits_++; };
    std::string error;
    ASSERT_TRUE(process_.Start(options, &error)) << error;
  }
  json Event(const std::string& name, const std::string& key = "") {
    json e;
    EXPECT_TRUE(process_.WaitForEvent(
        [&](const json& j) {
          return j.value("event", "") == name &&
                 (key.empty() || (j.contains("data") && j["data"].is_object() &&
                                  j["data"].contains(key)));
        },
        kWait, &e))
        << name << " " << key;
    return e;
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("pepper_host_test_" + std::to_string(getpid()));
  std::atomic<int> exits_{0};
  PepperHostProcess process_;
};

TEST_F(PepperHostTest, ServesCommandsOverTheSocket) {
  std::filesystem::create_directories(dir_);
  Start(LORVAN_EXAMPLE_PLUGIN);
  Event("ready");
  process_.Send({{"cmd", "create"}, {"attrs", {{"src", "x"}}}, {"tag", 7}});
  json created = Event("created");
  EXPECT_EQ(created["tag"], 7);
  int instance = created["instance"];
  ASSERT_GT(instance, 0);

  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data", {{"hello", {1, 2}}}}});
  EXPECT_EQ(Event("message", "hello")["data"], json({{"hello", {1, 2}}}));

  process_.Send({{"cmd", "view"},
                 {"instance", instance},
                 {"rect", {0, 0, 20, 10}},
                 {"scale", 1}});
  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data",
                  {{"cmd", "draw"},
                   {"rect", {0, 0, 5, 5}},
                   {"color", static_cast<int32_t>(0xFF00FF00)}}}});
  json frame = Event("frame");
  EXPECT_EQ(frame["width"], 20);
  EXPECT_EQ(frame["height"], 10);

  process_.Send({{"cmd", "input"},
                 {"instance", instance},
                 {"event", {{"type", "wheel"}, {"dy", 3}}}});
  EXPECT_EQ(Event("input")["result"], "not_delivered");
  process_.Send({{"cmd", "input"},
                 {"instance", instance},
                 {"event", {{"type", "mousedown"}, {"x", 3}, {"y", 4}}}});
  EXPECT_EQ(Event("input")["result"], "handled");

  std::string png = (dir_ / "out.png").string();
  process_.Send({{"cmd", "dump"}, {"instance", instance}, {"path", png}});
  EXPECT_EQ(Event("dumped")["ok"], true);
  EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");

  process_.Send({{"cmd", "bogus"}});
  EXPECT_EQ(Event("error")["error"], "unknown command: bogus");

  process_.Send({{"cmd", "quit"}});
  ProcessExit exit;
  ASSERT_TRUE(process_.WaitForExit(kWait, &exit));
  EXPECT_FALSE(exit.crashed);
  EXPECT_EQ(exit.exit_code, 0);
  std::filesystem::remove_all(dir_);
}

TEST_F(PepperHostTest, StrayBytesInTextsAreReplacedAndTheProcessLives) {
  Start(LORVAN_EXAMPLE_PLUGIN);
  Event("ready");
  process_.Send({{"cmd", "create"}});
  int instance = Event("created")["instance"];
  // A page's text and a plug-in's, each with a byte that is not UTF-8.
  EXPECT_TRUE(process_.Send(
      {{"cmd", "message"}, {"instance", instance}, {"data", "page\xff"}}));
  EXPECT_EQ(Event("message")["data"], "page\uFFFD");
  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data", {{"cmd", "strayByte"}}}});
  EXPECT_EQ(Event("message", "stray")["data"]["stray"], "plug-in\uFFFD");
  process_.Send({{"cmd", "bogus"}});
  EXPECT_EQ(Event("error")["error"], "unknown command: bogus");
  EXPECT_TRUE(process_.running());
}

TEST_F(PepperHostTest, PluginCrashIsSeenAsTheProcessEnding) {
  // No core file from the crash we cause.
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  Start(LORVAN_EXAMPLE_PLUGIN);
  Event("ready");
  process_.Send({{"cmd", "create"}});
  int instance = Event("created")["instance"];
  process_.Send({{"cmd", "message"},
                 {"instance", instance},
                 {"data", {{"cmd", "crash"}}}});
  ProcessExit exit;
  ASSERT_TRUE(process_.WaitForExit(kWait, &exit));
  EXPECT_TRUE(exit.crashed);
  EXPECT_EQ(exit.signal, SIGSEGV);
  EXPECT_EQ(exits_.load(), 1);
  EXPECT_FALSE(process_.running());
  EXPECT_FALSE(process_.Send({{"cmd", "quit"}}) && process_.running());
}

TEST_F(PepperHostTest, LoadFailureIsReported) {
  Start("/nonexistent/libnothing.so");
  EXPECT_FALSE(Event("loadFailed")["error"].get<std::string>().empty());
  ProcessExit exit;
  ASSERT_TRUE(process_.WaitForExit(kWait, &exit));
  EXPECT_EQ(exit.exit_code, 1);
}

TEST_F(PepperHostTest, ScriptModeRunsStepsAndDumpsTheImage) {
  std::filesystem::create_directories(dir_);
  std::string png = (dir_ / "shot.png").string();
  json script = {
      {"steps",
       {{{"cmd", "create"}, {"attrs", {{"src", "demo"}}}},
        {{"cmd", "view"}, {"rect", {0, 0, 32, 32}}},
        {{"cmd", "message"},
         {"data",
          {{"cmd", "draw"},
           {"rect", {8, 8, 16, 16}},
           {"color", static_cast<int32_t>(0xFFFF0000)}}}},
        {{"cmd", "waitFor"}, {"key", "flushed"}},
        {{"cmd", "message"}, {"data", {{"cmd", "strayByte"}}}},
        {{"cmd", "waitFor"}, {"key", "stray"}},
        {{"cmd", "input"}, {"event", {{"type", "mousedown"}, {"x", 1}}}},
        {{"cmd", "dump"}, {"path", png}}}}};
  std::ofstream(dir_ / "script.json") << script.dump();
  std::string out = (dir_ / "out.txt").string();
  std::string script_path = (dir_ / "script.json").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {LORVAN_PEPPER_HOST, "--plugin",
                                   LORVAN_EXAMPLE_PLUGIN, "--script",
                                   script_path};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(out);
  std::string printed = ReadFile(out);
  EXPECT_NE(printed.find(R"("flushed":0)"), std::string::npos) << printed;
  EXPECT_NE(printed.find(R"("result":"handled")"), std::string::npos);
  EXPECT_NE(printed.find("\"stray\":\"plug-in\uFFFD\""), std::string::npos);
  EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");
  std::filesystem::remove_all(dir_);
}

}  // namespace
}  // namespace lorvan::ppapi
