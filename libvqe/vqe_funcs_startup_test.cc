/*
 * Starts the engine against a scripted library, a fake clock and a temporary directory, then
 * checks what the start leaves behind: library calls, log files, fields and the monitor thread.
 * Further tests cut the start short at its different exits, repeat it, or destroy the engine, and
 * each checks which steps took place. The rest cover `SetIdentifier`, which needs a started
 * library, and `InitVQE`, which does not.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_test_support.h"
#include "shared_files/file_logger.h"

namespace {

namespace fs = std::filesystem;

class StartupTest : public vqe_testing::EngineTest {
 protected:
  // The base class has to run first, since it provides `engine_`. The clock and the prefix must
  // both be in place before a test calls `RunVQE`, which uses them for the log names and the
  // product prefix.
  void SetUp() override {
    EngineTest::SetUp();
    // A start 2^32 + 5 ms after boot names its files with the number 5.
    clock_ = std::make_unique<lorvan::FakeClock>(4294967296LL + 5);
    lorvan::Clock::SetForTesting(clock_.get());
    engine_->SetLogPrefix("zor");
  }
  // The base class cleans up while the fake clock is still installed. The clock is then unhooked
  // before `clock_` is destroyed, so the global pointer never refers to a dead object.
  void TearDown() override {
    EngineTest::TearDown();
    lorvan::Clock::SetForTesting(nullptr);
  }
  // A file that cannot be opened reads as an empty string, so the searches in it fail instead of
  // the helper.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path LogDir(const char* folder) {
    return dir_ / "data" / folder / "logs";
  }

  std::unique_ptr<lorvan::FakeClock> clock_;
};

TEST_F(StartupTest, RunVQECreatesTheLibraryOpensBothLogsAndStartsTheMonitor) {
  engine_->RunVQE2();
  ASSERT_NE(engine_->strovaInterface, nullptr);
  EXPECT_EQ(strova_testing::LiveObjects(), 1);
  EXPECT_EQ(strova_testing::CallsOf("Create").size(), 1u);
  EXPECT_EQ(strova_testing::CallsOf("SetProductPrefix"),
            std::vector<std::string>{R"(["SetProductPrefix","zor"])"});
  EXPECT_EQ(strova_testing::CallsOf("SetHostCallback").size(), 1u);
  EXPECT_TRUE(engine_->monitorThread.joinable());

  EXPECT_TRUE(fs::exists(LogDir("VQE") / "vqe_5.log"));
  EXPECT_TRUE(fs::exists(LogDir("fe") / "fe_5.log"));
  // Log lines may still be on their way to the file when `RunVQE2` returns, so the test waits for
  // the logger to go idle before reading.
  ASSERT_TRUE(
      FileLogger::Instance()->core().WaitIdle(std::chrono::seconds(30)));
  std::string log = Read(LogDir("VQE") / "vqe_5.log");
  // The 5 is the level given to `VQE_LOG`, followed by the source file's name.
  EXPECT_NE(log.find("|5|vqe_funcs_startup.cc|"), std::string::npos) << log;
  EXPECT_NE(log.find("|RunVQE|8.8.9, .1019.2\n"), std::string::npos) << log;

  EXPECT_EQ(engine_->fileSaveDirectory,
            (dir_ / "Desktop").string() + "/笔记截图");
  // Index 63 is the last byte of the brand buffer, which start-up leaves zero whatever the length
  // of the brand.
  EXPECT_EQ(engine_->cpuBrand[63], '\0');
  EXPECT_EQ(engine_->totalMemoryMB.load(), total_memory());

  int window = 0;
  strova_testing::SetAnswer("SetMainWindow", false);
  EXPECT_TRUE(engine_->SetParentWindow(&window));  // the answer is not read
  EXPECT_EQ(engine_->parentWindow, &window);
}

// Of the three old entries only `vqe_1.log`, a file 8 days old, goes. `vqe_2.log` is 6 days old
// and stays, and `kept_folder` is 8 days old but a directory. The new `vqe_5.log` must be there as
// well.
TEST_F(StartupTest, StartUpDeletesLogFilesOlderThanSevenDays) {
  fs::create_directories(LogDir("VQE") / "kept_folder");
  for (const char* name : {"vqe_1.log", "vqe_2.log", "kept_folder"}) {
    fs::path path = LogDir("VQE") / name;
    // The folder already exists, so only the two log names are created as files here.
    if (!fs::exists(path))
      std::ofstream(path) << "old";
    int days = std::string(name) == "vqe_2.log" ? 6 : 8;
    // Ages count against the process clock, the fake one here.
    struct timespec times[2] = {};
    // Eight days are 691200 seconds and six are 518400, on either side of the limit of 604800. The
    // second entry, the modification time, gets the same value.
    times[0].tv_sec = lorvan::Clock::Get()->NowUnixMs() / 1000 - days * 86400;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  engine_->RunVQE2();
  EXPECT_FALSE(fs::exists(LogDir("VQE") / "vqe_1.log"));
  EXPECT_TRUE(fs::exists(LogDir("VQE") / "vqe_2.log"));
  EXPECT_TRUE(fs::exists(LogDir("VQE") / "kept_folder"));
  EXPECT_TRUE(fs::exists(LogDir("VQE") / "vqe_5.log"));
}

// The flag is tested before anything is created, so there is no library call, no monitor and not
// even a log directory.
TEST_F(StartupTest, AfterCefRunSucceedRunVQEOnlyAnswersSuccess) {
  engine_->SetCefRunSucceed();
  EXPECT_EQ(Call("{\"funcName\":\"RunVQE\"}"), kOk);
  EXPECT_EQ(engine_->strovaInterface, nullptr);
  EXPECT_TRUE(strova_testing::CallLog().empty());
  EXPECT_FALSE(engine_->monitorThread.joinable());
  EXPECT_FALSE(fs::exists(LogDir("VQE")));
}

// Creation precedes the opening of the logs, which is why both are still closed. Without a
// library, `SetParentWindow` has to answer false too.
TEST_F(StartupTest, AFailedLibraryCreationLeavesNoLogOpen) {
  strova_testing::SetCreateFails(true);
  EXPECT_EQ(Call("{\"funcName\":\"RunVQE\"}"),
            "{\"code\":-1,\"data\":\"Create Strova interface failed\"}\n");
  EXPECT_EQ(engine_->strovaInterface, nullptr);
  EXPECT_FALSE(FileLogger::Instance()->IsOpen());
  EXPECT_FALSE(FileLogger::Instance2()->IsOpen());
  EXPECT_FALSE(engine_->monitorThread.joinable());
  int window = 0;
  EXPECT_FALSE(engine_->SetParentWindow(&window));
}

// The callback is refused after the library and the logs are set up but before the machine is
// read, so those two remain while the memory total and the brand are still empty.
TEST_F(StartupTest, ARefusedHostCallbackStartsNoMonitor) {
  strova_testing::SetAnswer("SetHostCallback", false);
  EXPECT_EQ(Call("{\"funcName\":\"RunVQE\"}"), kFailed);
  EXPECT_NE(engine_->strovaInterface, nullptr);
  EXPECT_TRUE(FileLogger::Instance()->IsOpen());
  EXPECT_FALSE(engine_->monitorThread.joinable());
  EXPECT_EQ(engine_->totalMemoryMB.load(), 0u);
  EXPECT_EQ(engine_->cpuBrand[0], '\0');
}

TEST_F(StartupTest, ASecondRunVQEReusesTheLibraryObjectAndTheMonitor) {
  EXPECT_EQ(Call("{\"funcName\":\"RunVQE\"}"), kOk);
  StrovaInterface* library = engine_->strovaInterface;
  // The thread id tells a kept monitor from a replaced one, which `joinable()` alone could not.
  std::thread::id monitor = engine_->monitorThread.get_id();
  EXPECT_EQ(Call("{\"funcName\":\"RunVQE\"}"), kOk);
  EXPECT_EQ(engine_->strovaInterface, library);
  EXPECT_EQ(engine_->monitorThread.get_id(), monitor);
  EXPECT_EQ(strova_testing::LiveObjects(), 1);
  EXPECT_EQ(strova_testing::CallsOf("Create").size(), 1u);
}

TEST_F(StartupTest, DestructionStopsTheMonitorThenReleasesTheLibrary) {
  engine_->RunVQE2();
  ASSERT_TRUE(engine_->monitorThread.joinable());
  engine_.reset();
  EXPECT_EQ(strova_testing::LiveObjects(), 0);
  std::vector<std::string> log = strova_testing::CallLog();
  ASSERT_FALSE(log.empty());
  // `rfind` with position 0 matches only at the start, so this asks whether the last recorded call
  // is `Terminate`: nothing, the monitor's events included, may reach the library after it.
  EXPECT_EQ(log.back().rfind("[\"Terminate\"", 0), 0u) << log.back();
  EXPECT_FALSE(FileLogger::Instance()->IsOpen());
}

TEST_F(StartupTest, SetIdentifier) {
  EXPECT_EQ(Call("SetIdentifier", R"({"userid":"u1"})"),
            kFailed);  // no library
  engine_->RunVQE2();
  strova_testing::ClearCallLog();
  // `calls` is compared with the whole call log, so it also fixes the order, user information
  // before token, and an empty list means that the library was not touched.
  struct Case {
    const char* params;
    const char* answer;
    const char* user_id;  // null: nothing stored or handed over
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"userid":"u1","usernumber":"n1","appToken":"t1"})",
       kOk,
       "u1",
       {R"(["SetUserInfo","u1","n1"])", R"(["SetAppToken","t1"])"}},
      {R"({"userid":123,"usernumber":7})",
       kOk,
       "123",
       {R"(["SetUserInfo","123",""])", R"(["SetAppToken",""])"}},
      {R"({"userid":true})",
       kOk,
       "true",
       {R"(["SetUserInfo","true",""])", R"(["SetAppToken",""])"}},
      {R"({"usernumber":"n1"})", kFailed, nullptr, {}},
      {R"({"userid":null})", kFailed, nullptr, {}},
      {R"(["u1"])", kFailed, nullptr, {}},
      {"null", kFailed, nullptr, {}},
      {R"({"userid":["u1"]})", kFailed, nullptr, {}},  // jsoncpp throws
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The marker is set again for each row, so a refused request shows by leaving "before" in both
    // fields.
    engine_->userId = "before";
    engine_->mediaFileId = "before";
    strova_testing::ClearCallLog();
    EXPECT_EQ(Call("SetIdentifier", c.params), c.answer);
    EXPECT_EQ(engine_->userId, c.user_id ? c.user_id : "before");
    EXPECT_EQ(engine_->mediaFileId, engine_->userId);
    EXPECT_EQ(strova_testing::CallLog(), c.calls);
  }
}

// No `RunVQE` comes first, and the last call has no parameters at all; the answer stays the same.
TEST_F(StartupTest, InitVQEAnswersItsObjectWithAnyParams) {
  for (const char* params : {"null", "{}", "[1]", "\"x\""})
    EXPECT_EQ(Call("InitVQE", params),
              "{\"code\":0,\"data\":{\"initVQE\":1}}\n");
  EXPECT_EQ(Call("{\"funcName\":\"InitVQE\"}"),
            "{\"code\":0,\"data\":{\"initVQE\":1}}\n");
}

}  // namespace
