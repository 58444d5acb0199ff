// Test helpers for the engine: a host callback that records what it is
// asked, and a fixture with private data, config and home folders.
#ifndef LORVAN_LIBVQE_VQE_TEST_SUPPORT_H_
#define LORVAN_LIBVQE_VQE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libvqe/cef_async_callback.h"
#include "libvqe/vqe_impl.h"
#include "platform/strova/strova_testing.h"

namespace vqe_testing {

// Records every operation as "Name(args)" and every event text; any thread.
class RecordingHostCallback : public CEFAsyncCallback {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<std::thread::id> EventThreads() {
    std::lock_guard<std::mutex> hold(lock_);
    return event_threads_;
  }
  // Waits (bounded) until at least `n` events arrived.
  bool WaitForEvents(size_t n,
                     std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, bound, [&] { return events_.size() >= n; });
  }

  bool dns_answer = true;
  bool lock_answer = true;

  void RunCefSucceed() override { Add("RunCefSucceed()"); }
  void DispatchStatusEventAsync(const char* unused,
                                const char* event) override {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::string("DispatchStatusEventAsync(") +
                     (unused ? "non-null" : "null") + ")");
    events_.push_back(event ? event : "<null>");
    event_threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  void DispatchMessageSync(const char* name, const char* data) override {
    Add("DispatchMessageSync(" + S(name) + "," + S(data) + ")");
  }
  void QuitApp() override { Add("QuitApp()"); }
  void ToggleFullscreen(bool fullscreen, bool occupied) override {
    Add("ToggleFullscreen(" + B(fullscreen) + "," + B(occupied) + ")");
  }
  void SetEnterClass(bool in_class) override {
    Add("SetEnterClass(" + B(in_class) + ")");
  }
  void SetSmallClass(bool small_class) override {
    Add("SetSmallClass(" + B(small_class) + ")");
  }
  void SetMinimize() override { Add("SetMinimize()"); }
  void PowerOff() override { Add("PowerOff()"); }
  void ModifyZoom(float delta) override {
    Add("ModifyZoom(" + std::to_string(delta) + ")");
  }
  void Show(int mode) override { Add("Show(" + std::to_string(mode) + ")"); }
  void SetWindowStyle(bool has_title) override {
    Add("SetWindowStyle(" + B(has_title) + ")");
  }
  void OpenFileDialog(const char* filters, bool multiple) override {
    Add("OpenFileDialog(" + S(filters) + "," + B(multiple) + ")");
  }
  void ChangeSkin(const char* skin) override {
    Add("ChangeSkin(" + S(skin) + ")");
  }
  void GetNewCefVersion(char* buffer) override { Add("GetNewCefVersion()"); }
  void GetNewCefVersionTea(char* buffer) override {
    Add("GetNewCefVersionTea()");
  }
  void StartUpdateCef() override { Add("StartUpdateCef()"); }
  bool SetSecurityLock(bool lock, const char* password) override {
    Add("SetSecurityLock(" + B(lock) + ")");
    return lock_answer;
  }
  bool IsLocked() override {
    Add("IsLocked()");
    return false;
  }
  void ChangeWindowSize(int width, int height) override {
    Add("ChangeWindowSize(" + std::to_string(width) + "," +
        std::to_string(height) + ")");
  }
  void ShowDevTools() override { Add("ShowDevTools()"); }
  void NotifyWindowClose() override { Add("NotifyWindowClose()"); }
  void SetCrashUserId(const char* user_id) override {
    Add("SetCrashUserId(" + S(user_id) + ")");
  }
  void NotifyChangeSpecialWindow(bool status) override {
    Add("NotifyChangeSpecialWindow(" + B(status) + ")");
  }
  void NotifyEnterClass(bool entered, const char* class_name) override {
    Add("NotifyEnterClass(" + B(entered) + "," + S(class_name) + ")");
  }
  void ChangeTitleColor(const char* color) override {
    Add("ChangeTitleColor(" + S(color) + ")");
  }
  void GoBack() override { Add("GoBack()"); }
  bool CheckWebsiteDNS(const char** website) override {
    Add("CheckWebsiteDNS()");
    return dns_answer;
  }
  bool CheckDNS(const char* host) override {
    Add("CheckDNS(" + S(host) + ")");
    return dns_answer;
  }

 private:
  static std::string S(const char* s) { return s ? s : "<null>"; }
  static std::string B(bool b) { return b ? "true" : "false"; }
  void Add(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> event_threads_;
};

// Private XDG folders and HOME, a clean library stand-in and one engine.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vqe_engine_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    strova_testing::Reset();
    engine_ = std::make_unique<VQEImple>(&host_);
  }
  void TearDown() override {
    engine_.reset();
    EXPECT_EQ(strova_testing::LiveObjects(), 0);
    strova_testing::Reset();
    std::filesystem::remove_all(dir_);
  }

  std::string Call(const std::string& request) {
    return engine_->CallFunc(request.c_str());
  }
  // {"funcName":name,"params":params}
  std::string Call(const std::string& name, const std::string& params) {
    return Call("{\"funcName\":\"" + name + "\",\"params\":" + params + "}");
  }

  static constexpr const char* kOk = "{\"code\":0,\"data\":\"\"}\n";
  static constexpr const char* kFailed = "{\"code\":-1,\"data\":\"\"}\n";

  std::filesystem::path dir_;
  RecordingHostCallback host_;
  std::unique_ptr<VQEImple> engine_;
};

}  // namespace vqe_testing

#endif  // LORVAN_LIBVQE_VQE_TEST_SUPPORT_H_
