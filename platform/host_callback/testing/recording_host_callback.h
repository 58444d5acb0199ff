// A host callback for tests: every operation does nothing but record itself
// as "Name(args)" (and an event's text), then answers what the test set.
// Any thread may call it.
#ifndef LORVAN_PLATFORM_HOST_CALLBACK_TESTING_RECORDING_HOST_CALLBACK_H_
#define LORVAN_PLATFORM_HOST_CALLBACK_TESTING_RECORDING_HOST_CALLBACK_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host_callback/cef_async_callback.h"

namespace host_callback_testing {

// Appends a line of text per call to a list, so a test can run code against this host and then
// compare what was called and in what order. Most operations build their text first and pass it to
// Add, which takes lock_ for the append; DispatchStatusEventAsync takes the lock itself, because
// it fills three lists together and wakes WaitForEvents. The getters return copies made under the
// same lock, so a test may look while other threads keep calling. The lists are not cleared and
// span the object's life.
class RecordingHostCallback : public CEFAsyncCallback {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // The texts DispatchStatusEventAsync received, and on which threads.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // Entry i is the thread that delivered entry i of Events(). An event arriving between the two
  // getter calls makes the later copy longer.
  std::vector<std::thread::id> EventThreads() {
    std::lock_guard<std::mutex> hold(lock_);
    return event_threads_;
  }
  // Waits (bounded) until at least `n` events arrived.
  bool WaitForEvents(size_t n,
                     std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(lock_);
    // Counts events since construction, not since this call: with two already recorded, n = 2
    // returns at once and n = 3 needs one more. On timeout the result is whether the count is met
    // by then.
    return changed_.wait_for(hold, bound, [&] { return events_.size() >= n; });
  }

  // What the host-name checks and the lock answer.
  bool dns_answer = true;
  // Only SetSecurityLock returns this; IsLocked answers false whatever is set here. Both answers
  // are read without lock_, so set them before other threads start calling.
  bool lock_answer = true;

  void RunCefSucceed() override { Add("RunCefSucceed()"); }
  void DispatchStatusEventAsync(const char* unused,
                                const char* event) override {
    // Add is not used here, as it would lock the non-recursive lock_ a second time. One hold over
    // the three appends keeps events_ and event_threads_ matched index for index.
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::string("DispatchStatusEventAsync(") +
                     (unused ? "non-null" : "null") + ")");
    // Copied, because the text is borrowed only for the call. A null event still counts as one,
    // recorded as "<null>".
    events_.push_back(S(event));
    event_threads_.push_back(std::this_thread::get_id());
    // Wakes all waiters, since each may be waiting for a different count.
    changed_.notify_all();
  }
  void DispatchMessageSync(const char* name, const char* data) override {
    // Arguments are joined with bare commas and not escaped: name "a" with data "b,c" gives
    // "DispatchMessageSync(a,b,c)".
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
    // std::to_string prints six decimals, so 0.5 is recorded as "ModifyZoom(0.500000)".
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
  // The buffer stays as it came (all zero: no newer version).
  void GetNewCefVersion(char* buffer) override { Add("GetNewCefVersion()"); }
  void GetNewCefVersionTea(char* buffer) override {
    Add("GetNewCefVersionTea()");
  }
  void StartUpdateCef() override { Add("StartUpdateCef()"); }
  // The password is never recorded.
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
  // `*website` stays as it came.
  bool CheckWebsiteDNS(const char** website) override {
    Add("CheckWebsiteDNS()");
    return dns_answer;
  }
  bool CheckDNS(const char* host) override {
    Add("CheckDNS(" + S(host) + ")");
    return dns_answer;
  }

 private:
  // Building a std::string from a null pointer is undefined, so null gets a text of its own.
  static std::string S(const char* s) { return s ? s : "<null>"; }
  static std::string B(bool b) { return b ? "true" : "false"; }
  void Add(std::string call) {
    // No notify is needed here: WaitForEvents looks at events_ alone, which this does not change.
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> event_threads_;
};

}  // namespace host_callback_testing

#endif  // LORVAN_PLATFORM_HOST_CALLBACK_TESTING_RECORDING_HOST_CALLBACK_H_
