/*
 * Exercises the path check and the read-back on a real folder tree in a temporary directory, then
 * the crop arithmetic on numbers alone. The fixture rebuilds the tree for each test that uses it,
 * with files, links and folders placed so that a refused case has one clear cause. The two larger
 * tests are tables whose traces name the failing row.
 */
#include "player/plugin/screenshot_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "player/testing/player_test_util.h"

namespace player {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are written before
  // the next step reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Eight signature bytes and five more make 13, which the size cap test below relies on through
// kPng.size().
const std::string kPng("\x89PNG\r\n\x1a\n rest", 13);

class ScreenshotPathTest : public ::testing::Test {
 protected:
  // Both links lead to things that exist, and to.png even to a valid PNG, so a refusal must come
  // from the link itself. folder.png has a fitting name but the wrong type, and "elsewhere" lies
  // beside home, not in it.
  void SetUp() override {
    home_ = dir_.path() / "home";
    fs::create_directories(home_ / "shots");
    fs::create_directories(dir_.path() / "elsewhere");
    Write(home_ / "shots" / "old.png", kPng);
    Write(home_ / "shots" / "notes.txt", "not a picture at all");
    fs::create_directory_symlink(dir_.path() / "elsewhere", home_ / "link");
    fs::create_symlink(home_ / "shots" / "old.png", home_ / "shots" / "to.png");
    fs::create_directory(home_ / "shots" / "folder.png");
  }
  lorvan::TempDir dir_;
  fs::path home_;
};

TEST_F(ScreenshotPathTest, Table) {
  const std::string h = home_.string();
  // Accepted paths include a doubled slash, which adds no component, and folders that do not exist
  // yet. The sibling row appends "x" to home's own name, which a comparison by string prefix would
  // let through.
  struct {
    std::string path;
    bool ok;
  } cases[] = {
      {h + "/shots/new.png", true},
      {h + "/shots/old.png", true},
      {h + "//shots/old.png", true},
      {h + "/new/folders/shot.png", true},
      {h + "/shots/notes.txt", false},   // an existing non-PNG file
      {h + "/shots/folder.png", false},  // not a regular file
      {h + "/shots/to.png", false},      // a link at the target
      {h + "/link/shot.png", false},     // a link on the way
      {h + "/shots/../../elsewhere/x.png", false},
      {h + "/./shots/x.png", false},
      {h + "/.config/x.png", false},  // a dot component
      {h + "/shots/.hidden.png", false},
      {h, false},  // the home folder itself
      {h + "/", false},
      {h + "x/shot.png", false},  // a sibling sharing a prefix
      {(dir_.path() / "elsewhere" / "x.png").string(), false},
      {"shots/x.png", false},  // relative
      {"", false},
      {h + "/shots/old.png/x.png", false},  // a file as a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const char* why = ScreenshotPathRefusal(c.path, home_);
    // Only refused or not is compared, so the wording of a reason can change freely; it is printed
    // to explain a failure.
    EXPECT_EQ(why == nullptr, c.ok) << (why ? why : "");
  }
  // With an empty home there is no folder to be below, so even a path that passed in the table is
  // refused.
  EXPECT_NE(ScreenshotPathRefusal(h + "/shots/new.png", fs::path()), nullptr);
}

TEST_F(ScreenshotPathTest, ReadBackRefusesLinksAndCapsTheSize) {
  auto bytes = ReadScreenshotFile((home_ / "shots" / "old.png").string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), kPng);
  // Three different causes: the link fails at open because it is not followed, the missing file
  // fails at open too, and the folder is turned down by the regular file test.
  EXPECT_FALSE(ReadScreenshotFile((home_ / "shots" / "to.png").string()));
  EXPECT_FALSE(ReadScreenshotFile((home_ / "shots" / "none.png").string()));
  EXPECT_FALSE(ReadScreenshotFile((home_ / "shots" / "folder.png").string()));
  // The cap is inclusive: the 13-byte file is refused with a cap of 12 and read with a cap of 13.
  EXPECT_FALSE(ReadScreenshotFile((home_ / "shots" / "old.png").string(),
                                  kPng.size() - 1));
  EXPECT_TRUE(
      ReadScreenshotFile((home_ / "shots" / "old.png").string(), kPng.size()));
}

TEST(ScreenshotAreaTest, Arithmetic) {
  // As a width with video 2 and view 1 this makes 4294967294, which int64 holds but the int32
  // result cannot.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct {
    const char* what;
    // Mind the member order: an ask is width, height, x, y, but an area is x, y, width, height. So
    // {160, 120, 10, 20} at equal sizes becomes {10, 20, 160, 120}.
    ScreenshotAsk ask;
    int32_t view_w, view_h;
    float scale;
    // -1 stands for a size not known yet; it refuses the request only when the matching side was
    // asked for.
    int32_t video_w, video_h;
    std::optional<ScreenshotArea> want;
  } cases[] = {
      {"before a view", {160, 120, 0, 0}, 0, 0, 1, 320, 240, std::nullopt},
      {"a view without height", {160}, 320, 0, 1, 320, 240, std::nullopt},
      {"half of a same-size view",
       {160, 120, 10, 20},
       320,
       240,
       1,
       320,
       240,
       ScreenshotArea{10, 20, 160, 120}},
      {"a view half the video",
       {160, 120, 10, 20},
       160,
       120,
       1,
       320,
       240,
       ScreenshotArea{20, 40, 320, 240}},
      {"device scale",
       {100},
       200,
       100,
       2,
       400,
       300,
       ScreenshotArea{0, 0, 400, 0}},
      {"no width: x is 0",
       {std::nullopt, 120, 50, 20},
       320,
       240,
       1,
       320,
       240,
       ScreenshotArea{0, 20, 0, 120}},
      {"nothing given", {}, 320, 240, 1, -1, -1, ScreenshotArea{0, 0, 0, 0}},
      {"unknown video width", {160}, 320, 240, 1, -1, 240, std::nullopt},
      {"unknown video height",
       {std::nullopt, 120},
       320,
       240,
       1,
       320,
       -1,
       std::nullopt},
      // w x W overflows int32 but not int64.
      {"large products",
       {100000, 100000},
       100000,
       100000,
       1,
       40000,
       30000,
       ScreenshotArea{0, 0, 40000, 30000}},
      {"a result beyond int32", {kMax}, 1, 1, 1, 2, 0, std::nullopt},
      // Width and x follow W and the view width, height and y H and the
      // view height: a view of another shape than the video tells them
      // apart.
      {"sides of their own",
       {100, 100, 10, 10},
       400,
       200,
       1,
       640,
       360,
       ScreenshotArea{16, 18, 160, 180}},
      // 1 x 3 / 2 is 1, times the scale 2; the scale first would give 3.
      {"the quotient comes before the scale",
       {1, 1, 1, 1},
       2,
       2,
       2,
       3,
       3,
       ScreenshotArea{2, 2, 2, 2}},
      {"a fractional scale truncates",
       {101, 41},
       320,
       240,
       1.5,
       320,
       240,
       ScreenshotArea{0, 0, 151, 61}},
  };
  // To check a row by hand, take value * video / view, drop the fraction, multiply by the scale
  // and drop the fraction again. In "sides of their own" the width is 100 * 640 / 400 = 160 and y
  // is 10 * 360 / 200 = 18. In "a fractional scale truncates" the width is 101 * 1.5 = 151.5,
  // giving 151.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares optionals, so an expected refusal matches only null and not an area of zeros, which
    // is a valid answer when nothing was asked.
    EXPECT_EQ(ScreenshotAreaFor(c.ask, c.view_w, c.view_h, c.scale, c.video_w,
                                c.video_h),
              c.want);
  }
}

}  // namespace
}  // namespace player
