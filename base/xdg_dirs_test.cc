/*
 * Runs the folder getters inside a temporary tree, with HOME pointing into it and the XDG
 * variables cleared, so the settings of the real account do not affect the results. Tests add
 * variables or a user-dirs.dirs file where they need them, and mostly check both the returned path
 * and the folder on disk. The fallback runtime folder is the exception, as it lives directly under
 * /tmp.
 */
#include "base/xdg_dirs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

namespace fs = std::filesystem;

// Points HOME at a fresh folder and clears the XDG variables, like a new
// account on a fresh machine.
class XdgDirsTest : public ::testing::Test {
 protected:
  // With an empty temporary path, root_ and home_ would be relative to the working directory, so
  // no test body may run.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  void WriteUserDirs(const std::string& text) {
    // An ofstream creates no folders, and home_ itself does not exist yet.
    EnsureDir(home_ / ".config");
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << text;
  }

  // The order of these members matters: root_ is built from temp_, home_ from root_ and home_env_
  // from home_. Destruction runs the other way, so the environment settings go before the folder
  // they point into.
  TempDir temp_{"xdg_test"};
  const fs::path root_ = temp_.path();
  const fs::path home_ = root_ / "home";
  ScopedEnv home_env_{"HOME", home_.c_str()};
  ScopedEnv data_{"XDG_DATA_HOME", nullptr};
  ScopedEnv cache_{"XDG_CACHE_HOME", nullptr};
  ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
};

TEST_F(XdgDirsTest, DefaultsAreCreatedWithTheirParents) {
  EXPECT_EQ(HomeDir(), home_);
  // The home folder is missing at the start, so the getters have to create it along with its
  // subfolders.
  EXPECT_FALSE(fs::exists(home_));
  const struct {
    fs::path (*get)();
    fs::path expected;
  } kCases[] = {
      {DataHome, home_ / ".local/share"},
      {CacheHome, home_ / ".cache"},
      {ConfigHome, home_ / ".config"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.get(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
  }
}

TEST_F(XdgDirsTest, AbsoluteVariablesWinRelativeOnesAreIgnored) {
  ScopedEnv cache("XDG_CACHE_HOME", (root_ / "c/deep").c_str());
  ScopedEnv data("XDG_DATA_HOME", "relative/data");
  ScopedEnv config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(CacheHome(), root_ / "c/deep");
  EXPECT_TRUE(fs::is_directory(root_ / "c/deep"));
  EXPECT_EQ(DataHome(), home_ / ".local/share");
  EXPECT_EQ(ConfigHome(), home_ / ".config");
  // An ignored relative value must not leave a folder in the working directory either.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(XdgDirsTest, RuntimeDir) {
  struct stat st;
  {
    // Set in an inner block, because the fallback below needs the variable unset again.
    ScopedEnv runtime("XDG_RUNTIME_DIR", (root_ / "run").c_str());
    EXPECT_EQ(RuntimeDir(), root_ / "run");
    ASSERT_EQ(stat((root_ / "run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  fs::path fallback = RuntimeDir();
  EXPECT_EQ(fallback.parent_path(), "/tmp");
  // lstat, so that a link in place of the folder would fail the next check.
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Repeated calls must agree, whether the answer is the fixed name or the random one made once
  // per process.
  EXPECT_EQ(RuntimeDir(), fallback);
}

TEST_F(XdgDirsTest, UserDirsFileIsParsed) {
  // Once the C++ escapes are resolved, the pictures line holds Pi\"cs and has blanks before the
  // key and around the '='.
  WriteUserDirs(
      "# comment\n"
      "XDG_DESKTOP_DIR=\"$HOME/My Desk\"\n"
      "XDG_DOCUMENTS_DIR=\"" +
      (root_ / "docs").string() +
      "\"\n"
      "  XDG_PICTURES_DIR = \"$HOME/Pi\\\"cs\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"relative/videos\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOMEdir\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/first\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/second\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOME/unterminated\n");
  // Both spellings of DESKTOP find one entry because the kind is upper-cased first. MUSIC has
  // nothing after "$HOME/" and gives the home folder, and PUBLICSHARE lacks its closing quote and
  // takes the default.
  const struct {
    const char* kind;
    fs::path expected;
  } kCases[] = {
      {"DESKTOP", home_ / "My Desk"},
      {"desktop", home_ / "My Desk"},
      {"DOCUMENTS", root_ / "docs"},
      {"PICTURES", home_ / "Pi\"cs"},
      {"MUSIC", home_},
      {"VIDEOS", home_ / "Videos"},       // not absolute: fallback
      {"DOWNLOAD", home_ / "Downloads"},  // "$HOMEdir" is not $HOME
      {"TEMPLATES", home_ / "second"},
      {"PUBLICSHARE", home_ / "Public"},
      {"NO_SUCH_KIND", home_},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UserDir(c.kind), c.expected) << c.kind;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.kind;
  }
}

TEST_F(XdgDirsTest, UserDirsFallBackWithoutAFile) {
  EXPECT_EQ(UserDir("DESKTOP"), home_ / "Desktop");
  EXPECT_EQ(UserDir("DOCUMENTS"), home_ / "Documents");
  EXPECT_TRUE(fs::is_directory(home_ / "Desktop"));
}

TEST_F(XdgDirsTest, EnsureDirModesAndFailures) {
  fs::path deep = root_ / "a/b/c";
  EXPECT_TRUE(EnsureDir(deep, 0700));
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  // mkdir applies the umask, but 0700 has no group or other bits, so a common mask such as 022
  // leaves it unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(EnsureDir(deep));  // already there
  std::ofstream(root_ / "file") << "x";
  // Here mkdir reports EEXIST, which EnsureDir lets pass; its final folder check is what gives
  // false.
  EXPECT_FALSE(EnsureDir(root_ / "file"));
  EXPECT_FALSE(EnsureDir(root_ / "file/sub"));
  EXPECT_FALSE(EnsureDir(""));
}

}  // namespace
}  // namespace lorvan
