/*
 * Checks the text of the system and performance answers character by character. The fixture lays
 * out a small tree of system files for the information cache to read and writes the monitor's
 * readings straight into the engine's fields, so the expected strings do not depend on the
 * machine. Other tests leave both out to see the answers before start-up, or fill the brand to its
 * limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "libvqe/family_test_support.h"
#include "libvqe/system_info.h"

namespace {

namespace fs = std::filesystem;

class SystemFunctionsTest : public vqe_testing::FamilyTest {
 protected:
  // The root is set for the whole process, so it is put back before the next test can read through
  // it.
  void TearDown() override {
    vqe_system::SetRootForTesting("");
    FamilyTest::TearDown();
  }
  void Write(const std::string& relative, const std::string& text) {
    fs::path path = dir_ / "root" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A machine with one graphics chip, as the cache reads it at start-up.
  void FillCache() {
    // The version answer joins name, version and kernel release as "Debian
    // GNU/Linux12(6.1.0-18-amd64)", without the line ends. The hardware address and the board name
    // keep theirs, as the expected answers show.
    Write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    Write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    Write("proc/sys/kernel/hostname", "classroom-pc\n");
    Write("sys/class/dmi/id/product_name", "ThinkPad X1\n");
    Write("sys/class/net/eth0/address", "52:54:00:12:34:56\n");
    Write("sys/class/drm/card0/device/uevent", "DRIVER=i915\n");
    // The file counts bytes: 2147483648 / 1048576 gives the 2048 MB expected in the answer.
    Write("sys/class/drm/card0/device/mem_info_vram_total", "2147483648\n");
    // The root must point at the finished tree before `InitSystemData` reads it; files written
    // later would not be in the cache.
    vqe_system::SetRootForTesting((dir_ / "root").string());
    engine_->systemInfo.InitSystemData();
  }
  // The values agree with each other: 6144 of 8192 MB is a load of 75%. All of them differ, so a
  // field printed in the wrong place shows up in the answer.
  void SetReadings() {
    std::strcpy(engine_->cpuBrand, "Example CPU @ 2.60GHz");
    uint64_t hertz = 2600000000u;
    std::memcpy(engine_->cpuFrequency, &hertz, sizeof(hertz));
    engine_->totalMemoryMB = 8192;
    engine_->usedMemoryMB = 6144;
    engine_->cpuUsage = 37;
    engine_->memoryUsage = 75;
    engine_->diskTotalMB = 476000;
    engine_->diskFreeMB = 120000;
  }
};

TEST_F(SystemFunctionsTest, AnswersTheTextFormsExactly) {
  FillCache();
  SetReadings();
  struct Case {
    bool small_class;
    const char* name;
    const char* answer;
  } cases[] = {
      {false, "GetCurrentPerform",
       "{\"code\":0,\"data\":\"CPU info:Example CPU @ 2.60GHz, Total Physical "
       "Memory:8192 MB, CPU load:37%, Memory load:75%\"}\n"},
      // The used memory travels as freePhysicalMemory.
      {true, "GetCurrentPerform",
       "{\"code\":0,\"data\":\"{'totalDiskSpace':'476000','freeDiskSpace':"
       "'120000','totalPhysicalMemory':'8192','freePhysicalMemory':'6144',"
       "'cpuLoad':'37'}\"}\n"},
      {false, "GetCPUType",
       "{\"code\":0,\"data\":\"{'cpuType':'Example CPU @ 2.60GHz','cpuFreq':"
       "'2600000000HZ'}\"}\n"},
      {true, "GetOSVersion",
       "{\"code\":0,\"data\":\"{'osVersion':'Debian GNU/Linux12(6.1.0-18-"
       "amd64)'}\"}\n"},
      {false, "GetPCInfo",
       "{\"code\":0,\"data\":{\"host\":\"classroom-pc\",\"mac\":"
       "\"52:54:00:12:34:56\\n\"}}\n"},
      {false, "GetSystemInfo",
       "{\"code\":0,\"data\":{\"MemoryLoad\":75,\"baseBoardInfo\":\" ThinkPad "
       "X1\\n\",\"cpuInfo\":\"Example CPU @ 2.60GHz\",\"cpuLoad\":37,"
       "\"displayType\":[\" i915\\n\"],\"freeDiskSpace\":120000,"
       "\"freePhysicalMemory\":6144,\"host\":\"classroom-pc\",\"mac\":"
       "\"52:54:00:12:34:56\\n\",\"osVersion\":\"Debian GNU/Linux12(6.1.0-18-"
       "amd64)\",\"totalDiskSpace\":476000,\"totalPhysicalMemory\":8192,"
       "\"totalVideoMemory\":\" 2048 MB\\n\"}}\n"},
      {false, "GetUserSystemInfo", kFailed},
      {false, "GetBrightness", kFailed},
      {false, "SetBrightness", kFailed},
      {false, "GetCurrentPerformEx", kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row, since only `GetCurrentPerform` changes its form with it: the sentence when
    // false, the quoted list when true.
    engine_->smallClass = c.small_class;
    // The `level` parameter means nothing to these functions; it shows that extra input does not
    // change an answer.
    EXPECT_EQ(Call(c.name, "{\"level\":3}"), c.answer);
  }
  // No row may have reached the library, not even those that fail.
  EXPECT_TRUE(scripted_->Calls().empty());
}

// Neither the cache nor the readings are filled here, yet the three calls succeed with zeros and
// empty texts.
TEST_F(SystemFunctionsTest, BeforeTheFirstReadingsItReportsZerosAndNoBrand) {
  EXPECT_EQ(Call("{\"funcName\":\"GetCurrentPerform\"}"),
            "{\"code\":0,\"data\":\"CPU info:, Total Physical Memory:0 MB, "
            "CPU load:0%, Memory load:0%\"}\n");
  EXPECT_EQ(Call("{\"funcName\":\"GetCPUType\"}"),
            "{\"code\":0,\"data\":\"{'cpuType':'','cpuFreq':'0HZ'}\"}\n");
  EXPECT_EQ(Call("{\"funcName\":\"GetOSVersion\"}"),
            "{\"code\":0,\"data\":\"{'osVersion':''}\"}\n");
}

TEST_F(SystemFunctionsTest, ABrandOfSixtyThreeCharactersStaysWhole) {
  std::string brand(63, 'x');
  // Copies 63 bytes and no terminator, so the string ends at the last byte of the buffer, which is
  // still zero.
  std::memcpy(engine_->cpuBrand, brand.data(), brand.size());
  EXPECT_EQ(Call("{\"funcName\":\"GetCPUType\"}"),
            "{\"code\":0,\"data\":\"{'cpuType':'" + brand +
                "','cpuFreq':'0HZ'}\"}\n");
}

}  // namespace
