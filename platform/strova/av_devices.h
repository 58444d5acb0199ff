// Audio and video devices of this machine, as ALSA and V4L2 list them. Both
// lists are empty on a machine without sound cards or cameras.
#ifndef LORVAN_PLATFORM_STROVA_AV_DEVICES_H_
#define LORVAN_PLATFORM_STROVA_AV_DEVICES_H_

#include <string>
#include <vector>

namespace lorvan {

struct AvDevice {
  std::string id;    // "hw:0,0" or "/dev/video0"
  std::string name;  // what the driver calls it
};

// PCM devices of every sound card that can capture (or play).
std::vector<AvDevice> ListAlsaDevices(bool capture);
// Video capture devices among `dev_dir`/video*.
std::vector<AvDevice> ListV4l2Cameras(const std::string& dev_dir = "/dev");

// Whether the device can be opened right now (a cheap liveness check).
bool CanOpenAlsaDevice(const std::string& id, bool capture);
bool CanOpenCamera(const std::string& path);

// What the stand-ins ask about devices: the functions above, unless a test
// put a fixture in their place.
class AvDeviceSource {
 public:
  virtual ~AvDeviceSource() = default;
  virtual std::vector<AvDevice> AlsaDevices(bool capture) = 0;
  virtual std::vector<AvDevice> Cameras() = 0;
  virtual bool AlsaOpens(const std::string& id, bool capture) = 0;
  virtual bool CameraOpens(const std::string& path) = 0;
};

// The source in use; any thread. Each library that links this code has its
// own, which its testing header lets tests replace.
AvDeviceSource& CurrentAvDevices();
// Null gives the machine's devices back.
void SetAvDevicesForTesting(AvDeviceSource* source);

}  // namespace lorvan

#endif  // LORVAN_PLATFORM_STROVA_AV_DEVICES_H_
