/*
 * Plays audio through a Pepper stream that pulls from a ring: write pushes frames in, and the
 * static callback pops them out. open settles the sample rate and frame count, sizes the ring and
 * starts the stream. A pause drops only the stream, and a later write or resume builds another
 * from the stored values. Throughout, a null mAudio means that there is no stream.
 */
#include "player/cef/cef_audio_device.h"

#include "player/base/player_log.h"
#include "player/cef/pepper_instance.h"
#include "ppapi/cpp/audio_config.h"

namespace {
// Only a wish: Pepper's recommended count may differ, and mFrames keeps the one in use.
constexpr uint32_t kRequestedFrames = 512;
constexpr int32_t kRingEntries = 4;
// Works as an index mask only while the entry count is a power of two: 4 & 3 wraps to 0.
constexpr int32_t kRingMask = kRingEntries - 1;
constexpr int32_t kBytesPerFrame = 4;  // 16-bit stereo
}  // namespace

FFDevice* createCefAudioDevice(FFDeviceParam* param) {
  auto* device = new CefAudioDevice();
  out_console("create CefAudioDevice.");
  return device;
}

CefAudioDevice::~CefAudioDevice() {
  // A device that failed to open is deleted without close.
  StopStream();
  out_console("delete CefAudioDevice %p", static_cast<void*>(this));
}

// Pepper calls this on its own audio thread. device is the pointer StartStream passed in, so the
// object must outlive the stream.
void CefAudioDevice::callback(void* buffer, uint32_t length, void* device) {
  auto* self = static_cast<CefAudioDevice*>(device);
  self->pop(static_cast<uint8_t*>(buffer), static_cast<int32_t>(length),
            kRingMask);
}

bool CefAudioDevice::StartStream() {
  if (!mInstance)
    return false;
  pp::InstanceHandle handle(mInstance);
  pp::AudioConfig config(handle, static_cast<PP_AudioSampleRate>(mSampleRate),
                         mFrames);
  mAudio = pp::Audio(handle, config, &CefAudioDevice::callback, this);
  if (mAudio.is_null())
    return false;
  if (!mAudio.StartPlayback()) {
    // A stream that will not play is dropped, so the null test in write leads to another attempt.
    mAudio = pp::Audio();
    return false;
  }
  return true;
}

// May run twice, from close and then the destructor; the second call finds no stream and returns.
void CefAudioDevice::StopStream() {
  if (mAudio.is_null())
    return;
  mAudio.StopPlayback();
  mAudio = pp::Audio();
}

void CefAudioDevice::Restart() {
  if (StartStream()) {
    PLAYER_TRACE(mAppCtx, "new audio device started");
    setStateAndWake(kFFDeviceRunning);
  } else {
    PLAYER_TRACE(mAppCtx, "new audio device start failed");
    mFailTime = getCurrentTime();
  }
}

int32_t CefAudioDevice::open(FFDeviceParam* param) {
  FFAudioDevice::open(param);
  // Any rate but 48000 opens as 44100, so 32000 does too; the caller learns the real rate through
  // obtained.
  mSampleRate = param->audio.sampleRate == 48000 ? 48000 : 44100;
  pp::Instance* instance = PepperInstanceOf(mAppCtx);
  mInstance = instance ? instance->pp_instance() : 0;
  bool started = false;
  if (mInstance) {
    mFrames = pp::AudioConfig::RecommendSampleFrameCount(
        pp::InstanceHandle(mInstance),
        static_cast<PP_AudioSampleRate>(mSampleRate), kRequestedFrames);
    // One callback's worth of sound: 512 frames would make 512 * 4 = 2048 bytes.
    const uint32_t bytes = mFrames * kBytesPerFrame;
    if (FFDeviceParam* obtained = param->audio.obtained) {
      obtained->audio.format = kFFAudioS16;
      obtained->audio.sampleRate = mSampleRate;
      obtained->audio.channels = 2;
      obtained->audio.samples = static_cast<uint16_t>(bytes);
      obtained->audio.size = bytes;
    }
    // The ring has to exist before StartStream, because the callback may pop from it as soon as
    // playback begins.
    if (init(kRingEntries, static_cast<int32_t>(bytes))) {
      setStateAndWake(kFFDeviceRunning);
      started = StartStream();
    }
  }
  if (!started) {
    PLAYER_REPORT(mAppCtx, kReportTrace, "error:%s,%d", "open device error", 0);
    return -1;
  }
  PLAYER_TRACE(mAppCtx, "CefAudioDevice started");
  return 0;
}

int32_t CefAudioDevice::write(FFFrame* frame) {
  // Reached after a pause or a failed restart. The frame is pushed whether or not the new stream
  // starts.
  if (mAudio.is_null())
    Restart();
  return push(frame, kRingMask) ? 1 : 0;
}

int32_t CefAudioDevice::setOption(int32_t name, void* value) {
  if (name != kFFOptionPause || !value)
    return 0;
  const int32_t pause = *static_cast<int32_t*>(value);
  PLAYER_TRACE(mAppCtx, "setoption pause, value:%d", pause);
  // Only 1 pauses; other values resume, and a resume with a live stream leaves it alone.
  if (pause == 1) {
    setStateAndWake(kFFDevicePaused);
    StopStream();
    PLAYER_TRACE(mAppCtx, "delete audio device");
  } else if (mAudio.is_null()) {
    Restart();
  }
  return 0;
}

void CefAudioDevice::close() {
  setStateAndWake(kFFDeviceClosed);
  StopStream();
  // The ring may go only after StopStream, when no callback can still be reading it.
  destory(kRingEntries);
  PLAYER_TRACE(mAppCtx, "CefAudioDevice destory");
  FFAudioCbDevice::close();
}
