// The device checker: one worker thread runs the requested checks in order
// and reports each through the callback. A check opens every device the
// machine lists; a device that opens counts as working.
#include "platform/probeq/dev_checker.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/probeq/probeq_testing.h"
#include "platform/strova/av_devices.h"

namespace dev_checker {
namespace {

class DevChecker : public DevCheckerInterface {
 public:
  DevChecker(CheckResultCallback callback, void* context)
      : callback_(callback), context_(context) {}
  ~DevChecker() override {
    {
      // stop_ is set under the lock so that the worker cannot miss it between testing its wait
      // condition and going to sleep.
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
      pending_.clear();
    }
    wake_.notify_all();
    // Waits for a device check or callback in progress to finish, since both run on the worker.
    // For the same reason a callback must not free its own checker: the thread would be joining
    // itself.
    if (worker_.joinable())
      worker_.join();
  }

  void StartMicCheck() override { Queue(kCheckMic); }
  void StartSpeakerCheck() override { Queue(kCheckSpeaker); }
  void StartCameraCheck() override { Queue(kCheckCamera); }
  void StopChecks() override {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.clear();
  }

 private:
  void Queue(CheckType type) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      pending_.push_back(type);
      // The worker starts with the first check, so making a checker starts
      // no thread.
      if (!worker_.joinable())
        worker_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
  }

  void Run() {
    for (;;) {
      CheckType type;
      {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is tested before sleeping, so a check queued before the worker got here is
        // not lost.
        wake_.wait(hold, [this] { return stop_ || !pending_.empty(); });
        if (stop_)
          return;
        type = pending_.front();
        pending_.pop_front();
      }
      // Runs without the lock, so further checks can be queued while devices are being opened.
      std::vector<DevNameResult> results = Check(type);
      {
        // A StopChecks or free that came while checking drops the result.
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_)
          return;
      }
      // The lock is not held here, so the callback may itself start another check. The results
      // live in this round's vector, and the callback must copy what it wants to keep.
      if (callback_)
        callback_(context_, type, results.empty() ? nullptr : results.data(),
                  static_cast<int>(results.size()));
    }
  }

  static std::vector<DevNameResult> Check(CheckType type) {
    lorvan::AvDeviceSource& source = lorvan::CurrentAvDevices();
    // True only for the microphone; a speaker check lists and opens the same ALSA source for
    // playback.
    bool capture = type == kCheckMic;
    std::vector<lorvan::AvDevice> devices =
        type == kCheckCamera ? source.Cameras() : source.AlsaDevices(capture);
    std::vector<DevNameResult> results;
    for (const lorvan::AvDevice& device : devices) {
      DevNameResult result = {};
      // Copies at most 511 bytes into a zeroed record, so the name keeps its final zero: a
      // 600-byte name is cut to 511.
      std::strncpy(result.name, device.name.c_str(), sizeof(result.name) - 1);
      bool works = type == kCheckCamera ? source.CameraOpens(device.id)
                                        : source.AlsaOpens(device.id, capture);
      // A device that fails to open is still reported, with status 1.
      result.status = works ? 0 : 1;
      results.push_back(result);
    }
    return results;
  }

  const CheckResultCallback callback_;
  void* const context_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<CheckType> pending_;
  bool stop_ = false;
  // Not joinable until the first Queue call, which is how Queue and the destructor tell whether a
  // thread exists.
  std::thread worker_;
};

}  // namespace

DevCheckerInterface* DevCheckerInterface::CreateDevChecker(
    CheckResultCallback callback,
    void* context) {
  return new DevChecker(callback, context);
}

void DevCheckerInterface::FreeDevChecker(DevCheckerInterface*& checker) {
  delete checker;
  checker = nullptr;
}

}  // namespace dev_checker

namespace probeq_testing {

void SetDeviceSource(lorvan::AvDeviceSource* source) {
  lorvan::SetAvDevicesForTesting(source);
}

}  // namespace probeq_testing
