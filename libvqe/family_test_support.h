// Shared by the page-function family tests: a host callback that can be
// scripted beyond the recording one, and a fixture that can give the engine
// a library object and an open engine log without running the start-up.
#ifndef LORVAN_LIBVQE_FAMILY_TEST_SUPPORT_H_
#define LORVAN_LIBVQE_FAMILY_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libvqe/vqe_test_support.h"
#include "platform/strova/strova_interface.h"
#include "platform/strova/strova_testing.h"
#include "shared_files/file_logger.h"

namespace vqe_testing {

class ScriptedHostCallback : public RecordingHostCallback {
 public:
  // Host names whose check answers false; "" stands for the website check.
  std::set<std::string> failing;
  // What CheckWebsiteDNS points the caller's text at; null leaves it null.
  const char* website = nullptr;
  // Bytes GetNewCefVersion* copy into the caller's 64-byte buffer.
  std::string version_bytes;
  std::vector<std::string> passwords;

  bool CheckWebsiteDNS(const char** out) override {
    RecordingHostCallback::CheckWebsiteDNS(out);
    if (website)
      *out = website;
    return !failing.count("");
  }
  bool CheckDNS(const char* host) override {
    RecordingHostCallback::CheckDNS(host);
    return !failing.count(host ? host : "");
  }
  void GetNewCefVersion(char* buffer) override {
    RecordingHostCallback::GetNewCefVersion(buffer);
    Fill(buffer);
  }
  void GetNewCefVersionTea(char* buffer) override {
    RecordingHostCallback::GetNewCefVersionTea(buffer);
    Fill(buffer);
  }
  bool SetSecurityLock(bool lock, const char* password) override {
    passwords.push_back(password ? password : "<null>");
    return RecordingHostCallback::SetSecurityLock(lock, password);
  }

 private:
  void Fill(char* buffer) {
    std::memcpy(buffer, version_bytes.data(),
                std::min<size_t>(version_bytes.size(), 64));
  }
};

class FamilyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FreshEngine();
  }

  // A new engine on a new scripted host, the library stand-in cleared.
  void FreshEngine() {
    engine_.reset();
    strova_testing::Reset();
    host_holder_ = std::make_unique<ScriptedHostCallback>();
    scripted_ = host_holder_.get();
    engine_ = std::make_unique<VQEImple>(scripted_);
  }

  // A library object as the start-up would leave it; the engine owns it.
  void GiveLibrary() {
    engine_->strovaInterface = StrovaInterface::Create();
    ASSERT_NE(engine_->strovaInterface, nullptr);
    strova_testing::ClearCallLog();
  }

  std::filesystem::path OpenLog(FileLogger* log, const char* name) {
    std::filesystem::path path = dir_ / name;
    EXPECT_TRUE(log->Init(path.string()));
    log->SetLevel(5, -1);
    return path;
  }
  static std::string ReadLog(FileLogger* log,
                             const std::filesystem::path& path) {
    EXPECT_TRUE(log->core().WaitIdle(std::chrono::seconds(30)));
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ScriptedHostCallback* scripted_ = nullptr;

 private:
  std::unique_ptr<ScriptedHostCallback> host_holder_;
};

}  // namespace vqe_testing

#endif  // LORVAN_LIBVQE_FAMILY_TEST_SUPPORT_H_
