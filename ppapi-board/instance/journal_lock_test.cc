// What the journal's surroundings do to a board drawn on: another process
// of the user takes a page journal's lock and is stopped (suspended in a
// debugger, frozen by the desktop), or the disk fills up. The board's main
// thread must go on answering, and what was drawn reaches the journal once
// the lock is free or the space is back. The bundle's plug-in in a
// pepper_host process; the holder is flock(1) on the journal, the disk a
// 256 KB tmpfs. Last, random steps of two such processes on one page.
#include <fcntl.h>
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
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/spawn.h"
#include "base/testing/ci.h"
#include "base/testing/file_wait.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/testing/script_run.h"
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
  // Where another program fills the small disk, beside the journals.
  fs::path Filler() const { return home_ / "vrnd" / "wbfile" / "filler"; }

  void StartHost() {
    lorvan::ppapi::PepperHostProcess::Options options;
    options.end_with_parent = true;
    options.program = LORVAN_PEPPER_HOST;
    options.plugin = LORVAN_BOARD_PLUGIN;
    std::string error;
    bool started;
    {
      lorvan::ScopedEnv data_home("XDG_DATA_HOME", home_.c_str());
      started = host_->Start(options, &error);
    }
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(Event("ready").is_object());
    host_->Send({{"cmd", "create"}, {"attrs", json::array()}});
    instance_ = Event("created").value("instance", 0);
    ASSERT_GT(instance_, 0);
  }
  json Event(const std::string& name) {
    json event;
    if (!host_->WaitForEvent(
            [&](const json& e) { return e.value("event", "") == name; }, kWait,
            &event))
      return json();
    return event;
  }
  // A second board in the same process, showing page (1, page).
  int CreateBoard(int page = 0) {
    host_->Send({{"cmd", "create"}, {"attrs", json::array()}});
    const int made = Event("created").value("instance", 0);
    if (made <= 0)
      return 0;
    const int first = std::exchange(instance_, made);
    Init();
    Command("newPage", {{"docId", 1}, {"page", page}});
    instance_ = first;
    return made;
  }
  void Command(const std::string& name, const json& params) {
    host_->Send({{"cmd", "message"},
                 {"instance", instance_},
                 {"data", {{"funcName", name}, {"params", params}}}});
  }
  // One input event, answered by the board's main thread.
  bool Input(const char* type, int x, int y) {
    host_->Send(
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
  // What the board shows once its main thread has answered everything sent
  // before (and painted what that asked for).
  SkBitmap Shown(int instance) {
    const int was = std::exchange(instance_, instance);
    EXPECT_TRUE(Input("mousemove", 5, 5));
    EXPECT_TRUE(Input("mousemove", 6, 6));
    instance_ = was;
    const fs::path dump = home_ / ("shown" + std::to_string(dumps_++) + ".png");
    host_->Send({{"cmd", "dump"}, {"instance", instance}, {"path", dump}});
    EXPECT_TRUE(Event("dumped").value("ok", false));
    return board_testing::DecodePng(board_testing::ReadFileText(dump));
  }
  // What a board of another process shows of page (1, page): its
  // snapshot, or with `presented` what it presents (as Shown takes it).
  SkBitmap Later(int page = 0, bool presented = false) {
    json steps = json::array(
        {{{"cmd", "create"}, {"attrs", json::array()}},
         board_testing::Message("initInstance", board_testing::InitParams(
                                                    480, 360, class_id_, "7")),
         {{"cmd", "view"}, {"rect", {0, 0, 480, 360}}, {"scale", 1}},
         board_testing::Message("newPage", {{"docId", 1}, {"page", page}})});
    const fs::path dump = home_ / ("later" + std::to_string(dumps_++) + ".png");
    if (presented) {
      steps.push_back({{"cmd", "waitFrame"}});
      steps.push_back({{"cmd", "dump"}, {"path", dump}});
    } else {
      board_testing::AddSnapshot(steps, 1, page);
    }
    steps.push_back({{"cmd", "destroy"}});
    fs::create_directories(home_ / "later");
    board_testing::ScriptRun run = board_testing::RunBoardScript(
        steps, home_, LORVAN_BOARD_PLUGIN, LORVAN_PEPPER_HOST, {},
        home_ / "later" / "script.json");
    EXPECT_EQ(run.exit_status, 0) << run.output;
    if (presented)
      return board_testing::DecodePng(board_testing::ReadFileText(dump));
    if (run.Snapshots().empty())
      return SkBitmap();
    return run.Snapshots().back();
  }
  void Init() {
    host_->Send({{"cmd", "view"},
                 {"instance", instance_},
                 {"rect", {0, 0, 480, 360}},
                 {"scale", 1}});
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

  // The journal folder on a 256 KB file system of its own.
  void MountSmallDisk() {
    LORVAN_REQUIRE_OR_SKIP(geteuid() == 0,
                           "mounting the small file system needs root");
    const fs::path wbfile = home_ / "vrnd" / "wbfile";
    fs::create_directories(wbfile);
    ASSERT_EQ(mount("tmpfs", wbfile.c_str(), "tmpfs", 0, "size=256k,mode=0700"),
              0)
        << strerror(errno);
    mounted_ = wbfile.string();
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
  // Two plug-in processes; the helpers drive the one `host_` points at.
  lorvan::ppapi::PepperHostProcess hosts_[2];
  lorvan::ppapi::PepperHostProcess* host_ = &hosts_[0];
  int instance_ = 0;
  int instances_[2] = {0, 0};
  void Use(int which) {
    instances_[host_ - hosts_] = instance_;
    host_ = &hosts_[which];
    instance_ = instances_[which];
  }
  pid_t holder_ = -1;
  std::string mounted_;
  int dumps_ = 0;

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

  // Until a log of either process holds `text`; woken by writes to the
  // folder of the log files (the logs' top folder sees none of them).
  bool WaitForLog(const std::string& text) {
    auto logged = [&] { return ReadLogs().find(text) != std::string::npos; };
    std::error_code error;
    for (const auto& entry :
         fs::recursive_directory_iterator(home_ / "vrnd" / "logs", error)) {
      if (entry.is_regular_file())
        return WaitForChange(entry.path().parent_path(), IN_MODIFY, logged,
                             kWait);
    }
    return logged();
  }

  // The host on a new page with a stroke across at `y`, once its line is
  // in the journal.
  void StartWithAStroke(int y) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    Init();
    Command("newPage", {{"docId", 1}, {"page", 0}});
    ASSERT_NO_FATAL_FAILURE(Stroke(y));
    ASSERT_TRUE(WaitForChange(
        Journal(0).parent_path(), IN_MODIFY,
        [&] { return JournalLines(0) == 1; }, kWait));
  }
};

TEST_F(JournalLockTest, AStoppedLockHolderNeverHoldsTheMainThread) {
  ASSERT_NO_FATAL_FAILURE(StartWithAStroke(100));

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
  EXPECT_TRUE(host_->running());
}

SkIRect Lane(int y) {
  return SkIRect::MakeLTRB(90, y - 10, 260, y + 10);
}

// A page built again while its journal's lock is held elsewhere shows the
// lines still queued behind the lock, and its undo records keep them: the
// undo takes the latest stroke, as it would with the lock free.
TEST_F(JournalLockTest, ARebuildUnderAHeldLockShowsTheQueuedLines) {
  ASSERT_NO_FATAL_FAILURE(StartWithAStroke(100));
  ASSERT_NO_FATAL_FAILURE(StopAHolder(Journal(0)));
  ASSERT_NO_FATAL_FAILURE(Stroke(200));
  // Built again at the turn, as the other board of the process builds it.
  Command("switchPage", {{"docId", 1}, {"page", 0}});
  const int second = CreateBoard();
  ASSERT_GT(second, 0);
  for (int board : {instance_, second}) {
    SCOPED_TRACE(board);
    const SkBitmap shown = Shown(board);
    ASSERT_EQ(shown.width(), 480);
    EXPECT_GT(board_testing::Marked(shown, Lane(100)), 100);
    EXPECT_GT(board_testing::Marked(shown, Lane(200)), 100)
        << "the stroke queued behind the lock";
  }
  Command("chooseUndo", json::object());
  const SkBitmap undone = Shown(instance_);
  EXPECT_GT(board_testing::Marked(undone, Lane(100)), 100)
      << "the undo took the stroke before the latest";
  EXPECT_EQ(board_testing::Marked(undone, Lane(200)), 0);
  EXPECT_EQ(JournalLines(0), 1u) << "written under the held lock";
  EndHolder();
  ASSERT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY, [&] { return JournalLines(0) == 3; },
      kWait))
      << JournalLines(0) << " lines";
  // The board turning again, and a board of another process, show the same.
  Command("switchPage", {{"docId", 1}, {"page", 0}});
  for (const SkBitmap& shown : {Shown(instance_), Later()}) {
    ASSERT_EQ(shown.width(), 480);
    EXPECT_GT(board_testing::Marked(shown, Lane(100)), 100);
    EXPECT_EQ(board_testing::Marked(shown, Lane(200)), 0);
  }
  EXPECT_TRUE(host_->running());
}

// Fills the small file system with a filler file (another program's).
void FillOthers(const fs::path& filler) {
  std::ofstream out(filler, std::ios::binary);
  const std::string block(4096, 'f');
  while (out.write(block.data(), block.size()) && out.flush()) {
  }
}

// Fills the small file system: a filler file, then what the journal holds
// beyond its end with empty lines (which readers skip), so that no line
// fits.
void FillUp(const fs::path& filler, const fs::path& journal) {
  FillOthers(filler);
  const int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strerror(errno);
  while (write(fd, "\n", 1) == 1) {
  }
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

// A full disk loses no line: those it refuses are kept, each whole, and
// written in order once there is room, before any later line.
TEST_F(JournalLockTest, AFullDiskLosesNoLine) {
  ASSERT_NO_FATAL_FAILURE(MountSmallDisk());
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(StartWithAStroke(20));
  const fs::path filler = Filler();
  ASSERT_NO_FATAL_FAILURE(FillUp(filler, Journal(0)));
  for (int i = 0; i < 10; ++i)
    ASSERT_NO_FATAL_FAILURE(Stroke(30 + 30 * i));
  ASSERT_TRUE(WaitForLog("journal full"));
  EXPECT_EQ(JournalLines(0), 1u) << "the disk was not full";
  // Room again: the kept lines go in without waiting for another one.
  fs::remove(filler);
  EXPECT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY,
      [&] { return JournalLines(0) == 11; }, kWait))
      << JournalLines(0) << " lines";
  for (int i = 0; i < 10; ++i)
    ASSERT_NO_FATAL_FAILURE(Stroke(35 + 30 * i));
  EXPECT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY,
      [&] { return JournalLines(0) == 21; }, kWait))
      << JournalLines(0) << " lines";
  // Every line whole and in the order drawn.
  const std::string text = board_testing::ReadFileText(Journal(0));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = LinesInForce(text);
  ASSERT_EQ(lines.size(), 21u);
  // A stroke line: kind, id, action, colour, mode, width, then width, x
  // and y of each point.
  auto firstY = [](const std::string& line) {
    std::stringstream fields(line);
    std::string field;
    for (int i = 0; i < 9 && std::getline(fields, field, ','); ++i) {
    }
    return field;
  };
  for (int i = 0; i < 20; ++i) {
    const int y = i < 10 ? 30 + 30 * i : 35 + 30 * (i - 10);
    EXPECT_EQ(firstY(lines[1 + i]), std::to_string(y) + ".000000") << i;
  }
  EXPECT_TRUE(host_->running());
}

// A clear, an undo or an erase the full disk refused is kept: the board and
// the other board of its process show it at once (their pages built again),
// it reaches the journal once there is room, before the next line, and a
// board of another process shows it then.
TEST_F(JournalLockTest, AChangeTheFullDiskRefusedIsKept) {
  ASSERT_NO_FATAL_FAILURE(MountSmallDisk());
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(StartHost());
  Init();
  struct Row {
    const char* what;
    std::vector<int> shown, hidden;  // lanes (their y) after the change
  };
  const Row rows[] = {
      {"clear", {}, {60, 120}},
      {"chooseUndo", {60}, {120}},
      {"erase", {60}, {120}},
  };
  const fs::path filler = Filler();
  auto expect = [](const Row& row, const SkBitmap& shown) {
    ASSERT_EQ(shown.width(), 480);
    for (int y : row.shown)
      EXPECT_GT(board_testing::Marked(shown, Lane(y)), 100) << y;
    for (int y : row.hidden)
      EXPECT_EQ(board_testing::Marked(shown, Lane(y)), 0) << y;
  };
  int page = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++page;
    Command("newPage", {{"docId", 1}, {"page", page}});
    ASSERT_NO_FATAL_FAILURE(Stroke(60));
    ASSERT_NO_FATAL_FAILURE(Stroke(120));
    ASSERT_TRUE(WaitForChange(
        Journal(page).parent_path(), IN_MODIFY,
        [&] { return JournalLines(page) == 2; }, kWait));
    ASSERT_NO_FATAL_FAILURE(FillUp(filler, Journal(page)));
    if (std::string(row.what) == "erase") {
      Command("chooseErase", {{"type", 3}});
      ASSERT_TRUE(Input("mousedown", 170, 120));
      ASSERT_TRUE(Input("mouseup", 170, 120));
    } else {
      Command(row.what, json::object());
    }
    Command("switchPage", {{"docId", 1}, {"page", page}});
    const int second = CreateBoard(page);
    ASSERT_GT(second, 0);
    for (int board : {instance_, second}) {
      SCOPED_TRACE(board);
      expect(row, Shown(board));
    }
    host_->Send({{"cmd", "destroy"}, {"instance", second}});
    fs::remove(filler);
    // On disk once there is room (a page built on what holds nothing in
    // force may have emptied the journal meanwhile), then the next line.
    auto inForce = [&](size_t objects) {
      return [&, objects] {
        return LinesInForce(board_testing::ReadFileText(Journal(page)))
                   .size() == objects;
      };
    };
    EXPECT_TRUE(WaitForChange(Journal(page).parent_path(), IN_MODIFY,
                              inForce(row.shown.size()), kWait))
        << board_testing::ReadFileText(Journal(page));
    ASSERT_NO_FATAL_FAILURE(Stroke(180));
    EXPECT_TRUE(WaitForChange(Journal(page).parent_path(), IN_MODIFY,
                              inForce(row.shown.size() + 1), kWait));
    const SkBitmap later = Later(page);
    expect(row, later);
    EXPECT_GT(board_testing::Marked(later, Lane(180)), 100);
  }
  EXPECT_TRUE(host_->running());
}

// A clear the full disk kept never takes away what a board of another
// process drew after it: process Q clears s1 and s2 while the disk is full,
// process P draws s3 (kept too) and, once there is room, s4; Q writes its
// clear only after both. Every board then shows s3 and s4.
TEST_F(JournalLockTest, AKeptClearLeavesWhatAnotherProcessDrewAfterIt) {
  ASSERT_NO_FATAL_FAILURE(MountSmallDisk());
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(StartWithAStroke(60));
  ASSERT_NO_FATAL_FAILURE(Stroke(120));
  ASSERT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY, [&] { return JournalLines(0) == 2; },
      kWait));
  const fs::path filler = Filler();
  ASSERT_NO_FATAL_FAILURE(FillUp(filler, Journal(0)));
  Command("clear", json::object());
  ASSERT_TRUE(WaitForLog("journal full"));
  Use(1);
  ASSERT_NO_FATAL_FAILURE(StartHost());
  Init();
  Command("newPage", {{"docId", 1}, {"page", 0}});
  ASSERT_NO_FATAL_FAILURE(Stroke(180));
  // Q's retries wait until P has written: its clear lands last.
  ASSERT_EQ(kill(hosts_[0].pid(), SIGSTOP), 0);
  fs::remove(filler);
  ASSERT_NO_FATAL_FAILURE(Stroke(240));
  const bool written = WaitForChange(
      Journal(0).parent_path(), IN_MODIFY, [&] { return JournalLines(0) == 4; },
      kWait);
  ASSERT_EQ(kill(hosts_[0].pid(), SIGCONT), 0);
  ASSERT_TRUE(written) << JournalLines(0) << " lines";
  ASSERT_TRUE(WaitForChange(
      Journal(0).parent_path(), IN_MODIFY, [&] { return JournalLines(0) > 4; },
      kWait))
      << "the clear is written once there is room";
  auto expect = [](const SkBitmap& shown) {
    ASSERT_EQ(shown.width(), 480);
    for (int y : {60, 120})
      EXPECT_EQ(board_testing::Marked(shown, Lane(y)), 0) << y;
    for (int y : {180, 240})
      EXPECT_GT(board_testing::Marked(shown, Lane(y)), 100) << y;
  };
  for (int which : {0, 1}) {
    SCOPED_TRACE(which);
    Use(which);
    Command("switchPage", {{"docId", 1}, {"page", 0}});
    expect(Shown(instance_));
  }
  SCOPED_TRACE("later");
  expect(Later());
  EXPECT_TRUE(hosts_[0].running());
  EXPECT_TRUE(hosts_[1].running());
}

// A board ending while another program has filled the disk keeps its last
// strokes: the journal holds room ahead of its end for them.
TEST_F(JournalLockTest, ABoardEndingOnAFullDiskKeepsItsLastStrokes) {
  ASSERT_NO_FATAL_FAILURE(MountSmallDisk());
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(StartWithAStroke(20));
  const fs::path filler = Filler();
  FillOthers(filler);
  for (int i = 1; i <= 10; ++i)
    ASSERT_NO_FATAL_FAILURE(Stroke(20 + 30 * i));
  host_->Send({{"cmd", "destroy"}, {"instance", instance_}});
  host_->Send({{"cmd", "quit"}});
  lorvan::ppapi::ProcessExit exit;
  ASSERT_TRUE(host_->WaitForExit(kWait, &exit));
  EXPECT_EQ(ReadLogs().find("found no room"), std::string::npos);
  fs::remove(filler);
  const SkBitmap later = Later();
  ASSERT_EQ(later.width(), 480);
  for (int i = 0; i <= 10; ++i)
    EXPECT_GT(board_testing::Marked(later, Lane(20 + 30 * i)), 100) << i;
}

// What a full disk still refuses when the board ends is told to the page,
// naming the page and how many changes, and logged.
TEST_F(JournalLockTest, WhatAFullDiskStillRefusesAtTheEndIsTold) {
  ASSERT_NO_FATAL_FAILURE(MountSmallDisk());
  if (IsSkipped())
    return;
  ASSERT_NO_FATAL_FAILURE(StartWithAStroke(20));
  const fs::path filler = Filler();
  ASSERT_NO_FATAL_FAILURE(FillUp(filler, Journal(0)));
  ASSERT_NO_FATAL_FAILURE(Stroke(60));
  ASSERT_NO_FATAL_FAILURE(Stroke(120));
  ASSERT_TRUE(WaitForLog("journal full"));
  host_->Send({{"cmd", "destroy"}, {"instance", instance_}});
  json told;
  ASSERT_TRUE(host_->WaitForEvent(
      [](const json& e) {
        return e.value("event", "") == "message" &&
               e["data"].value("funcName", "") == "journalNoRoom";
      },
      kWait, &told));
  EXPECT_EQ(told["data"]["params"],
            json({{"docId", 1}, {"pageIndex", 0}, {"changes", 2}}));
  EXPECT_TRUE(WaitForLog("page 1-0: 2 changes found no room before the end"));
  host_->Send({{"cmd", "quit"}});
  lorvan::ppapi::ProcessExit exit;
  ASSERT_TRUE(host_->WaitForExit(kWait, &exit));
  // The journal's own count, logged as the process ends, is on disk too.
  EXPECT_NE(ReadLogs().find("journal: 2 changes found no room before the end"),
            std::string::npos)
      << ReadLogs();
}

int PixelsThatDiffer(const SkBitmap& a, const SkBitmap& b) {
  if (a.width() != b.width() || a.height() != b.height())
    return -1;
  int differ = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x)
      differ += a.getColor(x, y) != b.getColor(x, y);
  }
  return differ;
}

// Random steps (seeded; the seed and the steps are printed on failure) on
// two boards of one page in two processes, the peers' strokes and shapes
// relayed to both: strokes, erases, undos, redos, clears, page turns. Every
// few steps both boards turn the page and must present what a board of a
// third process presents. BOARD_STEPS_SEED and BOARD_STEPS replay a run.
TEST_F(JournalLockTest, RandomStepsOnTwoProcessesShowWhatALaterBoardShows) {
  const char* given = getenv("BOARD_STEPS_SEED");
  const uint32_t seed =
      given ? static_cast<uint32_t>(std::stoul(given)) : std::random_device()();
  const char* count = getenv("BOARD_STEPS");
  const int steps = count ? std::stoi(count) : 240;
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % n); };
  std::string done;  // the steps so far, for the failure's message
  SCOPED_TRACE("BOARD_STEPS_SEED=" + std::to_string(seed));
  for (int which : {0, 1}) {
    Use(which);
    ASSERT_NO_FATAL_FAILURE(StartHost());
    Init();
    Command("newPage", {{"docId", 1}, {"page", 0}});
  }
  auto both = [&](const std::string& name, const json& params) {
    for (int which : {0, 1}) {
      Use(which);
      Command(name, params);
    }
  };
  auto line = [](int y, int x0, int x1) {
    json points = json::array();
    for (int x = x0; x <= x1; x += 10)
      points.push_back({{"x", x}, {"y", y}, {"p", 6}});
    return points;
  };
  std::vector<std::string> shapes, gone;  // the peer's, and those it removed
  int peers = 0;
  auto checkpoint = [&]() -> bool {
    for (;;) {
      // Read before the turns: a line of the other process landing while
      // they rebuild is a change to wait for, not the journal looked at.
      const std::string journal = board_testing::ReadFileText(Journal(0));
      SkBitmap shown[2];
      for (int which : {0, 1}) {
        Use(which);
        Command("switchPage", {{"docId", 1}, {"page", 0}});
        shown[which] = Shown(instance_);
      }
      const SkBitmap later = Later(0, /*presented=*/true);
      const int differ[2] = {PixelsThatDiffer(shown[0], later),
                             PixelsThatDiffer(shown[1], later)};
      if (differ[0] == 0 && differ[1] == 0)
        return true;
      // Lines still on their way: once they are in, look again.
      if (!WaitForChange(
              Journal(0).parent_path(), IN_MODIFY,
              [&] {
                return board_testing::ReadFileText(Journal(0)) != journal;
              },
              kWait)) {
        ADD_FAILURE() << differ[0] << " and " << differ[1]
                      << " pixels differ from a later board after:\n"
                      << done << "journal:\n"
                      << journal;
        return false;
      }
    }
  };
  for (int step = 0; step < steps; ++step) {
    const int board = below(2);
    Use(board);
    const int lane = 1 + below(10);
    const int y = 30 * lane;
    const int kind = below(100);
    std::string what;
    if (kind < 40) {
      const int x0 = 60 + 10 * below(15);
      const int x1 = x0 + 40 + 10 * below(16);
      what = "stroke " + std::to_string(y) + " " + std::to_string(x0) + "-" +
             std::to_string(x1);
      Command("chooseBrush",
              {{"color", -65536 - 256 * below(200)}, {"width", 2 + below(10)}});
      ASSERT_TRUE(Input("mousedown", x0, y));
      for (int x = x0 + 10; x < x1; x += 10)
        ASSERT_TRUE(Input("mousemove", x, y + below(5)));
      ASSERT_TRUE(Input("mouseup", x1, y));
    } else if (kind < 55) {
      const int x = 100 + 10 * below(10);
      what = "erase " + std::to_string(x) + "," + std::to_string(y);
      Command("chooseErase", {{"type", 3}});
      ASSERT_TRUE(Input("mousedown", x, y));
      ASSERT_TRUE(Input("mouseup", x, y));
    } else if (kind < 70) {
      what = "undo";
      Command("chooseUndo", json::object());
    } else if (kind < 75) {
      what = "redo";
      Command("chooseRedo", json::object());
    } else if (kind < 78) {
      what = "clear";
      Command("clear", json::object());
    } else if (kind < 85) {
      what = "turn";
      Command("switchPage", {{"docId", 1}, {"page", 0}});
    } else if (kind < 93) {
      const std::string id = "peer" + std::to_string(++peers);
      what = "peer stroke " + id + " " + std::to_string(y);
      json start = {{"id", "peer"},
                    {"paintPath", id},
                    {"color", -16776961},
                    {"docId", 1},
                    {"pageId", 0},
                    {"type", 0},
                    {"width", 6},
                    {"cmd", "paintStart"},
                    {"points", line(y + 5, 80, 220)}};
      json end = start;
      end["cmd"] = "paintEnd";
      end.erase("points");
      both("stuPaint", start);
      both("stuPaint", end);
    } else if (kind < 96 || shapes.empty()) {
      // Now and then the peer adds again a shape it removed.
      std::string id = "shape" + std::to_string(++peers);
      if (!gone.empty() && below(2)) {
        id = gone.back();
        gone.pop_back();
      }
      what = "peer shape " + id + " " + std::to_string(y);
      shapes.push_back(id);
      both("stuShapeAddTrigger", {{"id", id},
                                  {"type", 1},
                                  {"color", -16711936},
                                  {"width", 4},
                                  {"solid", true},
                                  {"points", line(y - 5, 120, 300)}});
    } else {
      const size_t at = below(static_cast<int>(shapes.size()));
      const std::string id = shapes[at];
      shapes.erase(shapes.begin() + at);
      gone.push_back(id);
      what = "peer shape gone " + id;
      both("stuShapeDelTrigger", {{"id", id}});
    }
    done += std::to_string(step) + ": board " + std::to_string(board) + " " +
            what + "\n";
    Use(board);
    ASSERT_TRUE(Input("mousemove", 5, 5));
    if ((step + 1) % 30 == 0 || step + 1 == steps) {
      ASSERT_TRUE(checkpoint());
    }
  }
  EXPECT_TRUE(hosts_[0].running());
  EXPECT_TRUE(hosts_[1].running());
}

}  // namespace
