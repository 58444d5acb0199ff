// Pepper audio output: the ring of FFAudioCbDevice drained by the Pepper
// audio callback; a pause deletes the stream, the next write or resume
// makes a new one.
#ifndef LORVAN_PLAYER_CEF_CEF_AUDIO_DEVICE_H_
#define LORVAN_PLAYER_CEF_CEF_AUDIO_DEVICE_H_

#include <cstdint>

#include "player/cef/ff_audio_cb_device.h"
#include "ppapi/cpp/audio.h"

class CefAudioDevice : public FFAudioCbDevice {
 public:
  CefAudioDevice() = default;
  ~CefAudioDevice() override;

  int32_t open(FFDeviceParam* param) override;
  void close() override;
  int32_t write(FFFrame* frame) override;
  int32_t setOption(int32_t name, void* value) override;

  static void callback(void* buffer, uint32_t length, void* device);

  pp::Audio mAudio;
  uint32_t mFrames = 0;
  int64_t mFailTime = 0;
  int32_t mSampleRate = 0;

 private:
  // A new stream at the stored rate and frame count, started.
  bool StartStream();
  void StopStream();
  void Restart();
  PP_Instance mInstance = 0;
};

FFDevice* createCefAudioDevice(FFDeviceParam* param);

#endif  // LORVAN_PLAYER_CEF_CEF_AUDIO_DEVICE_H_
