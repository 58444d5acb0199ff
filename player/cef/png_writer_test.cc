/*
 * Checks the PNG writer from outside: pictures built in memory go through savePNGImage, and the
 * tests look at what is then on disk. Picture supplies valid planes with padded rows, ReadPng
 * decodes the result with libpng's simplified API, and each test works in a temporary folder of
 * its own. Pixels, file modes, refused targets and refused pictures are covered.
 */
#include "player/cef/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/testing/temp_dir.h"
#include "player/testing/player_test_util.h"

namespace {

namespace fs = std::filesystem;

// An I420 picture, every row of Y at `y_of(row)`, chroma neutral.
struct Picture {
  // The strides exceed the width, so a writer that took rows as packed would drift. Chroma rows
  // round up: height 361 has 181 of them. `shot` points into the vectors, so it is good only while
  // this Picture lives.
  Picture(int w, int h, int (*y_of)(int))
      : y(static_cast<size_t>(w + 16) * h),
        u(static_cast<size_t>(w / 2 + 8) * ((h + 1) / 2), 128),
        v(u.size(), 128) {
    shot.width = w;
    shot.height = h;
    shot.lineSizes[0] = w + 16;
    shot.lineSizes[1] = shot.lineSizes[2] = w / 2 + 8;
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w + 16; ++x)
        y[r * (w + 16) + x] = static_cast<uint8_t>(y_of(r));
    }
    shot.data[0] = y.data();
    shot.data[1] = u.data();
    shot.data[2] = v.data();
  }
  std::vector<uint8_t> y, u, v;
  ScreenshotCtx shot{};
};

int Black(int) {
  return 16;
}
// Only the unpaired last row of a 361-row picture is white, so losing it or repeating its
// neighbour shows.
int WhiteLastOf361(int row) {
  return row == 360 ? 235 : 16;
}

// Decodes to RGBA whatever the file holds, then puts the file's own format back into `image`, so
// that a caller can check how it was stored.
bool ReadPng(const fs::path& path, png_image* image, std::vector<uint8_t>* px) {
  *image = {};
  image->version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(image, path.c_str()))
    return false;
  const png_uint_32 original = image->format;
  image->format = PNG_FORMAT_RGBA;
  px->resize(PNG_IMAGE_SIZE(*image));
  const bool ok =
      png_image_finish_read(image, nullptr, px->data(), 0, nullptr) != 0;
  image->format = original;
  return ok;
}

TEST(PngWriterTest, WritesRgbaOfThePictureSize) {
  lorvan::TempDir dir;
  struct Case {
    int height;
    int (*y_of)(int);
  } cases[] = {{360, Black}, {361, WhiteLastOf361}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Picture picture(640, c.height, c.y_of);
    const fs::path path = dir.path() / ("shot" + std::to_string(c.height));
    ASSERT_EQ(savePNGImage(path.c_str(), &picture.shot), 0);
    png_image image;
    std::vector<uint8_t> px;
    ASSERT_TRUE(ReadPng(path, &image, &px));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, static_cast<png_uint_32>(c.height));
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    for (int row : {0, c.height - 2, c.height - 1}) {
      // Luma 16 is black and 235 white in BT.601's limited range, so they come out as 0 and 255,
      // give or take 1 for rounding.
      const uint8_t want = c.y_of(row) == 16 ? 0 : 255;
      for (int x : {0, 320, 639}) {
        const uint8_t* p = &px[(static_cast<size_t>(row) * 640 + x) * 4];
        EXPECT_NEAR(p[0], want, 1) << row << "," << x;
        EXPECT_NEAR(p[2], want, 1) << row << "," << x;
        EXPECT_EQ(p[3], 255);
      }
    }
  }
}

TEST(PngWriterTest, MakesMissingFoldersOwnerWritable) {
  lorvan::TempDir dir;
  // With no umask the modes on disk are exactly those the writer asked for. It is put back before
  // the first ASSERT, which could leave the test early.
  const mode_t old = umask(0);
  Picture picture(64, 32, Black);
  const fs::path path = dir.path() / "a" / "b" / "shot.png";
  EXPECT_EQ(savePNGImage(path.c_str(), &picture.shot), 0);
  umask(old);
  for (const fs::path& p : {dir.path() / "a", dir.path() / "a" / "b"}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << p;
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(PngWriterTest, RefusesLinksAndOtherNonRegularTargets) {
  lorvan::TempDir dir;
  Picture picture(64, 32, Black);
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "keep"; }
  const fs::path link = dir.path() / "link.png";
  fs::create_symlink(victim, link);
  EXPECT_EQ(savePNGImage(link.c_str(), &picture.shot), -1);
  EXPECT_EQ(player_testing::ReadFile(victim), "keep");
  const fs::path fifo = dir.path() / "fifo.png";
  // Nobody reads this FIFO, so a plain blocking open for writing would hang the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(savePNGImage(fifo.c_str(), &picture.shot), -1);
  EXPECT_EQ(savePNGImage((dir.path()).c_str(), &picture.shot), -1);
}

TEST(PngWriterTest, RefusesUnusablePictures) {
  lorvan::TempDir dir;
  const fs::path path = dir.path() / "bad.png";
  Picture picture(64, 32, Black);
  ScreenshotCtx shot = picture.shot;
  shot.data[1] = nullptr;
  EXPECT_EQ(savePNGImage(path.c_str(), &shot), -1);
  shot = picture.shot;
  // One byte short of the 64 luma samples in a row.
  shot.lineSizes[0] = 63;
  EXPECT_EQ(savePNGImage(path.c_str(), &shot), -1);
  shot = picture.shot;
  shot.height = 0;
  EXPECT_EQ(savePNGImage(path.c_str(), &shot), -1);
  // The three refusals share one path, so this shows that none of them got as far as creating the
  // file.
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
