// A fixed device list for tests of the stand-ins, in place of the machine's
// ALSA and V4L2 devices: two microphones, one speaker and two cameras, of
// which the second microphone and the first camera do not open.
#ifndef LORVAN_PLATFORM_STROVA_TESTING_FIXTURE_AV_DEVICES_H_
#define LORVAN_PLATFORM_STROVA_TESTING_FIXTURE_AV_DEVICES_H_

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/strova/av_devices.h"

namespace strova_testing {

class FixtureAvDevices : public lorvan::AvDeviceSource {
 public:
  std::vector<lorvan::AvDevice> microphones = {
      {"hw:0,0", "Onboard: Analog In"},
      {"hw:2,0", "USB Headset: Mic \"B\""},
  };
  std::vector<lorvan::AvDevice> speakers = {
      {"hw:0,1", "Onboard: Analog Out"},
  };
  std::vector<lorvan::AvDevice> cameras = {
      {"/dev/video0", "Built-in Camera"},
      {"/dev/video2", "USB Camera"},
  };
  // "mic:<id>", "speaker:<id>" or a camera's path.
  std::set<std::string> broken = {"mic:hw:2,0", "/dev/video0"};

  std::vector<lorvan::AvDevice> AlsaDevices(bool capture) override {
    return capture ? microphones : speakers;
  }
  std::vector<lorvan::AvDevice> Cameras() override { return cameras; }
  bool AlsaOpens(const std::string& id, bool capture) override {
    return !broken.count((capture ? "mic:" : "speaker:") + id);
  }
  bool CameraOpens(const std::string& path) override {
    return !broken.count(path);
  }
};

}  // namespace strova_testing

#endif  // LORVAN_PLATFORM_STROVA_TESTING_FIXTURE_AV_DEVICES_H_
