/*
 * Checks the path and URI conversions against each other in both directions, with spaces, quotes,
 * URI delimiters and UTF-8 bytes, then checks which URIs are refused.
 */
#include "platform/desktop/file_uri.h"

#include <gtest/gtest.h>

namespace lorvan::desktop {
namespace {

TEST(FileUriTest, PathsRoundTripThroughEncodedUris) {
  struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/tmp/a b.mp4", "file:///tmp/a%20b.mp4"},
      {"/x/it's \"q\"#?%", "file:///x/it%27s%20%22q%22%23%3F%25"},
      {"/\xE7\xAC\x94", "file:///%E7%AC%94"},
      {"/a-b_c.d~e/", "file:///a-b_c.d~e/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUriFromPath(c.path), c.uri);
    std::string path;
    ASSERT_TRUE(PathFromFileUri(c.uri, &path)) << c.uri;
    EXPECT_EQ(path, c.path);
  }
}

TEST(FileUriTest, OnlyLocalWellFormedFileUrisGiveAPath) {
  // Filled beforehand to show that a refused URI leaves the output as it was, even when decoding
  // fails partway, as with "%zz".
  std::string path = "untouched";
  for (const char* bad : {"http://x/a", "file://elsewhere/a", "file:///a%2",
                          "file:///a%zz", "file:///a%00b", "file:", "/tmp/a"}) {
    EXPECT_FALSE(PathFromFileUri(bad, &path)) << bad;
  }
  EXPECT_EQ(path, "untouched");
  ASSERT_TRUE(PathFromFileUri("file://localhost/a%41", &path));
  EXPECT_EQ(path, "/aA");
}

}  // namespace
}  // namespace lorvan::desktop
