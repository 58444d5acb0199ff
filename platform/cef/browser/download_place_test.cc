#include "platform/cef/browser/download_place.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace lorvan::cef {
namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(DownloadPlaceTest, NumberedNamesFitAndKeepTheirExtension) {
  const std::string course = "\xe7\xac\xac" + Repeat("\xe8\xaf\xbe", 82);
  const struct {
    std::string name;
    int n;
    std::string expected;
  } kCases[] = {
      {"f.bin", 0, "f.bin"},
      {"f.bin", 2, "f (2).bin"},
      {"f.tar.gz", 1, "f (1).tar.gz"},
      {"notes", 1, "notes (1)"},
      {".profile", 1, ".profile (1)"},
      {"a.b.pdf", 1, "a.b (1).pdf"},
      // 253 bytes: the stem loses whole characters, three bytes each.
      {course + ".pdf", 0, course + ".pdf"},
      {course + ".pdf", 1, course.substr(0, 246) + " (1).pdf"},
      {Repeat("L", 248) + ".bin", 1, Repeat("L", 247) + " (1).bin"},
      {Repeat("L", 300), 0, Repeat("L", 255)},
      // An extension with no room beside it is cut as part of the stem.
      {"a." + Repeat("x", 260), 1, ("a." + Repeat("x", 249)) + " (1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string got = NumberedName(c.name, c.n, 255);
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(got.size(), 255u);
  }
}

// Two downloads of the same long name both land, the second beside the
// first under a shortened numbered name.
TEST(DownloadPlaceTest, LongNamesArePlacedBesideEachOther) {
  TempDir dir("lorvan_download_place");
  const std::string name = "\xe7\xac\xac" + Repeat("\xe8\xaf\xbe", 82) + ".pdf";
  std::vector<fs::path> placed;
  for (const char* body : {"one", "two"}) {
    const fs::path from = dir.path() / (std::string("tmp-") + body);
    std::ofstream(from) << body;
    placed.push_back(PlaceWithoutOverwriting(from, dir.path() / name));
    ASSERT_FALSE(placed.back().empty()) << strerror(errno);
    EXPECT_FALSE(fs::exists(from));
  }
  EXPECT_EQ(placed[0].filename().string(), name);
  EXPECT_NE(placed[1], placed[0]);
  EXPECT_TRUE(fs::exists(placed[1]));
}

// A copy to another file system that fails says why, and leaves nothing
// at the name it tried.
TEST(DownloadPlaceTest, AFailedCopyAcrossFileSystemsGivesItsCause) {
  TempDir dir("lorvan_download_place");
  TempDir other("/dev/shm/lorvan_download_place");
  struct stat a {
  }, b{};
  ASSERT_EQ(stat(dir.path().c_str(), &a), 0);
  ASSERT_EQ(stat(other.path().c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm is a file system of its own";
  // A folder cannot be copied as a file.
  const fs::path from = other.path() / "folder";
  fs::create_directories(from);
  errno = 0;
  EXPECT_TRUE(PlaceWithoutOverwriting(from, dir.path() / "f.bin").empty());
  EXPECT_NE(errno, EIO);
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(fs::exists(dir.path() / "f.bin"));
}

}  // namespace
}  // namespace lorvan::cef
