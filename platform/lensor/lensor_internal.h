// What both capture backends build on: the call log and the tests' answers,
// the capture module's sink handling and life cycle, and the device
// information over a camera list.
#ifndef LORVAN_PLATFORM_LENSOR_LENSOR_INTERNAL_H_
#define LORVAN_PLATFORM_LENSOR_LENSOR_INTERNAL_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/lensor/lensor.h"
#include "platform/strova/av_devices.h"

namespace lensor {

// Records one call (also to the file LORVAN_LENSOR_CALL_LOG names).
void Record(nlohmann::json::initializer_list_t entry);

// The tests' answers (lensor_testing.h).
bool BeginCaptureFails();
bool CreateFails();
bool CreateDeviceInfoFails();

// Hands `text` to `log` when there is one.
void Say(vexo::LogFunction log, const std::string& text);

// Whether LORVAN_LENSOR_FAKE_CAMERAS selects the fake backend.
bool FakeBackend();

class CaptureModuleBase : public vexo::VideoCaptureModule {
 public:
  int32_t AttachSink(vexo::VideoSinkInterface* sink) final;
  int32_t DetachSink() final;
  int32_t BeginCapture(const vexo::CaptureFormat& format,
                       vexo::LogFunction log) final;
  int32_t EndCapture() final;

  // After the four operations above, so their slots stay first. Each
  // backend's destructor calls EndQuietly() (Stop is its own).
  virtual ~CaptureModuleBase();

  const std::string& id() const { return id_; }

 protected:
  explicit CaptureModuleBase(std::string id) : id_(std::move(id)) {}

  // Starts the capture thread: 0, or -1 after telling `log` why.
  virtual int32_t Start(const vexo::CaptureFormat& format,
                        vexo::LogFunction log) = 0;
  // Returns once the capture thread ended.
  virtual void Stop() = 0;

  void EndQuietly();

  // On the capture thread: hands the frame to the sink; false without one.
  bool Deliver(const vexo::VideoFrame& frame);

 private:
  const std::string id_;
  std::mutex control_lock_;  // Begin and End against each other
  bool capturing_ = false;
  std::mutex sink_lock_;  // held while OnFrame runs
  vexo::VideoSinkInterface* sink_ = nullptr;
};

// A device information over the cameras `list` gives at each DeviceCount.
class DeviceInfoImpl : public vexo::VideoCaptureModule::DeviceInfo {
 public:
  using Lister = std::function<std::vector<lorvan::AvDevice>()>;
  explicit DeviceInfoImpl(Lister list) : list_(std::move(list)) {}
  virtual ~DeviceInfoImpl();

  uint32_t DeviceCount() override;
  int32_t DescribeDevice(uint32_t index,
                         char* name,
                         uint32_t name_size,
                         char* unique_id,
                         uint32_t unique_id_size,
                         char* product_id,
                         uint32_t product_id_size) override;

 private:
  Lister list_;
  std::mutex lock_;
  bool listed_ = false;
  std::vector<lorvan::AvDevice> cameras_;
};

// Copies `text` into `buffer` of `size` bytes, zero-terminated, cut at the
// start of a UTF-8 character; nothing when `buffer` is null or `size` 0.
void CopyCut(const std::string& text, char* buffer, uint32_t size);

// The backends' halves of the factory.
std::vector<lorvan::AvDevice> FakeCameraList();
CaptureModuleBase* CreateFakeModule(const std::string& id);
std::vector<lorvan::AvDevice> V4l2CameraList();
CaptureModuleBase* CreateV4l2Module(const std::string& id);

}  // namespace lensor

#endif  // LORVAN_PLATFORM_LENSOR_LENSOR_INTERNAL_H_
