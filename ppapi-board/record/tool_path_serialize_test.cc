/*
 * Runs the page journal against a temporary data folder and compares what it writes, restores and
 * sweeps with exact expected results. The tests put a journal's text on disk or queue changes
 * through a fake page, then look at the file, at what the fake page was given, or at both. Writes
 * run on the journal's own thread, so a test that needs them on disk waits with Drain() or Stop().
 * Some tests leave that thread unstarted, so that queued changes stay off the disk and a rebuild
 * has to count them in.
 */
#include "ppapi-board/record/tool_path_serialize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-board/record/fake_journaled_page.h"

namespace fs = std::filesystem;

namespace {

// The second field is the object's id and the third its action: 1 adds, 2 deletes. The first is
// the kind number, 3 for a line.
constexpr char kLineA[] =
    "3,p4,1,4278190080,1,2.000000,0.000000,0.000000,50.000000,50.000000";
constexpr char kLineADeleted[] =
    "3,p4,2,4278190080,1,2.000000,0.000000,0.000000,50.000000,50.000000";
constexpr char kLineB[] =
    "2,p3,1,4278190335,1,2.000000,10.000000,110.000000,20.000000,80.000000";

// A missing file reads as "" just like an empty one, so tests for which the difference matters ask
// fs::exists() as well.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ToolPathPtr Line(const std::string& id, int action = 1) {
  SkPaint paint;
  paint.setColor(SK_ColorBLACK);
  auto r = std::make_unique<ToolPath>(PATH_LINE, paint);
  r->id = id;
  r->action = action;
  r->path.moveTo(0, 0);
  r->path.lineTo(1, 1);
  return r;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.str();
    ASSERT_FALSE(root_.empty());
    // Set before the first journal call, as the base folder is made under this variable's folder
    // and has to land in the temporary one.
    data_home_.emplace("XDG_DATA_HOME", (root_ + "/data").c_str());
    base_ = root_ + "/data/vrnd/wbfile/";
  }
  // The journal stops first: its thread may still run queued tasks, which belong under the test's
  // clock and XDG_DATA_HOME.
  void TearDown() override {
    journal_.Stop();
    lorvan::Clock::SetForTesting(nullptr);
    data_home_.reset();
  }
  // Returns once every task queued before has run.
  void Drain() {
    // The queue runs in order on one thread, so this task comes after the earlier ones. It needs
    // Start() to have been called, or the wait has no end.
    std::promise<void> done;
    journal_.AddTask([&done] { done.set_value(); });
    done.get_future().wait();
  }
  // Pages from here share one journal, room7/12-3. Empty content writes nothing and leaves a file
  // from an earlier call in place, so a later Page("") sees the lines already there.
  std::shared_ptr<FakeJournaledPage> Page(const std::string& content) {
    std::string path = journal_.GetToolPathFileName("room7", "", 12, 3);
    if (!content.empty())
      std::ofstream(path) << content;
    return std::make_shared<FakeJournaledPage>(path);
  }

  lorvan::TempDir temp_{"journal_test"};
  std::string root_, base_;
  std::optional<lorvan::ScopedEnv> data_home_;
  ToolPathSerialize journal_;
};

TEST_F(JournalTest, JournalPaths) {
  EXPECT_EQ(journal_.GetToolPathFileName("room7", "", 12, 3),
            base_ + "room7/12-3");
  // The sub folder brings a slash of its own. The file system reads // as one slash, but pending
  // changes are kept by the path as a string, so the spelling matters.
  EXPECT_EQ(journal_.GetToolPathFileName("room7", "h5ppt", 12, 2),
            base_ + "room7/h5ppt//12-2");
  // Joined to the base, these would name a nested folder, the base itself, its parent or an
  // absolute path.
  for (const char* bad : {"a/b", ".", "..", "/etc"})
    EXPECT_EQ(journal_.GetToolPathFileName(bad, "", 1, 2), "") << bad;
  for (const std::string& dir :
       {root_ + "/data/vrnd", base_, base_ + "room7", base_ + "room7/h5ppt"}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

TEST_F(JournalTest, NoBaseFolderMeansNoJournal) {
  std::ofstream(root_ + "/file") << "x";
  lorvan::ScopedEnv data_home("XDG_DATA_HOME", (root_ + "/file").c_str());
  EXPECT_EQ(ToolPathSerialize::MakeWbFolder(), "");
  EXPECT_EQ(journal_.GetToolPathFileName("room7", "", 12, 3), "");
  // With "" as the base, a relative path would put the class folder into the working directory.
  EXPECT_FALSE(fs::exists("room7"));
}

TEST_F(JournalTest, AddAndDeleteRestoredWithFlagEmptiesTheFile) {
  auto page = Page(std::string(kLineA) + "\n" + kLineADeleted + "\n");
  // With `record` true and no object left in force, the restore truncates the journal and leaves
  // the stream open.
  journal_.RestorePage(page, true);
  EXPECT_TRUE(page->added.empty());
  EXPECT_EQ(page->repaints, 0);
  EXPECT_TRUE(page->ToolPathFileStream().is_open());
  EXPECT_EQ(ReadAll(page->GetToolPathFileName()), "");
}

TEST_F(JournalTest, EmptyLineBetweenTwoLinesRestoresBoth) {
  auto page = Page(std::string(kLineA) + "\n\n" + kLineB + "\n");
  journal_.RestorePage(page, true);
  EXPECT_EQ(page->added, (std::vector<std::string>{"p4", "p3"}));
  EXPECT_EQ(page->flags[0], std::make_pair(true, false));
  EXPECT_EQ(page->repaints, 1);
  // A courseware step restores without undo records.
  auto step = Page("");
  // This page brings no content of its own and restores the two lines still in the shared file.
  // The second flag is the opposite of `record`.
  journal_.RestorePage(step, false);
  EXPECT_EQ(step->flags[0], std::make_pair(true, true));
  std::vector<std::string> lines;
  journal_.GetPageToolStrings(page, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{kLineA, kLineB}));
}

TEST_F(JournalTest, RestoreCancelsInJournalOrder) {
  auto page =
      Page(std::string(kLineA) + "\n" + kLineB + "\n" + kLineADeleted + "\n" +
           kLineA + "\n" + kLineADeleted + "\n" + kLineA + "\nnot a line\n");
  // Line by line the objects in force are p4; p4 p3; p3; p3 p4; p3; p3 p4. An object added again
  // goes behind the others, and the text that is no line is passed over.
  journal_.RestorePage(page, true);
  EXPECT_EQ(page->added, (std::vector<std::string>{"p3", "p4"}));
}

TEST_F(JournalTest, MissingFileRestoresNothingAndTheOpenTaskCreatesIt) {
  journal_.Start();
  auto page = Page("");
  journal_.RestorePage(page, true);
  EXPECT_TRUE(page->added.empty());
  EXPECT_EQ(page->repaints, 0);
  EXPECT_FALSE(fs::exists(page->GetToolPathFileName()));
  journal_.OpenToolPathFile(page);
  Drain();
  EXPECT_TRUE(fs::exists(page->GetToolPathFileName()));
}

TEST_F(JournalTest, WritesOpensAndCloses) {
  journal_.Start();
  auto page = Page("");
  journal_.OpenToolPathFile(page);
  journal_.OpenToolPathFile(page);  // the second leaves it appending
  journal_.SerializeToolPath(page, Line("a"));
  // A comma in the id would shift the fields after it, so this record leaves no line.
  journal_.SerializeToolPath(page, Line("bad,id"));
  journal_.CloseToolPathFile(page);
  // Queued after the close and before the next open, it finds no open stream and is lost. The
  // reopening appends, which keeps the line of "a".
  journal_.SerializeToolPath(page, Line("dropped"));
  journal_.OpenToolPathFile(page);
  journal_.SerializeToolPath(page, Line("b", 2));
  Drain();
  EXPECT_EQ(ReadAll(page->GetToolPathFileName()),
            "3,a,1,4278190080,0,0.000000,0.000000,0.000000,1.000000,1.000000\n"
            "3,b,2,4278190080,0,0.000000,0.000000,0.000000,1.000000,"
            "1.000000\n");
  journal_.ClearContentsOfToolPathFile(page);
  journal_.SerializeToolPath(page, Line("c"));
  Drain();
  EXPECT_EQ(ReadAll(page->GetToolPathFileName()),
            "3,c,1,4278190080,0,0.000000,0.000000,0.000000,1.000000,"
            "1.000000\n");
}

TEST_F(JournalTest, StopRunsTheQueuedLines) {
  journal_.Start();
  auto page = Page("");
  journal_.OpenToolPathFile(page);
  for (int i = 0; i < 1000; ++i)
    journal_.SerializeToolPath(page, Line("l" + std::to_string(i)));
  journal_.CloseToolPathFile(page);
  journal_.Stop();
  std::vector<std::string> lines;
  journal_.GetPageToolStrings(page, lines);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.back().substr(0, 7), "3,l999,");
}

TEST_F(JournalTest, RestoreSeesLinesQueuedBeforeIt) {
  journal_.Start();
  auto writer = Page("");
  journal_.OpenToolPathFile(writer);
  for (int i = 0; i < 200; ++i)
    journal_.SerializeToolPath(writer, Line("l" + std::to_string(i)));
  auto rebuilt =
      std::make_shared<FakeJournaledPage>(writer->GetToolPathFileName());
  // By now some of the 200 lines may be on disk and the rest still queued; together they have to
  // give 200 objects, none twice.
  journal_.RestorePage(rebuilt, true);
  EXPECT_EQ(rebuilt->added.size(), 200u);
  EXPECT_FALSE(rebuilt->ToolPathFileStream().is_open());  // not truncated
}

// Another board may have removed the object, or cleared the page, since
// this one showed it: its deletion line goes in only while the object is
// in force on disk, or it would bring the object back.
TEST_F(JournalTest, ADeletionIsWrittenOnlyWhileItsObjectIsInForce) {
  journal_.Start();
  const std::string a = std::string(kLineA) + "\n";
  const std::string gone = std::string(kLineADeleted) + "\n";
  // The last line that touches p4 decides: after add, delete, add it is in force again, and CLEAR
  // counts as its deletion.
  const struct {
    std::string before;
    bool written;
  } rows[] = {
      {a, true},
      {a + gone, false},
      {a + "CLEAR\n", false},
      {a + gone + a, true},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    auto page = Page(row.before);
    journal_.OpenToolPathFile(page);
    journal_.AmendToolPathFile(page, {{kLineADeleted, false}});
    journal_.CloseToolPathFile(page);
    Drain();
    EXPECT_EQ(ReadAll(page->GetToolPathFileName()),
              row.before + (row.written ? gone : ""));
    // The last row needs this: Page("") writes nothing and would find the file of the row before.
    fs::remove(page->GetToolPathFileName());
  }
}

// A peer's object reaches every board of the page: relayed again to a
// board after another journalled it, even removed or cleared since, it is
// a repeat and not written. A plain bringing back is written.
TEST_F(JournalTest, ARelayedObjectIsWrittenOnlyWhenTheJournalNeverNamedIt) {
  journal_.Start();
  const std::string a = std::string(kLineA) + "\n";
  const std::string gone = std::string(kLineADeleted) + "\n";
  const std::string b = std::string(kLineB) + "\n";
  // With `unseen` a mere mention of p4 blocks the line, even one before CLEAR; without it, p4
  // being out of force is enough to have it written.
  const struct {
    std::string before;
    bool unseen;
    bool written;
  } rows[] = {
      {"", true, true},
      {b, true, true},
      {a, true, false},
      {a + gone, true, false},
      {a + "CLEAR\n" + b, true, false},
      {a + gone, false, true},
      {a + "CLEAR\n", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    auto page = Page(row.before);
    journal_.OpenToolPathFile(page);
    journal_.AmendToolPathFile(page, {{kLineA, true, row.unseen}});
    journal_.CloseToolPathFile(page);
    Drain();
    EXPECT_EQ(ReadAll(page->GetToolPathFileName()),
              row.before + (row.written ? a : ""));
    fs::remove(page->GetToolPathFileName());
  }
}

// What is queued and not on disk yet counts for a page built meanwhile and
// for the sync manager's reading (here no task thread runs them at all).
TEST_F(JournalTest, ARebuildSeesTheChangesNotOnDiskYet) {
  auto writer = Page(std::string(kLineB) + "\n");
  journal_.SerializeToolPath(writer, Line("a"));
  journal_.SerializeToolPath(writer, Line("c"));
  journal_.AmendToolPathFile(
      writer,
      {{"3,a,2,4278190080,0,0.000000,0.000000,0.000000,1.000000,1.000000",
        false}});
  auto rebuilt =
      std::make_shared<FakeJournaledPage>(writer->GetToolPathFileName());
  journal_.RestorePage(rebuilt, true);
  EXPECT_EQ(rebuilt->added, (std::vector<std::string>{"p3", "c"}));
  // A clear, and its undo, not on disk either.
  auto cleared = std::make_shared<std::vector<std::string>>();
  journal_.ClearToolPathFileForAll(writer, cleared);
  auto empty =
      std::make_shared<FakeJournaledPage>(writer->GetToolPathFileName());
  journal_.RestorePage(empty, false);
  EXPECT_TRUE(empty->added.empty());
  journal_.RestoreClearedLines(writer, cleared);
  auto back =
      std::make_shared<FakeJournaledPage>(writer->GetToolPathFileName());
  journal_.RestorePage(back, false);
  EXPECT_EQ(back->added, (std::vector<std::string>{"p3", "c"}));
  std::vector<std::string> lines;
  journal_.GetPageToolStrings(writer, lines);
  // One line in the file, then a, c, the deletion of a, the clear marker and the two lines the
  // undo brings back: 1 + 6 = 7.
  EXPECT_EQ(lines.size(), 7u);  // the file's line and six queued
  EXPECT_EQ(ReadAll(writer->GetToolPathFileName()), std::string(kLineB) + "\n");
  // Counted by change, not by line: the undo is one change though it brings back two lines, so two
  // adds, a deletion, a clear and an undo make 5.
  EXPECT_EQ(journal_.PendingChanges(writer->GetToolPathFileName()), 5u);
}

TEST_F(JournalTest, TasksHoldTheirPageUntilTheyRan) {
  journal_.Start();
  std::weak_ptr<FakeJournaledPage> weak;
  {
    auto page = Page("");
    weak = page;
    journal_.OpenToolPathFile(page);
    journal_.SerializeToolPath(page, Line("a"));
  }
  Drain();
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(ReadAll(base_ + "room7/12-3"), "");
}

// Returns nothing because ASSERT_EQ needs a void function. The no-follow flag ages a symlink
// itself rather than its target.
void SetAge(const std::string& path, int64_t now, int64_t age) {
  timespec times[2] = {{static_cast<time_t>(now - age), 0},
                       {static_cast<time_t>(now - age), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

TEST_F(JournalTest, ExpirySweep) {
  const int64_t now = 1700000000;
  // The 999 ms past the second must not count: 604800 s is the limit itself and stays, 604801 s
  // goes.
  lorvan::FakeClock clock(1000, now * 1000 + 999);
  lorvan::Clock::SetForTesting(&clock);
  ASSERT_NE(journal_.GetToolPathFileName("kept", "", 1, 1), "");
  ASSERT_NE(journal_.GetToolPathFileName("old", "ppt", 1, 1), "");
  std::ofstream(base_ + "old/1-1") << kLineA;
  std::ofstream(base_ + "loose") << "x";
  fs::create_directory(root_ + "/outside");
  std::ofstream(root_ + "/outside/f") << "x";
  fs::create_directory_symlink(root_ + "/outside", base_ + "link");
  // Ages are set after the files are made, since creating an entry renews its folder's
  // modification time. The link's target is aged too, so following the link would find something
  // expired.
  SetAge(base_ + "kept", now, ToolPathSerialize::kExpireSeconds);
  SetAge(base_ + "old", now, ToolPathSerialize::kExpireSeconds + 1);
  SetAge(base_ + "loose", now, 100 * ToolPathSerialize::kExpireSeconds);
  SetAge(root_ + "/outside", now, 100 * ToolPathSerialize::kExpireSeconds);
  SetAge(base_ + "link", now, 100 * ToolPathSerialize::kExpireSeconds);
  journal_.DeleteExpireFiles();
  EXPECT_TRUE(fs::exists(base_ + "kept"));
  EXPECT_FALSE(fs::exists(base_ + "old"));
  EXPECT_TRUE(fs::exists(base_ + "loose"));
  EXPECT_TRUE(fs::is_symlink(base_ + "link"));
  EXPECT_TRUE(fs::exists(root_ + "/outside/f"));
}

TEST_F(JournalTest, ClearDocToolFiles) {
  journal_.Start();
  ASSERT_NE(journal_.GetToolPathFileName("room7", "h5ppt", 12, 2), "");
  std::ofstream(base_ + "room7/h5ppt/12-2") << kLineA;
  ASSERT_NE(journal_.GetToolPathFileName("room7", "", 12, 3), "");
  std::ofstream(base_ + "room7/12-3") << kLineA;
  // ".." would name the folder above the base.
  fs::create_directories(root_ + "/data/vrnd/h5ppt");
  journal_.ClearDocToolFiles("..", "h5ppt");
  // An empty sub folder would name the whole class folder, so this call has to remove nothing.
  journal_.ClearDocToolFiles("room7", "");
  Drain();
  EXPECT_TRUE(fs::exists(root_ + "/data/vrnd/h5ppt"));
  EXPECT_TRUE(fs::exists(base_ + "room7/h5ppt/12-2"));
  journal_.ClearDocToolFiles("room7", "h5ppt");
  Drain();
  EXPECT_FALSE(fs::exists(base_ + "room7/h5ppt"));
  EXPECT_TRUE(fs::exists(base_ + "room7/12-3"));
}

}  // namespace
