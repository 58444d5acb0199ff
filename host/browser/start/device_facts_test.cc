/*
 * Checks the machine facts against small file trees written into a temporary directory, whose path
 * is passed as the root in place of "/". Each test writes the files it needs with Put, calls the
 * readers and compares their exact text, line ends and leading blanks included. The real machine's
 * files therefore do not influence the results.
 */
#include "host/browser/start/device_facts.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace client {
namespace {

namespace fs = std::filesystem;

class DeviceFactsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  // Creates the parent folders first, since an ofstream does not. Opening truncates, so a second
  // Put to the same path replaces the text, which the loops further down rely on.
  void Put(const std::string& relative, const std::string& text) {
    fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  lorvan::TempDir temp_{"device_facts"};
  // Initialised from temp_, so it has to stay declared after it.
  const std::string root_ = temp_.str();
};

TEST_F(DeviceFactsTest, ReadsTheMachineFromItsFiles) {
  Put("etc/os-release",
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  Put("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  // The second processor's different model name shows that the first entry wins.
  Put("proc/cpuinfo",
      "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-8700 CPU @ "
      "3.20GHz\n\nprocessor\t: 1\nmodel name\t: other\n");
  Put("proc/meminfo", "MemTotal:       16303412 kB\nMemFree: 1 kB\n");
  // Interfaces go in name order; loopback and all-zero addresses are
  // skipped.
  Put("sys/class/net/lo/address", "00:00:00:00:00:00\n");
  Put("sys/class/net/dummy0/address", "00:00:00:00:00:00\n");
  Put("sys/class/net/wlan0/address", "22:22:22:22:22:22\n");
  // Written after wlan0 but expected as the result, so creation order does not matter. dummy0
  // sorts earlier still and is passed over for its zeros.
  Put("sys/class/net/eth1/address", "11:11:11:11:11:11\n");

  EXPECT_EQ(ReadOsVersionText(root_), "Debian GNU/Linux12(6.1.0-18-amd64)");
  DeviceFacts facts = ReadDeviceFacts(root_);
  EXPECT_EQ(facts.device_id, "11:11:11:11:11:11\n");
  EXPECT_EQ(facts.processor, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n");
  EXPECT_EQ(facts.memory, " 16 GB\n");
  long major, minor, patch;
  ReadSystemVersion(&major, &minor, &patch, root_);
  EXPECT_EQ(major, 12);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(patch, 0);
}

TEST_F(DeviceFactsTest, MissingSourcesGiveEmptyFacts) {
  EXPECT_EQ(ReadOsVersionText(root_), "");
  DeviceFacts facts = ReadDeviceFacts(root_);
  EXPECT_EQ(facts.device_id, "");
  EXPECT_EQ(facts.processor, "");
  EXPECT_EQ(facts.memory, "");
  // Starting at 9 proves that the parts are set to 0 even when the file is missing.
  long major = 9, minor = 9, patch = 9;
  ReadSystemVersion(&major, &minor, &patch, root_);
  EXPECT_EQ(major + minor + patch, 0);
}

TEST_F(DeviceFactsTest, MemoryAndVersionForms) {
  struct Case {
    const char* meminfo;
    const char* memory;
  } memory_cases[] = {
      {"MemTotal: 524288 kB\n", " 512 MB\n"},
      {"MemTotal: 8040000 kB\n", " 8 GB\n"},
      {"MemTotal: none\n", ""},
  };
  // 524288 kB lies below the 786432 kB limit and stays in MB: (524288 + 512) / 1024 is 512.
  // 8040000 kB is about 7.67 GB and rounds to 8.
  for (const Case& c : memory_cases) {
    Put("proc/meminfo", c.meminfo);
    EXPECT_EQ(ReadDeviceFacts(root_).memory, c.memory) << c.meminfo;
  }
  struct Version {
    const char* id;
    long major, minor, patch;
  } versions[] = {
      {"VERSION_ID=\"22.04\"\n", 22, 4, 0},
      {"VERSION_ID=3.18.4\n", 3, 18, 4},
      {"VERSION_ID=\"rolling\"\n", 0, 0, 0},
  };
  for (const Version& v : versions) {
    Put("etc/os-release", std::string("NAME=X\n") + v.id);
    long major, minor, patch;
    ReadSystemVersion(&major, &minor, &patch, root_);
    EXPECT_EQ(major, v.major) << v.id;
    EXPECT_EQ(minor, v.minor) << v.id;
    EXPECT_EQ(patch, v.patch) << v.id;
  }
}

}  // namespace
}  // namespace client
