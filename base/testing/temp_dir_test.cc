/*
 * Checks TempDir and ScopedEnv against the real file system and process environment. Each test
 * lets the object under test go out of scope in an inner block and then looks at what remains,
 * since the cleanup in the destructors is the point.
 */
#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"

namespace lorvan {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, PrivateFolderRemovedWithEverythingInIt) {
  fs::path kept;
  {
    TempDir a("temp_dir_test"), b("temp_dir_test");
    kept = a.path();
    ASSERT_TRUE(fs::is_directory(a.path()));
    EXPECT_NE(a.path(), b.path());
    // Compares the folders themselves, not their spelling, so a trailing slash or a link in the
    // temporary path does no harm.
    EXPECT_TRUE(
        fs::equivalent(a.path().parent_path(), fs::temp_directory_path()));
    EXPECT_EQ((fs::status(a.path()).permissions() & fs::perms::all),
              fs::perms::owner_all);
    EXPECT_EQ(a.str(), a.path().string());
    fs::create_directories(a.path() / "deep/er");
    std::ofstream(a.path() / "deep/er/file") << "x";
    // Since b is destroyed before a, this link already dangles when a's tree is removed.
    fs::create_symlink(b.path(), a.path() / "link");
    std::ofstream(b.path() / "outside") << "y";
  }
  EXPECT_FALSE(fs::exists(kept));
}

// The removal has to delete the link itself and not follow it; `outside` is still alive at the
// check, so only `inside` could have removed the file.
TEST(TempDirTest, LinkTargetsOutsideAreLeftAlone) {
  TempDir outside("temp_dir_test");
  std::ofstream(outside.path() / "keep") << "y";
  {
    TempDir inside("temp_dir_test");
    fs::create_directory_symlink(outside.path(), inside.path() / "link");
  }
  EXPECT_TRUE(fs::exists(outside.path() / "keep"));
}

TEST(ScopedEnvTest, SetsOrUnsetsAndPutsBackWhatWasThere) {
  const char* kName = "LORVAN_SCOPED_ENV_TEST";
  // Unset and empty are separate states here: {"old", ""} must give a variable that is set but
  // empty, and {"", "new"} must end with an empty one, not an unset one.
  const struct {
    const char* before;  // null: unset
    const char* during;  // null: unset
  } kCases[] = {
      {nullptr, "new"}, {nullptr, nullptr}, {"old", "new"},
      {"old", nullptr}, {"old", ""},        {"", "new"},
  };
  for (const auto& c : kCases) {
    if (c.before)
      setenv(kName, c.before, 1);
    else
      unsetenv(kName);
    {
      ScopedEnv env(kName, c.during);
      const char* now = getenv(kName);
      ASSERT_EQ(now != nullptr, c.during != nullptr);
      if (c.during) {
        EXPECT_STREQ(now, c.during);
      }
    }
    const char* after = getenv(kName);
    ASSERT_EQ(after != nullptr, c.before != nullptr);
    if (c.before) {
      EXPECT_STREQ(after, c.before);
    }
  }
  // The last case leaves the variable set to "", so it is removed for later tests.
  unsetenv(kName);
}

}  // namespace
}  // namespace lorvan
