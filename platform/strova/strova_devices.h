// Stand-in operations of device choice: the device lists (from
// lorvan::CurrentAvDevices) and the camera's settings.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_DEVICES_H_
#define LORVAN_PLATFORM_STROVA_STROVA_DEVICES_H_

#include <string>
#include <vector>

#include "platform/strova/av_devices.h"
#include "platform/strova/strova_session.h"

namespace strova_stand_in {

// [{"guid":id,"name":name},...] written compactly with its final newline.
std::string DeviceListJson(const std::vector<lorvan::AvDevice>& devices);
// {"mic":[...],"speaker":[...]} the same way.
std::string AudioDeviceListJson(const std::vector<lorvan::AvDevice>& mics,
                                const std::vector<lorvan::AvDevice>& speakers);

// Answers the device lists from the current device source and keeps the chosen devices in the JSON
// state. The list operations give ReplyWith() a lambda that builds the text, while the choices
// give Apply() one that stores ids. The remaining operations pass their arguments to Succeed() and
// store nothing here. AudioOps derives from this class and adds the sound settings to the same
// chain of overrides.
class DeviceOps : public SessionOps {
 public:
  const char* ListAudioDevices() override {
    return ReplyWith("ListAudioDevices", {}, [] {
      // Looked up inside the lambda and not kept, so a source replaced through
      // SetAvDevicesForTesting is used from the next listing on.
      lorvan::AvDeviceSource& source = lorvan::CurrentAvDevices();
      // True asks for the devices that capture, which become the "mic" list, and false for those
      // that play, which become "speaker"; swapping them would swap the lists.
      return AudioDeviceListJson(source.AlsaDevices(true),
                                 source.AlsaDevices(false));
    });
  }
  const char* ListVideoDevices() override {
    return ReplyWith("ListVideoDevices", {}, [] {
      return DeviceListJson(lorvan::CurrentAvDevices().Cameras());
    });
  }
  bool SelectAudioDevices(const char* mic_id, const char* speaker_id) override {
    return Apply("SelectAudioDevices", {mic_id, speaker_id},
                 [&](Json::Value& s) {
                   s["micId"] = Text(mic_id);
                   s["speakerId"] = Text(speaker_id);
                 });
  }
  bool SelectCamera(const char* camera_id,
                    int width,
                    int height,
                    int fps,
                    int bandwidth,
                    int keyframe_interval,
                    const char* identifier,
                    bool crop,
                    bool hflip,
                    bool vflip) override {
    return Apply("SelectCamera",
                 {camera_id, width, height, fps, bandwidth, keyframe_interval,
                  identifier, crop, hflip, vflip},
                 [&](Json::Value& s) {
                   // One entry for each identifier, so choosing "/dev/video2" for an identifier
                   // that had "/dev/video0" replaces it and leaves the others alone. The size,
                   // rate and flip arguments are passed on with the call but are not stored in the
                   // state.
                   s["cameras"][Text(identifier)] = Text(camera_id);
                 });
  }
  bool EnableCameraWideScreen(bool on, const char* identifier) override {
    return Succeed("EnableCameraWideScreen", {on, identifier});
  }
  bool ShowCameraSettings(const char* camera_id) override {
    return Succeed("ShowCameraSettings", {camera_id});
  }
  bool SetVideoWindow(const char* identifier, int x, int y, int z) override {
    return Succeed("SetVideoWindow", {identifier, x, y, z});
  }
  bool EnableBeautifyAndDenoise(bool on, const char* identifier) override {
    return Succeed("EnableBeautifyAndDenoise", {on, identifier});
  }
  bool SetShareQualityLevel(int level, const char* identifier) override {
    return Succeed("SetShareQualityLevel", {level, identifier});
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_DEVICES_H_
