/*
 * Describes an audio format; the static recommenders need no object, so a caller can settle the
 * rate, then the frame count that depends on it, before constructing the config handed to Audio.
 */
#ifndef LORVAN_PLATFORM_PPAPI_CPP_AUDIO_CONFIG_H_
#define LORVAN_PLATFORM_PPAPI_CPP_AUDIO_CONFIG_H_

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/instance_handle.h"
#include "ppapi/cpp/resource.h"

namespace pp {

// 16-bit stereo at a sample rate, `sample_frame_count` frames per callback.
class AudioConfig : public Resource {
 public:
  AudioConfig() = default;
  AudioConfig(const InstanceHandle& instance,
              PP_AudioSampleRate sample_rate,
              uint32_t sample_frame_count);
  static PP_AudioSampleRate RecommendSampleRate(const InstanceHandle& instance);
  static uint32_t RecommendSampleFrameCount(
      const InstanceHandle& instance,
      PP_AudioSampleRate sample_rate,
      uint32_t requested_sample_frame_count);
  PP_AudioSampleRate sample_rate() const { return sample_rate_; }
  uint32_t sample_frame_count() const { return sample_frame_count_; }

 private:
  // Stays NONE, with a zero frame count, in a default-constructed config.
  PP_AudioSampleRate sample_rate_ = PP_AUDIOSAMPLERATE_NONE;
  // A frame is four bytes, so 480 frames at 48000 Hz make a 1920-byte buffer lasting 10 ms.
  uint32_t sample_frame_count_ = 0;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_AUDIO_CONFIG_H_
