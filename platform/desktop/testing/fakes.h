// Stand-ins for the desktop layer's services, for tests of code that uses
// them. Each installs itself as the process-wide instance while it lives.
#ifndef LORVAN_PLATFORM_DESKTOP_TESTING_FAKES_H_
#define LORVAN_PLATFORM_DESKTOP_TESTING_FAKES_H_

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/display_gamma.h"
#include "platform/desktop/file_panel.h"
#include "platform/desktop/launcher.h"
#include "platform/desktop/sleep_blocker.h"

namespace lorvan::desktop::testing {

// Answers panels from a queue of scripted results (cancelled when empty).
class FakeFilePanel : public FilePanel {
 public:
  // Installed for the object's lifetime: code under test reaches it through FilePanel, and the
  // destructor clears the pointer so that none is left to a dead object.
  FakeFilePanel() { FilePanel::SetForTesting(this); }
  ~FakeFilePanel() override { FilePanel::SetForTesting(nullptr); }

  // Answers are used in the order added, one per panel, whether file or folder; a test queues them
  // before the panel opens.
  void AddAnswer(PanelResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(result));
  }
  void AddChosen(const std::string& path) { AddAnswer({true, path}); }
  // A default-built PanelResult is what stands for a cancelled panel.
  void AddCancelled() { AddAnswer({}); }

  PanelResult ChooseFile(const std::vector<std::string>& extensions) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even when no answer is queued.
    ++file_panels_;
    last_extensions_ = extensions;
    return Next();
  }
  PanelResult ChooseFolder() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++folder_panels_;
    return Next();
  }

  int file_panels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_panels_;
  }
  int folder_panels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_panels_;
  }
  // A copy made under the lock, so the caller may keep it while further panels open.
  std::vector<std::string> last_extensions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_extensions_;
  }

 private:
  // The caller must hold mutex_; locking it here again would deadlock.
  PanelResult Next() {
    if (answers_.empty())
      return {};
    PanelResult r = answers_.front();
    answers_.pop_front();
    return r;
  }
  std::mutex mutex_;
  std::deque<PanelResult> answers_;
  std::vector<std::string> last_extensions_;
  int file_panels_ = 0;
  int folder_panels_ = 0;
};

// Records what would have been shown.
class FakeLauncher : public Launcher {
 public:
  FakeLauncher() { Launcher::SetForTesting(this); }
  ~FakeLauncher() override { Launcher::SetForTesting(nullptr); }

  // Succeeds for any path, existing or not, as nothing is opened.
  bool RevealInFileManager(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    revealed_.push_back(path);
    return true;
  }
  bool OpenPicture(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(path);
    return true;
  }
  std::vector<std::string> revealed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return revealed_;
  }
  std::vector<std::string> pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> revealed_;
  std::vector<std::string> pictures_;
};

// A display whose tables are plain memory; reads and writes are counted and
// can be made to fail.
class FakeGammaDisplay : public GammaDisplay {
 public:
  FakeGammaDisplay() {
    // Each channel gets its own slope, so a mix-up of channels shows: entry 60 is about 0.235 in
    // red, 0.2 in green and 0.15 in blue.
    for (int i = 0; i < kGammaTableSize; ++i) {
      current.red[i] = i / 255.0f;
      current.green[i] = i / 300.0f;
      current.blue[i] = i / 400.0f;
    }
    GammaDisplay::SetForTesting(this);
  }
  ~FakeGammaDisplay() override { GammaDisplay::SetForTesting(nullptr); }

  bool Read(GammaTables* tables) override {
    // Counted before the failure check, so a failed read still adds one and leaves *tables
    // untouched.
    ++reads;
    if (fail_read)
      return false;
    *tables = current;
    return true;
  }
  bool Write(const GammaTables& tables) override {
    ++writes;
    // A failed write is counted too but keeps the old tables in current.
    if (fail_write)
      return false;
    current = tables;
    return true;
  }

  // Open to the test directly and without a mutex, so the test and the code it drives must not
  // touch them at the same time.
  GammaTables current;
  int reads = 0;
  int writes = 0;
  bool fail_read = false;
  bool fail_write = false;
};

// Records every DisableSleep call.
class FakeSleepBlocker : public SleepBlocker {
 public:
  FakeSleepBlocker() { SleepBlocker::SetForTesting(this); }
  ~FakeSleepBlocker() override { SleepBlocker::SetForTesting(nullptr); }

  // Repeats are kept: true, true, false is recorded as three calls, where BusSleepBlocker would
  // take its inhibitors once.
  void DisableSleep(bool enable) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(enable);
  }
  std::vector<bool> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<bool> calls_;
};

}  // namespace lorvan::desktop::testing

#endif  // LORVAN_PLATFORM_DESKTOP_TESTING_FAKES_H_
