// Stand-in operations of the audio devices and their processing.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_AUDIO_H_
#define LORVAN_PLATFORM_STROVA_STROVA_AUDIO_H_

#include "platform/strova/strova_devices.h"

namespace strova_stand_in {

// Keeps the audio settings as members of a JSON state and answers the getters from it. Setters
// hand Apply() a lambda that stores the argument under a key, and getters hand Query() one that
// reads a key back, so the spelling of a key must match in both. Operations that go through
// Succeed() pass their arguments but no lambda, so they give a getter nothing to read. A member
// that is absent reads as 0 or false, because jsoncpp converts a null value that way.
class AudioOps : public DeviceOps {
 public:
  bool SetDeviceVolumes(int mic_volume, int speaker_volume) override {
    return Apply("SetDeviceVolumes", {mic_volume, speaker_volume},
                 [&](Json::Value& s) {
                   s["micVolume"] = mic_volume;
                   s["speakerVolume"] = speaker_volume;
                 });
  }
  // Writes the same key as SetDeviceVolumes: after SetDeviceVolumes(40, 70) and
  // SetMicrophoneVolume(55), micVolume is 55 and speakerVolume is still 70.
  bool SetMicrophoneVolume(int volume) override {
    return Apply("SetMicrophoneVolume", {volume},
                 [&](Json::Value& s) { s["micVolume"] = volume; });
  }
  int GetMicrophoneVolume() override {
    return Query<int>("GetMicrophoneVolume", {},
                      [](Json::Value& s) { return s["micVolume"].asInt(); });
  }
  bool SetMicrophoneScaling(int level) override {
    return Apply("SetMicrophoneScaling", {level},
                 [&](Json::Value& s) { s["micScaling"] = level; });
  }
  int GetMicrophoneScaling() override {
    return Query<int>("GetMicrophoneScaling", {},
                      [](Json::Value& s) { return s["micScaling"].asInt(); });
  }
  int QuerySpeakerVolume() override {
    return Query<int>("QuerySpeakerVolume", {}, [](Json::Value& s) {
      return s["speakerVolume"].asInt();
    });
  }
  // Goes through Apply() although it changes no state, because its own result is the flag and the
  // numbers leave through the captured references. Only the current level comes from the state;
  // the maximum and step are fixed at 10 and 1.
  bool GetBoostRange(float& current, float& maximum, float& step) override {
    return Apply("GetBoostRange", {}, [&](Json::Value& s) {
      current = s["boostLevel"].asFloat();
      maximum = 10;
      step = 1;
    });
  }
  bool ApplyBoostLevel(float level) override {
    return Apply("ApplyBoostLevel", {level},
                 [&](Json::Value& s) { s["boostLevel"] = level; });
  }
  bool EnableNoiseSuppression(bool on) override {
    return Apply("EnableNoiseSuppression", {on},
                 [&](Json::Value& s) { s["noiseSuppression"] = on; });
  }
  bool IsNoiseSuppressionOn() override {
    return Query<bool>("IsNoiseSuppressionOn", {}, [](Json::Value& s) {
      return s["noiseSuppression"].asBool();
    });
  }
  bool EnableEchoCancellation(bool on) override {
    return Apply("EnableEchoCancellation", {on},
                 [&](Json::Value& s) { s["echoCancellation"] = on; });
  }
  bool IsEchoCancellationOn() override {
    return Query<bool>("IsEchoCancellationOn", {}, [](Json::Value& s) {
      return s["echoCancellation"].asBool();
    });
  }
  bool EnableGainControl(bool on) override {
    return Apply("EnableGainControl", {on},
                 [&](Json::Value& s) { s["gainControl"] = on; });
  }
  bool IsGainControlOn() override {
    return Query<bool>("IsGainControlOn", {}, [](Json::Value& s) {
      return s["gainControl"].asBool();
    });
  }
  bool FixChannels(bool enable, bool left, bool right, bool auto_fix) override {
    return Succeed("FixChannels", {enable, left, right, auto_fix});
  }
  bool EnableMicrophonePlayback(bool on) override {
    return Apply("EnableMicrophonePlayback", {on},
                 [&](Json::Value& s) { s["micPlayback"] = on; });
  }
  // The level is a constant 0 and does not depend on the microphone volume or on any other stored
  // setting.
  int QuerySpeechLevel() override {
    return Query<int>("QuerySpeechLevel", {}, [](Json::Value&) { return 0; });
  }
  bool StartWaveFilePlayback(const char* path) override {
    return Apply("StartWaveFilePlayback", {path},
                 [&](Json::Value& s) { s["waveFile"] = Text(path); });
  }
  bool StopWaveFilePlayback() override {
    // Removes the member instead of storing an empty text, so its presence tells whether a file
    // was started. Removing an absent member does nothing, so a stop without a start leaves the
    // state as it was.
    return Apply("StopWaveFilePlayback", {},
                 [](Json::Value& s) { s.removeMember("waveFile"); });
  }
  // Leaves the noiseSuppression key alone, so IsNoiseSuppressionOn does not reflect this switch.
  bool EnableAiDenoise(bool on) override {
    return Succeed("EnableAiDenoise", {on});
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_AUDIO_H_
