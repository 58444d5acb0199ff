// The built libppapi-board.so in its own pepper_host process, as the client
// runs it: a script of every command, and log contents read while the
// process is still up (its teardown drops lines not yet written).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/spawn.h"
#include "base/testing/file_wait.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi/host/pepper_host_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// An upper limit for each wait, not a fixed delay.
constexpr auto kWait = std::chrono::seconds(30);

// Returns the whole file byte for byte, or an empty string when it cannot be opened.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own temporary folder, which it hands to the host process as XDG_DATA_HOME, so
// only that run's logs are found there.
class BoardProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
  }
  fs::path LogFolder() { return home_ / "vrnd/logs/ppapi-board/pepper_host"; }
  // The log files of the run: "<seconds>.log" each.
  std::vector<fs::path> LogFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a folder that does not exist yields no entries instead of throwing, and
    // the callers' size check then fails cleanly.
    for (const auto& entry : fs::directory_iterator(LogFolder(), ec))
      files.push_back(entry.path());
    return files;
  }

  lorvan::TempDir temp_{"board_process"};
  fs::path home_;
};

// One instance receives all the messages between create and destroy, so state left by one command
// carries over to the next. The check is that the process still ends with status 0.
TEST_F(BoardProcessTest, EveryCommandWithoutWithANumberAndEmptyParams) {
  json steps = json::array({{{"cmd", "create"}, {"attrs", json::array()}}});
  // The names come from the plug-in's own table, so a command added there is tried here without a
  // change to the test.
  for (const std::string& name : WBInstance::CommandNames()) {
    steps.push_back({{"cmd", "message"}, {"data", {{"funcName", name}}}});
    steps.push_back(
        {{"cmd", "message"}, {"data", {{"funcName", name}, {"params", 5}}}});
    steps.push_back(
        {{"cmd", "message"},
         {"data", {{"funcName", name}, {"params", json::object()}}}});
  }
  steps.push_back({{"cmd", "destroy"}});
  fs::path script = home_ / "all.json";
  // The temporary stream closes at the end of this statement, so the script is complete before the
  // host reads it.
  std::ofstream(script) << json({{"steps", steps}}).dump();
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  // The exit status and the log folder are read right after Spawn, so the process must have ended
  // by then.
  options.wait = true;
  options.env = {"XDG_DATA_HOME=" + home_.string()};
  lorvan::SpawnResult run =
      lorvan::Spawn({LORVAN_PEPPER_HOST, "--plugin", LORVAN_BOARD_PLUGIN,
                     "--script", script.string()},
                    options);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_status, 0);
  std::vector<fs::path> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  // The whole name has to match: "1234.log" passes, "1234.log.1" does not.
  EXPECT_TRUE(
      std::regex_match(files[0].filename().string(), std::regex(R"(\d+\.log)")))
      << files[0];
}

// Waits until a file of the log folder holds `text`.
bool WaitForLog(const fs::path& file, const std::string& text) {
  // The whole file is read again at each check, so a text that arrives in two writes is still
  // found.
  return WaitForChange(
      file, IN_MODIFY,
      [&] { return Read(file).find(text) != std::string::npos; }, kWait);
}

TEST_F(BoardProcessTest, LogLinesOfAnotherProcessWhileItRuns) {
  lorvan::ppapi::PepperHostProcess process;
  lorvan::ppapi::PepperHostProcess::Options options;
  options.end_with_parent = true;
  options.program = LORVAN_PEPPER_HOST;
  options.plugin = LORVAN_BOARD_PLUGIN;
  std::string error;
  {
    // The child takes its environment from this process at Start, so the variable is needed only
    // for this scope.
    lorvan::ScopedEnv data_home("XDG_DATA_HOME", home_.c_str());
    ASSERT_TRUE(process.Start(options, &error)) << error;
  }
  // Returns the first event of that name as a whole, so the caller can take further fields from
  // it.
  auto event = [&](const std::string& name) {
    json e;
    EXPECT_TRUE(process.WaitForEvent(
        [&](const json& j) { return j.value("event", "") == name; }, kWait, &e))
        << name;
    return e;
  };
  event("ready");
  std::vector<fs::path> files = LogFiles();
  // The file must already exist once the host is ready, because its path is used below while the
  // process runs.
  ASSERT_EQ(files.size(), 1u);
  process.Send({{"cmd", "create"}, {"attrs", json::array()}});
  int instance = event("created").value("instance", 0);
  // Zero is the fallback for an event without an instance field, so this also catches a missing
  // id.
  ASSERT_GT(instance, 0);
  process.Send({{"cmd", "message"},
                {"instance", instance},
                {"data", {{"funcName", "newpage"}}}});
  // Command names are case-sensitive: "newpage" is not "newPage". For instance 7 the text sought
  // is "|HandleMessage|7, cannot find newpage function" with its line end, so a half-written line
  // does not count.
  EXPECT_TRUE(WaitForLog(files[0], "|HandleMessage|" +
                                       std::to_string(instance) +
                                       ", cannot find newpage function\n"))
      << Read(files[0]);
  process.Send({{"cmd", "quit"}});
  lorvan::ppapi::ProcessExit exit;
  ASSERT_TRUE(process.WaitForExit(kWait, &exit));
  EXPECT_FALSE(exit.crashed);
  EXPECT_EQ(exit.exit_code, 0);
}

}  // namespace
