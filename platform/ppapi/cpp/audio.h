#ifndef LORVAN_PLATFORM_PPAPI_CPP_AUDIO_H_
#define LORVAN_PLATFORM_PPAPI_CPP_AUDIO_H_

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/audio_config.h"
#include "ppapi/cpp/instance_handle.h"
#include "ppapi/cpp/resource.h"

namespace pp {

// Sound output: once started, `callback` runs on an audio thread for every
// buffer of the config's frame count, paced by the sample rate.
class Audio : public Resource {
 public:
  Audio() = default;
  Audio(const InstanceHandle& instance,
        const AudioConfig& config,
        PPB_Audio_Callback callback,
        void* user_data);
  bool StartPlayback();
  // Returns once no callback is running.
  bool StopPlayback();
  AudioConfig& config() { return config_; }

 private:
  AudioConfig config_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_AUDIO_H_
