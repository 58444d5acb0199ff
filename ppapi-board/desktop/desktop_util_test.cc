#include "ppapi-board/desktop/desktop_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/testing/temp_dir.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

namespace fs = std::filesystem;

// The rows cover blanks and ";" in folder names, the shallowest path that still works, and paths
// that are too short, relative or empty.
TEST(DesktopUtilTest, BundlePathsFromThePluginPath) {
  struct Row {
    const char* plugin;
    const char* contents;
  } rows[] = {
      {"/opt/Lorvan.app/Contents/Frameworks/plugins/libppapi-board.so",
       "/opt/Lorvan.app/Contents"},
      {"/home/a b/c;d/Contents/Frameworks/plugins/x.so",
       "/home/a b/c;d/Contents"},
      {"/a/b/c/x.so", "/a"},
      {"/b/c/x.so", ""},  // no folder left above
      {"/x.so", ""},
      {"libppapi-board.so", ""},
      {"relative/Frameworks/plugins/x.so", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plugin);
    std::string contents = row.contents;
    EXPECT_EQ(ContentsDirForPluginPath(row.plugin), contents);
    // Both derived paths follow from the contents column and must stay empty with it, never a bare
    // "/Resources".
    EXPECT_EQ(ResourceDirForPluginPath(row.plugin),
              contents.empty() ? "" : contents + "/Resources");
    EXPECT_EQ(SnipProgramForPluginPath(row.plugin),
              contents.empty() ? "" : contents + "/Frameworks/Voze.vuv");
  }
}

TEST(DesktopUtilTest, TheLibraryFindsItsOwnRealPath) {
  SetPluginPathForTesting("");
  std::string path = PluginPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(fs::exists(path));  // this test program, which holds the code
  // The real path has been found and kept by now, so this shows that an override still wins over
  // it.
  SetPluginPathForTesting("/somewhere/Contents/Frameworks/plugins/p.so");
  EXPECT_EQ(GetResourceDir(), "/somewhere/Contents/Resources");
  SetPluginPathForTesting("");
}

TEST(DesktopUtilTest, ToolPicturesDecodeAndMissingOnesAreNone) {
  for (int id = 0; id < TOOL_IMAGE_COUNT; ++id) {
    SCOPED_TRACE(ToolImageName(id));
    sk_sp<SkImage> image =
        LoadToolImageFrom(LORVAN_RESOURCES_DIR, static_cast<TOOL_IMAGE_ID>(id));
    ASSERT_TRUE(image);
    // The delete picture is 16 pixels square, the others 32.
    int side = id == TOOL_IMAGE_DELETE ? 16 : 32;
    EXPECT_EQ(image->width(), side);
    EXPECT_EQ(image->height(), side);
  }
  EXPECT_STREQ(ToolImageName(3), "drag.png");
  EXPECT_STREQ(ToolImageName(6), "adjust.png");
  // 8 is TOOL_IMAGE_COUNT, the first id past the table.
  EXPECT_STREQ(ToolImageName(8), "");
  EXPECT_FALSE(LoadToolImageFrom("", TOOL_IMAGE_DRAG));
  EXPECT_FALSE(LoadToolImageFrom("/nonexistent", TOOL_IMAGE_DRAG));
  {
    lorvan::TempDir folder("board_images");
    ASSERT_FALSE(folder.path().empty());
    // The file can be read but not decoded, which is a different way to none than the missing file
    // above.
    std::ofstream(folder.path() / "adjust.png") << "not a picture";
    EXPECT_FALSE(LoadToolImageFrom(folder.str(), TOOL_IMAGE_ADJUST));
  }
  // Through the plug-in's own path, as the cursors and the image tool ask.
  SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  EXPECT_TRUE(loadImageFromResource(TOOL_IMAGE_DRAG));
  EXPECT_TRUE(loadImageFromResource(TOOL_IMAGE_ADJUST));
  // Clears the override so that it does not reach tests that run later in this process.
  SetPluginPathForTesting("");
}

// A bundle below a folder whose name holds spaces and ";", with a snipping
// program that reports how it was started into a FIFO.
class SnipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    ASSERT_FALSE(root_.empty());
    fs::path frameworks = root_ / "Contents" / "Frameworks";
    fs::create_directories(frameworks / "plugins");
    program_ = frameworks / "Voze.vuv";
    fifo_ = frameworks / "started";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // The script writes its own path and its argument count, as in "/x/Voze.vuv|0". The inner
    // quotes keep a path with blanks in one piece.
    std::ofstream(program_) << "#!/bin/sh\n"
                               "printf '%s|%s\\n' \"$0\" \"$#\" > \""
                            << fifo_.string() << "\"\n";
    // StartSnip skips a file without execute permission, which a newly written one lacks.
    ASSERT_EQ(chmod(program_.c_str(), 0700), 0);
    // Read and write: our own writer end keeps the FIFO from reading as
    // ended before the program opens it.
    reader_ = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
  }
  void TearDown() override {
    if (reader_ >= 0)
      close(reader_);
  }
  std::string PluginFile() {
    return (root_ / "Contents/Frameworks/plugins/libppapi-board.so").string();
  }
  // The program's report: waits for the writer.
  std::string Started() {
    std::string text;
    // A read may return part of the line, so the pieces are joined until the line end arrives.
    while (text.find('\n') == std::string::npos) {
      struct pollfd p = {reader_, POLLIN, 0};
      // After 30 seconds without data the text so far is returned, and the caller's comparison
      // fails instead of hanging.
      if (poll(&p, 1, 30000) <= 0)
        break;
      char buffer[512];
      ssize_t n = read(reader_, buffer, sizeof(buffer));
      // EAGAIN only means there is nothing to read yet, so the loop polls again; other errors end
      // it.
      if (n > 0)
        text.append(buffer, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN)
        break;
    }
    return text;
  }

  lorvan::TempDir temp_{"snip test;"};
  fs::path root_, program_, fifo_;
  // Stays -1 when SetUp stops early, and TearDown then closes nothing.
  int reader_ = -1;
};

TEST_F(SnipTest, ScreenSnapshotStartsTheBundledProgramWithoutAShell) {
  BoardHarness board;
  ASSERT_TRUE(board.loaded());
  PP_Instance id = board.Create();
  // No library is created at this path; only its text is used to find the bundle.
  SetPluginPathForTesting(PluginFile());
  // No page on show: nothing starts.
  board.Command(id, "screenSnapshot", {{"minimize", true}});
  std::string log = board.TakeLog();
  EXPECT_FALSE(log.find("snip path:") != std::string::npos) << log;
  // Puts an empty page on show directly, since the command starts nothing without one.
  board.OnMain(id, [](WBInstanceTestPeer& p) {
    p.current_page() = std::make_shared<WBPage>(
        p.board(), "", 0, 0, SkISize::Make(0, 0), p.page_size(), "");
  });
  // A number is not accepted for the boolean: 1 is reported as if the key were missing, and the
  // command stops there.
  board.Command(id, "screenSnapshot", {{"minimize", 1}});
  log = board.TakeLog();
  EXPECT_TRUE(
      HasLogLine(log, "GetCaptureImageParams", "cannot find minimize key"));
  EXPECT_TRUE(
      HasLogLine(log, "ScreenSnapshot",
                 std::to_string(id) + ", GetCaptureImageParams failed"));
  for (bool minimize : {true, false}) {
    board.Command(id, "screenSnapshot", {{"minimize", minimize}});
    // Waits for the script, so the start is proved and not just logged. The 0 shows that the
    // minimize value is not passed on as an argument.
    EXPECT_EQ(Started(), program_.string() + "|0\n");
    log = board.TakeLog();
    EXPECT_TRUE(HasLogLine(log, "StartSnip", "snip path:" + program_.string()))
        << log;
  }
}

}  // namespace
