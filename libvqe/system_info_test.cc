/*
 * Checks the machine readings against a small fixture tree in a temporary directory, so the
 * expected numbers do not depend on the machine. The fixture points the reading root at the tree
 * before each test and back to "/" afterwards, and tests write only the files they need. The disk
 * and live-source tests run without the fixture and use the real system.
 */
#include "libvqe/system_info.h"
#include "base/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class SystemInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    vqe_system::SetRootForTesting(root_.string());
  }
  // The root is process-wide, so leaving it set would point later tests at this test's tree.
  void TearDown() override { vqe_system::SetRootForTesting(""); }
  void Write(const std::string& relative, const std::string& text) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A machine with 8 GiB, one graphics chip and two network interfaces.
  void WriteMachine() {
    // The second row differs from the first, so a reader that took a single processor's ticks
    // would fail the checks.
    Write("proc/stat",
          "cpu  4705 150 1120 16250 520 30 25 0 0 0\n"
          "cpu0 2000 50 500 8000 200 10 10 0 0 0\n");
    Write("proc/meminfo",
          "MemTotal:        8388608 kB\n"
          "MemFree:         1048576 kB\n"
          "MemAvailable:    2097152 kB\n");
    Write("proc/cpuinfo",
          "processor\t: 0\n"
          "model name\t: Example CPU @ 2.60GHz\n"
          "cpu MHz\t\t: 2600.000\n");
    Write("etc/os-release",
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
          "NAME=\"Debian GNU/Linux\"\n"
          "VERSION_ID=\"12\"\n");
    Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    Write("proc/sys/kernel/hostname", "classroom-pc\n");
    Write("sys/class/dmi/id/product_name", "ThinkPad X1\n");
    Write("sys/class/net/lo/address", "00:00:00:00:00:00\n");
    Write("sys/class/net/eth0/address", "52:54:00:12:34:56\n");
    Write("sys/class/drm/card0/device/uevent",
          "DRIVER=i915\nPCI_ID=8086:9A49\n");
    Write("sys/class/drm/card0/device/mem_info_vram_total", "2147483648\n");
    // A connector, not a card: the name has more than digits after "card", so the card scan passes
    // it over.
    Write("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
  }

  // Declared before root_, which is initialised from its path; members are built in declaration
  // order.
  lorvan::TempDir temp_{"vqe_sysroot"};
  const fs::path root_ = temp_.path();
};

TEST_F(SystemInfoTest, ReadsTheFixtureMachine) {
  WriteMachine();
  cpusample s;
  cpu_sample(s);
  EXPECT_EQ(s.systemTicks, 1120u + 30 + 25);
  EXPECT_EQ(s.userTicks, 4705u + 150);
  EXPECT_EQ(s.idleTicks, 16250u + 520);
  EXPECT_EQ(total_memory(), 8192u);
  EXPECT_EQ(used_memory(), 6144u);
  EXPECT_EQ(vqe_system::GetCpuBrand(), "Example CPU @ 2.60GHz");
  EXPECT_EQ(vqe_system::GetCpuFrequencyHz(), 2600000000u);
  // Once the kHz file exists it wins over the cpuinfo figure, which stays in place.
  Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3100000\n");
  EXPECT_EQ(vqe_system::GetCpuFrequencyHz(), 3100000000u);

  SystemInfo info;
  EXPECT_TRUE(info.InitSystemData());
  // Built from NAME, VERSION_ID and the kernel release, not PRETTY_NAME, and joined without
  // blanks.
  EXPECT_EQ(info.OsVersion(), "Debian GNU/Linux12(6.1.0-18-amd64)");
  EXPECT_EQ(info.BaseBoardInfo(), " ThinkPad X1\n");
  EXPECT_EQ(info.Host(), "classroom-pc");
  // The loopback interface is passed over.
  EXPECT_EQ(info.MacAddress(), "52:54:00:12:34:56\n");
  EXPECT_EQ(info.TotalVideoMemory(), " 2048 MB\n");
  ASSERT_EQ(info.DisplayType().size(), 1u);
  EXPECT_EQ(info.DisplayType()[0], " i915\n");
}

TEST_F(SystemInfoTest, MissingSourcesGiveZerosAndEmptyTexts) {
  // Starts non-zero, so the zeros must come from the call.
  cpusample s = {1, 2, 3};
  cpu_sample(s);
  EXPECT_EQ(s.systemTicks + s.userTicks + s.idleTicks, 0u);
  EXPECT_EQ(total_memory(), 0u);
  EXPECT_EQ(used_memory(), 0u);
  EXPECT_EQ(vqe_system::GetCpuBrand(), "");
  EXPECT_EQ(vqe_system::GetCpuFrequencyHz(), 0u);
  SystemInfo info;
  info.InitSystemData();
  EXPECT_EQ(info.OsVersion(), "");
  EXPECT_EQ(info.BaseBoardInfo(), "");
  EXPECT_EQ(info.Host(), "");
  EXPECT_EQ(info.MacAddress(), "");
  EXPECT_EQ(info.TotalVideoMemory(), "");
  EXPECT_EQ(info.DisplayType(), std::vector<std::string>{""});
}

TEST_F(SystemInfoTest, MalformedSourcesGiveZeros) {
  // Wrong label and too few numbers, both reasons to refuse the line.
  Write("proc/stat", "intr 1 2 3\n");
  Write("proc/meminfo", "MemTotal: lots kB\n");
  Write("proc/cpuinfo", "cpu MHz : fast\n");
  cpusample s;
  cpu_sample(s);
  EXPECT_EQ(s.systemTicks + s.userTicks + s.idleTicks, 0u);
  EXPECT_EQ(total_memory(), 0u);
  EXPECT_EQ(used_memory(), 0u);
  EXPECT_EQ(vqe_system::GetCpuFrequencyHz(), 0u);
  // Available above total is not a reading either.
  Write("proc/meminfo", "MemTotal: 100 kB\nMemAvailable: 200 kB\n");
  EXPECT_EQ(used_memory(), 0u);
}

TEST_F(SystemInfoTest, TicksAreCutTo32Bits) {
  // Each non-zero count is 2^32 plus a small rest: 10 user, 1 system and 2 idle ticks remain after
  // the cut.
  Write("proc/stat", "cpu 4294967306 0 4294967297 4294967298 0 0 0\n");
  cpusample s;
  cpu_sample(s);
  EXPECT_EQ(s.userTicks, 10u);
  EXPECT_EQ(s.systemTicks, 1u);
  EXPECT_EQ(s.idleTicks, 2u);
}

TEST(DiskSpaceTest, ReadsTheVolumeOfAPathAndZerosOnFailure) {
  float total = -1, free = -1;
  EXPECT_TRUE(vqe_system::GetFreeDiskSpaceAt("/tmp", total, free));
  EXPECT_GT(total, 0);
  EXPECT_GE(total, free);
  // The earlier call left real figures in both variables, so the zeros below prove that failure
  // overwrites them.
  EXPECT_FALSE(
      vqe_system::GetFreeDiskSpaceAt("/nonexistent/folder", total, free));
  EXPECT_EQ(total, 0);
  EXPECT_EQ(free, 0);
}

TEST(RealMachineTest, TheLiveSourcesAnswerPlausibly) {
  vqe_system::SetRootForTesting("");
  cpusample s;
  cpu_sample(s);
  // Widened first so that the sum cannot wrap at 32 bits.
  EXPECT_GT(uint64_t(s.userTicks) + s.systemTicks + s.idleTicks, 0u);
  EXPECT_GT(total_memory(), 0u);
  EXPECT_LE(used_memory(), total_memory());
}

}  // namespace
