/*
 * Implements the parts of the capture library that both backends share. The factory picks the fake
 * or the V4L2 backend at each call; a module takes a sink and starts or stops its backend's
 * capture thread, which brings frames back through Deliver. Control calls and frame delivery use
 * separate mutexes, so stopping can wait for the thread while it still hands over a frame. Calls
 * are recorded before they take effect, and test switches can make creating and starting fail.
 */
#include <atomic>
#include <cstdlib>

#include "base/settings.h"
#include "platform/lensor/lensor_internal.h"
#include "platform/lensor/lensor_testing.h"
#include "platform/strova/call_record.h"

namespace lensor {
namespace {

lorvan::CallRecord& call_log() {
  static lorvan::CallRecord* log = new lorvan::CallRecord("lensor_call_log");
  return *log;
}

std::atomic<bool> begin_fails{false};
std::atomic<bool> create_fails{false};
std::atomic<bool> device_info_fails{false};

}  // namespace

// array() keeps the entry a JSON array whatever its elements are, and indent -1 puts it on one
// line, such as ["AttachSink","cam-hd"]. The default error handler would throw on invalid UTF-8.
void Record(nlohmann::json::initializer_list_t entry) {
  // Texts from the page need not be UTF-8; replace what is not.
  call_log().Append(nlohmann::json::array(entry).dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool BeginCaptureFails() {
  return begin_fails.load();
}
bool CreateFails() {
  return create_fails.load();
}
bool CreateDeviceInfoFails() {
  return device_info_fails.load();
}

void Say(vexo::LogFunction log, const std::string& text) {
  if (log)
    log(text.c_str());
}

bool FakeBackend() {
  return lorvan::settings::IsSet("lensor_fake_cameras");
}

// Capture module.

CaptureModuleBase::~CaptureModuleBase() = default;

int32_t CaptureModuleBase::AttachSink(vexo::VideoSinkInterface* sink) {
  Record({"AttachSink", id_});
  std::lock_guard<std::mutex> hold(sink_lock_);
  sink_ = sink;
  return 0;
}

int32_t CaptureModuleBase::DetachSink() {
  Record({"DetachSink", id_});
  // Deliver holds the same lock through OnFrame, so once it is acquired here no frame is under
  // way, and later ones find no sink. Called from inside OnFrame this would deadlock.
  std::lock_guard<std::mutex> hold(sink_lock_);
  sink_ = nullptr;
  return 0;
}

int32_t CaptureModuleBase::BeginCapture(const vexo::CaptureFormat& format,
                                        vexo::LogFunction log) {
  Record({"BeginCapture", id_, format.width, format.height, format.max_fps,
          format.raw_type, format.interlaced});
  // Held through Start, so `log` must not call BeginCapture or EndCapture on this module: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> hold(control_lock_);
  if (capturing_) {
    Say(log, "camera " + id_ + " is capturing already");
    return -1;
  }
  if (BeginCaptureFails()) {
    Say(log, "camera " + id_ + " refused to start");
    return -1;
  }
  if (Start(format, log) != 0)
    return -1;
  // Set only after Start succeeded: a failed start can be tried again, and EndQuietly skips Stop
  // for it.
  capturing_ = true;
  return 0;
}

int32_t CaptureModuleBase::EndCapture() {
  Record({"EndCapture", id_});
  EndQuietly();
  return 0;
}

// Records nothing, so freeing a capturing module adds no EndCapture entry. Stop waits for the
// capture thread with control_lock_ held, so that thread must not take this lock.
void CaptureModuleBase::EndQuietly() {
  std::lock_guard<std::mutex> hold(control_lock_);
  if (!capturing_)
    return;
  Stop();
  capturing_ = false;
}

bool CaptureModuleBase::Deliver(const vexo::VideoFrame& frame) {
  std::lock_guard<std::mutex> hold(sink_lock_);
  if (!sink_)
    return false;
  sink_->OnFrame(frame);
  return true;
}

// Device information.

DeviceInfoImpl::~DeviceInfoImpl() = default;

uint32_t DeviceInfoImpl::DeviceCount() {
  Record({"DeviceCount"});
  // Listed before taking the lock, so a slow listing does not hold up DescribeDevice on the
  // earlier list.
  std::vector<lorvan::AvDevice> cameras = list_();
  std::lock_guard<std::mutex> hold(lock_);
  cameras_ = std::move(cameras);
  listed_ = true;
  return static_cast<uint32_t>(cameras_.size());
}

int32_t DeviceInfoImpl::DescribeDevice(uint32_t index,
                                       char* name,
                                       uint32_t name_size,
                                       char* unique_id,
                                       uint32_t unique_id_size,
                                       char* product_id,
                                       uint32_t product_id_size) {
  Record({"DescribeDevice", index, name_size, unique_id_size, product_id_size});
  std::lock_guard<std::mutex> hold(lock_);
  if (!listed_) {
    cameras_ = list_();
    listed_ = true;
  }
  if (index >= cameras_.size())
    return -1;
  CopyCut(cameras_[index].name, name, name_size);
  CopyCut(cameras_[index].id, unique_id, unique_id_size);
  CopyCut("", product_id, product_id_size);
  return 0;
}

void CopyCut(const std::string& text, char* buffer, uint32_t size) {
  if (!buffer || size == 0)
    return;
  size_t length = text.size();
  // "aé€" is 1 + 2 + 3 bytes. With size 6, length starts at 5, inside "€", and backs off to 3,
  // leaving "aé". Size 0 has returned above, so size - 1 cannot wrap.
  if (length > size - 1) {
    length = size - 1;
    // Back off continuation bytes so the cut falls before a character.
    while (length > 0 &&
           (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
      --length;
  }
  text.copy(buffer, length);
  buffer[length] = '\0';
}

}  // namespace lensor

namespace vexo {

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo(Api api) {
  lensor::Record({"CreateDeviceInfo", static_cast<int32_t>(api)});
  if (lensor::CreateDeviceInfoFails() || api != Api::kPlatform)
    return nullptr;
  if (lensor::FakeBackend())
    return new lensor::DeviceInfoImpl(lensor::FakeCameraList);
  return new lensor::DeviceInfoImpl(lensor::V4l2CameraList);
}

void VideoCaptureFactory::FreeDeviceInfo(VideoCaptureModule::DeviceInfo* info) {
  lensor::Record({"FreeDeviceInfo"});
  // DeviceInfo's destructor is protected and not virtual, so the delete needs the implementing
  // type. Deleting null does nothing.
  delete static_cast<lensor::DeviceInfoImpl*>(info);
}

VideoCaptureModule* VideoCaptureFactory::Create(const char* unique_id,
                                                Api api) {
  // A null id is recorded as JSON null, since building a string from a null pointer is undefined.
  lensor::Record({"Create",
                  unique_id ? nlohmann::json(unique_id) : nlohmann::json(),
                  static_cast<int32_t>(api)});
  if (!unique_id || lensor::CreateFails() || api != Api::kPlatform)
    return nullptr;
  if (lensor::FakeBackend())
    return lensor::CreateFakeModule(unique_id);
  return lensor::CreateV4l2Module(unique_id);
}

void VideoCaptureFactory::FreeVideoCapture(VideoCaptureModule* module) {
  if (!module)
    return;
  // The virtual destructor reaches the backend's, which ends a running capture. The id is read
  // before the object goes.
  auto* base = static_cast<lensor::CaptureModuleBase*>(module);
  lensor::Record({"FreeVideoCapture", base->id()});
  delete base;
}

}  // namespace vexo

namespace lensor_testing {

std::vector<std::string> CallLog() {
  return lensor::call_log().Lines();
}

std::vector<std::string> CallsOf(const std::string& operation) {
  return lensor::call_log().LinesOf(operation);
}

void ClearCallLog() {
  lensor::call_log().Clear();
}

void SetBeginCaptureFails(bool fails) {
  lensor::begin_fails.store(fails);
}
void SetCreateFails(bool fails) {
  lensor::create_fails.store(fails);
}
void SetCreateDeviceInfoFails(bool fails) {
  lensor::device_info_fails.store(fails);
}

void SetDeviceSource(lorvan::AvDeviceSource* source) {
  lorvan::SetAvDevicesForTesting(source);
}

// Leaves the device source as it is; clearing that takes a separate SetDeviceSource(nullptr).
void Reset() {
  ClearCallLog();
  SetBeginCaptureFails(false);
  SetCreateFails(false);
  SetCreateDeviceInfoFails(false);
  PauseAutomaticFrames(false);
}

}  // namespace lensor_testing
