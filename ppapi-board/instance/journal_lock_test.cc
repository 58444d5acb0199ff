// What the journal's surroundings do to a board drawn on: another process
// of the user takes a page journal's lock and is stopped (suspended in a
// debugger, frozen by the desktop), or the disk fills up. The board's main
// thread must go on answering, and what was drawn reaches the journal once
// the lock is free or the space is back. The bundle's plug-in in a
// pepper_host process; the holder is flock(1) on the journal, the disk a
// 64 KB tmpfs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/spawn.h"
#include "base/testing/file_wait.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi/host/pepper_host_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(30);

class JournalLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
    class_id_ = "lock" + std::to_string(getpid());
  }
  void TearDown() override {
    EndHolder();
    if (!mounted_.empty())
      umount2(mounted_.c_str(), MNT_DETACH);
  }

  fs::path Journal(int page) const {
    return home_ / "vrnd" / "wbfile" / class_id_ /
           ("1-" + std::to_string(page));
  }

  void StartHost() {
    lorvan::ppapi::PepperHostProcess::Options options;
    options.end_with_parent = true;
    options.program = LORVAN_PEPPER_HOST;
    options.plugin = LORVAN_BOARD_PLUGIN;
    std::string error;
    bool started;
    {
      lorvan::ScopedEnv data_home("XDG_DATA_HOME", home_.c_str());
      started = host_.Start(options, &error);
    }
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(Event("ready").is_object());
    host_.Send({{"cmd", "create"}, {"attrs", json::array()}});
    instance_ = Event("created").value("instance", 0);
    ASSERT_GT(instance_, 0);
  }
  json Event(const std::string& name) {
    json event;
    if (!host_.WaitForEvent(
            [&](const json& e) { return e.value("event", "") == name; }, kWait,
            &event))
      return json();
    return event;
  }
  void Command(const std::string& name, const json& params) {
    host_.Send({{"cmd", "message"},
                {"instance", instance_},
                {"data", {{"funcName", name}, {"params", params}}}});
  }
  // One input event, answered by the board's main thread.
  bool Input(const char* type, int x, int y) {
    host_.Send(
        {{"cmd", "input"},
         {"instance", instance_},
         {"event", {{"type", type}, {"x", x}, {"y", y}, {"button", 0}}}});
    return Event("input").is_object();
  }
  void Stroke(int y) {
    Command("chooseBrush", {{"color", -65536}, {"width", 6}});
    ASSERT_TRUE(Input("mousedown", 100, y));
    for (int x = 110; x < 250; x += 10)
      ASSERT_TRUE(Input("mousemove", x, y));
    ASSERT_TRUE(Input("mouseup", 250, y));
  }
  void Init() {
    Command("initInstance", {{"xPos", 0},
                             {"yPos", 0},
                             {"width", 480},
                             {"height", 360},
                             {"classId", class_id_},
                             {"userId", "7"},
                             {"clientName", "web"},
                             {"devicePixelRatio", 1},
                             {"openDataChannel", false}});
  }
  size_t JournalLines(int page) const {
    std::ifstream in(Journal(page));
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
      lines += !line.empty();
    return lines;
  }

  // flock(1) holding the journal's exclusive lock, stopped.
  void StopAHolder(const fs::path& file) {
    lorvan::SpawnOptions options;
    options.new_process_group = true;
    options.end_with_parent = true;
    // -o: flock alone holds the lock, not the command it runs.
    lorvan::SpawnResult child = lorvan::Spawn(
        {"flock", "-o", "-x", file.string(), "sleep", "120"}, options);
    ASSERT_TRUE(child.started);
    holder_ = child.pid;
    // Held once a second taker is refused.
    ASSERT_TRUE(WaitForChange(
        file.parent_path(), IN_OPEN,
        [&] {
          lorvan::SpawnOptions wait;
          wait.wait = true;
          return lorvan::Spawn({"flock", "-n", "-x", file.string(), "true"},
                               wait)
                     .exit_status != 0;
        },
        kWait));
    ASSERT_EQ(kill(holder_, SIGSTOP), 0);
  }
  void EndHolder() {
    if (holder_ <= 0)
      return;
    // flock and its sleep, a process group of their own.
    kill(-holder_, SIGKILL);
    kill(-holder_, SIGCONT);
    waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  lorvan::TempDir temp_{"board_journal_lock"};
  fs::path home_;
  std::string class_id_;
  lorvan::ppapi::PepperHostProcess host_;
  int instance_ = 0;
  pid_t holder_ = -1;
  std::string mounted_;

  std::string ReadLogs() const {
    std::string all;
    std::error_code error;
    for (const auto& entry :
         fs::recursive_directory_iterator(home_ / "vrnd" / "logs", error)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }
};

TEST_F(JournalLockTest, AStoppedLockHolderNeverHoldsTheMainThread) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  Init();
  Command("newPage", {{"docId", 1}, {"page", 0}});
  ASSERT_NO_FATAL_FAILURE(Stroke(100));
  ASSERT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY, [&] { return JournalLines(0) == 1; },
      kWait));

  ASSERT_NO_FATAL_FAILURE(StopAHolder(Journal(0)));
  const Clock::time_point stopped = Clock::now();
  ASSERT_NO_FATAL_FAILURE(Stroke(200));
  // Turns to a new page and back: each rebuild would wait for the line
  // queued behind the lock.
  const Clock::time_point turned = Clock::now();
  Command("newPage", {{"docId", 1}, {"page", 1}});
  Command("switchPage", {{"docId", 1}, {"page", 0}});
  Command("newPage", {{"docId", 1}, {"page", 2}});
  ASSERT_TRUE(Input("mousemove", 10, 10));
  EXPECT_LT(Clock::now() - turned, std::chrono::seconds(2))
      << "the main thread waited for the lock";
  // The holder stays stopped for 15 s; the board answers all along.
  while (Clock::now() - stopped < std::chrono::seconds(15)) {
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(Input("mousemove", 20, 20));
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
    usleep(200 * 1000);
  }
  EXPECT_EQ(JournalLines(0), 1u) << "written under the held lock";
  EndHolder();
  EXPECT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY, [&] { return JournalLines(0) == 2; },
      kWait))
      << "the stroke drawn meanwhile is in the journal";
  EXPECT_TRUE(host_.running());
}

// A full disk costs the lines that do not fit, each whole or not at all,
// logged; once there is room again every later line is kept.
TEST_F(JournalLockTest, AFullDiskStopsNoLineAfterIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting the small file system needs root";
  const fs::path wbfile = home_ / "vrnd" / "wbfile";
  fs::create_directories(wbfile);
  ASSERT_EQ(mount("tmpfs", wbfile.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
      << strerror(errno);
  mounted_ = wbfile.string();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  Init();
  Command("newPage", {{"docId", 1}, {"page", 0}});
  ASSERT_NO_FATAL_FAILURE(Stroke(20));
  ASSERT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY, [&] { return JournalLines(0) == 1; },
      kWait));
  // Filled up: some of the next strokes still fit in the journal's last
  // page.
  const fs::path filler = wbfile / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
  }
  for (int i = 0; i < 10; ++i)
    ASSERT_NO_FATAL_FAILURE(Stroke(30 + 30 * (i % 10)));
  ASSERT_TRUE(Input("mousemove", 10, 10));
  auto journal_text = [&] {
    std::ifstream in(Journal(0), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The journal's thread is done with them once a rebuild read them.
  Command("newPage", {{"docId", 1}, {"page", 1}});
  ASSERT_TRUE(Input("mousemove", 10, 10));
  const size_t kept = JournalLines(0);
  EXPECT_GT(kept, 1u);
  EXPECT_LT(kept, 11u) << "the disk was not full";
  const std::string logs = ReadLogs();
  EXPECT_NE(logs.find("journal write failed"), std::string::npos);
  // Room again.
  fs::remove(filler);
  Command("switchPage", {{"docId", 1}, {"page", 0}});
  for (int i = 0; i < 10; ++i)
    ASSERT_NO_FATAL_FAILURE(Stroke(30 + 30 * (i % 10)));
  EXPECT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY,
      [&] { return JournalLines(0) == kept + 10; }, kWait))
      << JournalLines(0) << " lines";
  // Every line whole: the text ends with a line feed and each line counts.
  const std::string text = journal_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(LinesInForce(text).size(), kept + 10);
  EXPECT_TRUE(host_.running());
}

}  // namespace
