// Screenshots of the built plug-in: served at the next render from the copy
// being drawn, as PNG in a data URL and optionally a file; the file opened
// in the picture viewer on request.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-render/testing/render_test_support.h"

namespace {

namespace fs = std::filesystem;
using lorvan::ppapi::Frame;
using nlohmann::json;
using render_testing::ColourArg;
using render_testing::kBlue;
using render_testing::kRed;
using render_testing::Picture;
using render_testing::PixelNear;
using render_testing::Premultiplied;
using render_testing::TileTest;

// Compares with the colour at full opacity, allowing 4 of difference for rounding in the
// conversion.
testing::AssertionResult Opaque(const Picture& p,
                                int x,
                                int y,
                                const int yuv[3]) {
  return PixelNear(p.At(x, y), Premultiplied(yuv, 255), 4)
         << " at " << x << "," << y;
}

// Opens one tile with a view of 400 x 300 and a temporary folder for the files. A request waits in
// the plug-in until a frame is rendered, so a test calls Request, then Show, then Result.
class ScreenshotTest : public TileTest {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    Open(399, 299);
  }
  // An empty path asks for the data URL alone, without a file.
  void Request(int type, const std::string& key, const std::string& path) {
    host_.Send(instance_, {{"command", "screenshootSaveFile"},
                           {"shotType", type},
                           {"key", key},
                           {"filePath", path}});
  }
  json Result() { return host_.Next(instance_, "screenshootSaveFileComplete"); }

  lorvan::TempDir temp_{"render_shot"};
  fs::path dir_;
};

// Red fills exactly the 960 columns that a cropped picture keeps and blue the 320 it drops, so any
// blue in the crop means a wrong edge.
const std::vector<std::string> kWide = {"--width=1280", "--height=720",
                                        "--split=cols:960", "--a=81,90,240,255",
                                        "--b=41,240,110,255"};

TEST_F(ScreenshotTest, TypeOneCropsTo960ColumnsTypeZeroKeepsTheWidth) {
  // Both queued before any frame: one per render, in order.
  Request(1, "left", (dir_ / "left.png").string());
  Request(0, "whole", "");
  ASSERT_TRUE(Show(kWide));
  json first = Result();
  ASSERT_TRUE(Show(kWide));
  json second = Result();
  EXPECT_EQ(first["key"], "left");
  EXPECT_EQ(first["isSucceed"], true);
  EXPECT_EQ(second["key"], "whole");
  EXPECT_EQ(second["isSucceed"], true);
  Picture left = render_testing::PictureOfDataUrl(first["base64data"]);
  ASSERT_EQ(left.width, 960);
  ASSERT_EQ(left.height, 720);
  EXPECT_TRUE(Opaque(left, 0, 0, kRed));
  EXPECT_TRUE(Opaque(left, 955, 719, kRed));  // chroma blends at 959
  Picture file = render_testing::ReadPng((dir_ / "left.png").string());
  // The file and the data URL must hold the same pixels, not just the same size.
  EXPECT_EQ(file.rgba, left.rgba);
  Picture whole = render_testing::PictureOfDataUrl(second["base64data"]);
  ASSERT_EQ(whole.width, 1280);
  ASSERT_EQ(whole.height, 720);
  // Column 900 is inside the red part and 1279 is the last column, which exists only when the
  // width was kept.
  EXPECT_TRUE(Opaque(whole, 900, 360, kRed));
  EXPECT_TRUE(Opaque(whole, 1279, 360, kBlue));
}

// The frame's alpha is 40 above and 0 below, yet both halves are expected in full colour. With the
// alpha applied, red would fall to about a sixth of its strength and blue would vanish.
TEST_F(ScreenshotTest, NarrowFrameKeepsItsSizeAndAlphaIsDropped) {
  Request(1, "a", "");
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + ColourArg(kRed, 40),
                    "--b=" + ColourArg(kBlue, 0), "--alpha"}));
  Picture p = render_testing::PictureOfDataUrl(Result()["base64data"]);
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 360);
  EXPECT_TRUE(Opaque(p, 320, 10, kRed));
  EXPECT_TRUE(Opaque(p, 320, 350, kBlue));
}

// The folder made lacks only itself and can be created. The path through no/such lacks two levels,
// so the file fails and not even the upper one may appear.
TEST_F(ScreenshotTest, MissingFolderIsMadeOwnerOnlyOneLevel) {
  const fs::path made = dir_ / "made" / "s.png";
  const fs::path deeper = dir_ / "no" / "such" / "s.png";
  Request(1, "made", made.string());
  Request(1, "deeper", deeper.string());
  ASSERT_TRUE(Show({"--width=64", "--height=36"}));
  EXPECT_EQ(Result()["isSucceed"], true);
  ASSERT_TRUE(Show({"--width=64", "--height=36"}));
  json failed = Result();
  EXPECT_EQ(failed["isSucceed"], false);
  // A file that cannot be written does not cost the page its picture: the data URL is still
  // filled.
  EXPECT_EQ(render_testing::PictureOfDataUrl(failed["base64data"]).width, 64);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "made").c_str(), &st), 0);
  // The folder will hold pictures of a call, so group and others get no access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(render_testing::ReadPng(made.string()).width, 64);
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

// The path names a link to an existing file. Writing must fail instead of following it, and the
// target's text must be unchanged.
TEST_F(ScreenshotTest, FileIsNotWrittenThroughALink) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir_ / "link.png");
  Request(1, "link", (dir_ / "link.png").string());
  ASSERT_TRUE(Show({"--width=64", "--height=36"}));
  json result = Result();
  EXPECT_EQ(result["isSucceed"], false);
  EXPECT_EQ(render_testing::PictureOfDataUrl(result["base64data"]).width, 64);
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST_F(ScreenshotTest, OpenImageFileShowsTheLastFileWritten) {
  // The viewer tells the test which file it was given, through a fifo.
  const fs::path fifo = dir_ / "opened";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path viewer = dir_ / "viewer";
  std::ofstream(viewer) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << fifo.string()
                        << "'\n";
  fs::permissions(viewer, fs::perms::owner_all);
  lorvan::ScopedEnv viewer_env("LORVAN_PICTURE_VIEWER", viewer.c_str());
  // Opened before the viewer can start: the script's redirection blocks until the fifo has a
  // reader. Without O_NONBLOCK this open would in turn wait for a writer.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  // Nothing written yet: nothing starts.
  host_.Send(instance_, {{"command", "openImageFile"}});
  const fs::path first = dir_ / "first.png";
  Request(1, "first", first.string());
  // A screenshot without a file comes last, to show that it does not replace the remembered path
  // of the first.
  Request(1, "none", "");
  ASSERT_TRUE(Show({"--width=64", "--height=36"}));
  Result();
  ASSERT_TRUE(Show({"--width=64", "--height=36"}));
  Result();
  // An empty path must not become a file that has nothing but the extension for a name.
  EXPECT_FALSE(fs::exists(dir_ / ".png"));
  host_.Send(instance_, {{"command", "openImageFile"}});

  std::string opened;
  struct pollfd p = {reader, POLLIN, 0};
  // A read of 0 bytes before any text has come means that no writer is there yet, so the loop goes
  // on; after some text it means the end. If nothing happens for 30 seconds the loop gives up and
  // the comparison fails.
  while (poll(&p, 1, 30'000) > 0) {
    char buffer[512];
    ssize_t n = read(reader, buffer, sizeof(buffer));
    if (n > 0) {
      opened.append(buffer, static_cast<size_t>(n));
    } else if (!opened.empty()) {
      break;  // the viewer closed its end
    }
  }
  close(reader);
  EXPECT_EQ(opened, first.string());
}

}  // namespace
