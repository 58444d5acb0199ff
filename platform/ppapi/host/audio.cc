// Audio streams: each started stream runs the plug-in's callback on a thread
// of its own, writing to its sink and paced by the sink or the clock.
#include <algorithm>
#include <cstring>

#include "ppapi/host/host_internal.h"

namespace lorvan::ppapi {
namespace {

struct AudioConfigRes : HostResource {
  AudioConfigRes(PP_Instance i, int32_t r, uint32_t f)
      : HostResource(kAudioConfig, i), rate(r), frames(f) {}
  const int32_t rate;
  const uint32_t frames;
};

struct AudioRes : HostResource {
  AudioRes(PP_Instance i,
           int32_t r,
           uint32_t f,
           PPB_Audio_Callback cb,
           void* ud)
      : HostResource(kAudio, i),
        rate(r),
        frames(f),
        callback(cb),
        user_data(ud) {}
  ~AudioRes() override { Stop(); }

  bool Start(const HostOptions& options) {
    std::lock_guard<std::mutex> lock(control);
    if (thread.joinable())
      return true;
    sink = options.audio_sink_factory ? options.audio_sink_factory()
                                      : MakeSystemAudioSink();
    clock = options.audio_clock ? options.audio_clock
                                : std::make_shared<SteadyAudioClock>();
    if (!sink || !sink->Open(rate, 2))
      return false;
    stop = false;
    thread = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(control);
    if (!thread.joinable())
      return;
    stop = true;
    clock->Interrupt();
    if (thread.get_id() == std::this_thread::get_id()) {
      // Stopped from its own callback: let the loop end by itself.
      thread.detach();
      return;
    }
    thread.join();
    sink->Close();
  }

  void Run() {
    std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2);
    const int64_t start = clock->NowMicros();
    uint64_t done = 0;
    while (!stop.load()) {
      std::memset(buffer.data(), 0, buffer.size() * 2);
      callback(buffer.data(), frames * 4, user_data);
      if (stop.load())
        break;
      sink->Write(buffer.data(), frames);
      done += frames;
      if (!sink->paces_itself()) {
        int64_t due = start + static_cast<int64_t>(done * 1000000 / rate);
        if (!clock->WaitUntil(due, stop))
          break;
      }
    }
  }

  const int32_t rate;
  const uint32_t frames;
  const PPB_Audio_Callback callback;
  void* const user_data;
  std::mutex control;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::unique_ptr<AudioSink> sink;
  std::shared_ptr<AudioClock> clock;
};

bool RateOk(int32_t rate) {
  return rate == PP_AUDIOSAMPLERATE_44100 || rate == PP_AUDIOSAMPLERATE_48000;
}

}  // namespace

int32_t AudioRecommendSampleRate(PP_Instance) {
  return PP_AUDIOSAMPLERATE_48000;
}
uint32_t AudioRecommendSampleFrameCount(PP_Instance,
                                        int32_t,
                                        uint32_t requested) {
  return std::clamp<uint32_t>(requested, PP_AUDIOMINSAMPLEFRAMECOUNT,
                              PP_AUDIOMAXSAMPLEFRAMECOUNT);
}
PP_Resource AudioConfigCreate(PP_Instance instance,
                              int32_t rate,
                              uint32_t frames) {
  if (!RateOk(rate) || frames < PP_AUDIOMINSAMPLEFRAMECOUNT ||
      frames > PP_AUDIOMAXSAMPLEFRAMECOUNT)
    return 0;
  return AddResource(std::make_shared<AudioConfigRes>(instance, rate, frames));
}
bool AudioConfigGet(PP_Resource id, int32_t* rate, uint32_t* frames) {
  auto c = FindResourceOf<AudioConfigRes>(id, HostResource::kAudioConfig);
  if (!c)
    return false;
  if (rate)
    *rate = c->rate;
  if (frames)
    *frames = c->frames;
  return true;
}
PP_Resource AudioCreate(PP_Instance instance,
                        PP_Resource config,
                        PPB_Audio_Callback callback,
                        void* user_data) {
  auto c = FindResourceOf<AudioConfigRes>(config, HostResource::kAudioConfig);
  if (!c || !callback)
    return 0;
  return AddResource(std::make_shared<AudioRes>(instance, c->rate, c->frames,
                                                callback, user_data));
}
bool AudioStartPlayback(PP_Resource id) {
  auto a = FindResourceOf<AudioRes>(id, HostResource::kAudio);
  PluginHost::State* s = HostState();
  return a && s && a->Start(s->options);
}
bool AudioStopPlayback(PP_Resource id) {
  auto a = FindResourceOf<AudioRes>(id, HostResource::kAudio);
  if (!a)
    return false;
  a->Stop();
  return true;
}

void AudioStop(HostResource* audio) {
  static_cast<AudioRes*>(audio)->Stop();
}

}  // namespace lorvan::ppapi
