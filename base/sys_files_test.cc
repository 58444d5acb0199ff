/*
 * Feeds the readers small fixture files below a temporary root, so that results do not depend on
 * the machine, and gives the two text parsers their strings directly. Tests that need files build
 * them with Write, and two of them first check the empty result before anything is written.
 */
#include "base/sys_files.h"
#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

namespace fs = std::filesystem;

// A fixture tree standing in for "/".
class SysFilesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  void Write(const std::string& relative, const std::string& text) {
    fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the test reads it.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Must stay before root_: members are initialised in order of declaration, and root_ is taken
  // from temp_.
  TempDir temp_{"sys_files"};
  const std::string root_ = temp_.str();
};

TEST(SysFilePathTest, RootsWithAndWithoutSlash) {
  EXPECT_EQ(SysFilePath("", "proc/stat"), "/proc/stat");
  EXPECT_EQ(SysFilePath("/", "proc/stat"), "/proc/stat");
  EXPECT_EQ(SysFilePath("/tmp/t", "proc/stat"), "/tmp/t/proc/stat");
  EXPECT_EQ(SysFilePath("/tmp/t/", "proc/stat"), "/tmp/t/proc/stat");
}

TEST_F(SysFilesTest, ReadsWholeFilesAndFirstLines) {
  Write("proc/sys/kernel/hostname", "  box \r\nsecond\n");
  std::string text;
  ASSERT_TRUE(ReadSysFile(root_, "proc/sys/kernel/hostname", &text));
  EXPECT_EQ(text, "  box \r\nsecond\n");
  // The line is cut at the "\n" and still ends in " \r", which the trimming removes.
  EXPECT_EQ(ReadSysFirstLine(root_, "proc/sys/kernel/hostname"), "box");
  EXPECT_FALSE(ReadSysFile(root_, "missing", &text));
  EXPECT_EQ(ReadSysFirstLine(root_, "missing"), "");
  EXPECT_EQ(TrimSysText(" \t\n"), "");
}

TEST(ProcValueTest, FirstEntryOfTheKey) {
  const std::string text =
      "MemTotal:       16303828 kB\n"
      "no colon here\n"
      "model name\t: First CPU\n"
      "model name\t: Second CPU\n";
  std::string value;
  ASSERT_TRUE(FindProcValue(text, "MemTotal", &value));
  EXPECT_EQ(value, "16303828 kB");
  ASSERT_TRUE(FindProcValue(text, "model name", &value));
  EXPECT_EQ(value, "First CPU");
  // Keys match as a whole, so "model" does not find "model name".
  EXPECT_FALSE(FindProcValue(text, "model", &value));
}

TEST(OsReleaseValueTest, QuotesAndEscapes) {
  const std::string text =
      "NAME=\"Debian \\\"GNU\\\"/Linux\"\n"
      "VERSION_ID='12'\n"
      "ID=debian\n"
      "ODD=\"unclosed\n";
  EXPECT_EQ(OsReleaseValue(text, "NAME", false), "Debian \\\"GNU\\\"/Linux");
  EXPECT_EQ(OsReleaseValue(text, "NAME", true), "Debian \"GNU\"/Linux");
  EXPECT_EQ(OsReleaseValue(text, "VERSION_ID", false), "12");
  EXPECT_EQ(OsReleaseValue(text, "ID", true), "debian");
  // The value opens with a quote but ends in "d", so there is no pair to remove.
  EXPECT_EQ(OsReleaseValue(text, "ODD", false), "\"unclosed");
  EXPECT_EQ(OsReleaseValue(text, "VERSION", true), "");
}

TEST_F(SysFilesTest, OsVersionText) {
  EXPECT_EQ(ReadOsVersionText(root_, true), "");
  Write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  EXPECT_EQ(ReadOsVersionText(root_, false),
            "Debian GNU/Linux12(6.1.0-18-amd64)");
}

TEST_F(SysFilesTest, FirstMacAddressSkipsLoopbackAndZeros) {
  EXPECT_EQ(ReadFirstMacAddress(root_), "");
  Write("sys/class/net/lo/address", "00:00:00:00:00:00\n");
  Write("sys/class/net/a0/address", "00:00:00:00:00:00\n");
  Write("sys/class/net/wlan0/address", "aa:bb:cc:dd:ee:02\n");
  Write("sys/class/net/eth0/address", "aa:bb:cc:dd:ee:01\n");
  // In name order these are a0, eth0, lo and wlan0: a0 is passed over for its zeros, and eth0 wins
  // although wlan0 was written first.
  EXPECT_EQ(ReadFirstMacAddress(root_), "aa:bb:cc:dd:ee:01\n");
}

}  // namespace
}  // namespace lorvan
