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

// One run of a stream, from start to stop. The loop holds it as long as it
// runs, so a stream stopped and released from inside its own callback leaves
// the loop everything it still reads.
struct Playback {
  Playback(int32_t r,
           uint32_t f,
           PPB_Audio_Callback cb,
           void* ud,
           std::unique_ptr<AudioSink> s,
           std::shared_ptr<AudioClock> c)
      : rate(r),
        frames(f),
        callback(cb),
        user_data(ud),
        sink(std::move(s)),
        clock(std::move(c)) {}

  void Run() {
    std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2);
    const int64_t period = static_cast<int64_t>(frames) * 1000000 / rate;
    int64_t start = clock->NowMicros();
    uint64_t done = 0;
    while (!stop.load()) {
      const int64_t asked = clock->NowMicros();
      std::memset(buffer.data(), 0, buffer.size() * 2);
      callback(buffer.data(), frames * 4, user_data);
      if (stop.load())
        break;
      sink->Write(buffer.data(), frames);
      done += frames;
      if (!sink->paces_itself()) {
        const int64_t now = clock->NowMicros();
        int64_t due = start + static_cast<int64_t>(done * 1000000 / rate);
        // A buffer that kept the stream waiting past the next one is an
        // underrun: an output device plays on from then and never asks for
        // the time it missed, which asked for back to back would have the
        // player's sound clock leap ahead of its pictures.
        if (now - asked > period && now > due) {
          start += now - due;
          due = now;
        }
        if (!clock->WaitUntil(due, stop))
          break;
      }
    }
    sink->Close();
    *ended = true;
  }

  const int32_t rate;
  const uint32_t frames;
  const PPB_Audio_Callback callback;
  void* const user_data;
  const std::unique_ptr<AudioSink> sink;
  const std::shared_ptr<AudioClock> clock;
  std::atomic<bool> stop{false};
  const std::shared_ptr<std::atomic<bool>> ended =
      std::make_shared<std::atomic<bool>>(false);
};

// Joins the threads stopped from their own callbacks: those whose loop has
// ended, or all of them.
void JoinStoppedThreads(PluginHost::State* s, bool all) {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto& list = s->stopped_audio_threads;
    for (auto it = list.begin(); it != list.end();) {
      if (all || it->ended->load()) {
        ended.push_back(std::move(it->thread));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : ended)
    t.join();
}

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

  bool Start(PluginHost::State* s) {
    JoinStoppedThreads(s, false);
    std::lock_guard<std::mutex> lock(control);
    if (thread.joinable())
      return true;
    const HostOptions& options = s->options;
    auto sink = options.audio_sink_factory ? options.audio_sink_factory()
                                           : MakeSystemAudioSink();
    auto clock = options.audio_clock ? options.audio_clock
                                     : std::make_shared<SteadyAudioClock>();
    if (!sink || !sink->Open(rate, 2))
      return false;
    playback = std::make_shared<Playback>(rate, frames, callback, user_data,
                                          std::move(sink), std::move(clock));
    thread = std::thread([p = playback] { p->Run(); });
    return true;
  }

  // Returns once the loop has ended, except from inside the stream's own
  // callback: there the loop ends when the callback returns, and the host
  // joins the thread later.
  void Stop() {
    std::thread running;
    {
      std::lock_guard<std::mutex> lock(control);
      if (!thread.joinable())
        return;
      playback->stop = true;
      playback->clock->Interrupt();
      running = std::move(thread);
      if (running.get_id() == std::this_thread::get_id()) {
        PluginHost::State* s = HostState();
        std::lock_guard<std::mutex> host_lock(s->mutex);
        s->stopped_audio_threads.push_back(
            {std::move(running), playback->ended});
      }
      playback.reset();
    }
    // Joined without the lock: a callback that stops the stream meanwhile
    // must not wait for this.
    if (running.joinable())
      running.join();
  }

  const int32_t rate;
  const uint32_t frames;
  const PPB_Audio_Callback callback;
  void* const user_data;
  std::mutex control;  // guards what follows
  std::shared_ptr<Playback> playback;
  std::thread thread;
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
  return a && s && a->Start(s);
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

void AudioJoinStoppedThreads() {
  if (PluginHost::State* s = HostState())
    JoinStoppedThreads(s, true);
}

}  // namespace lorvan::ppapi
