/*
 * Takes 16-bit interleaved samples to the PulseAudio server, the default ALSA device, memory or
 * nowhere, and supplies the clocks that pace a stream whose sink does not block. A sink is opened
 * with a rate and channel count, then written to, then closed; the system sink picks its backend
 * in Open, so paces_itself is worth asking only after that. The clocks sleep on a condition
 * variable: whoever stops a stream sets the flag first and then calls Interrupt.
 */
#include "ppapi/host/audio_sink.h"

#include <alsa/asoundlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace lorvan::ppapi {

int64_t SteadyAudioClock::NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SteadyAudioClock::WaitUntil(int64_t micros,
                                 const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto due =
      std::chrono::steady_clock::time_point(std::chrono::microseconds(micros));
  // A spurious wake-up just goes round again. A time already past times out at once and gives true
  // unless stop is set.
  while (!stop.load()) {
    if (cv_.wait_until(lock, due) == std::cv_status::timeout)
      return !stop.load();
  }
  return false;
}

void SteadyAudioClock::Interrupt() {
  // Taking the lock closes the gap between a waiter's check of the flag and its sleep, where a
  // notification would be lost.
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

int64_t ManualAudioClock::NowMicros() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

bool ManualAudioClock::WaitUntil(int64_t micros,
                                 const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The deadline is announced before sleeping, because WaitForIdleWaiter judges by this set.
  auto it = deadlines_.insert(micros);
  cv_.notify_all();
  while (!stop.load() && now_ < micros)
    cv_.wait(lock);
  // Erased by iterator, so that another waiter's equal deadline stays.
  deadlines_.erase(it);
  return !stop.load();
}

void ManualAudioClock::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

void ManualAudioClock::Advance(int64_t micros) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += micros;
  cv_.notify_all();
}

bool ManualAudioClock::WaitForIdleWaiter(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Every waiter is due later than now: none has work to do.
  return cv_.wait_for(lock, timeout, [&] {
    // A waiter due at 10000 counts as idle at time 0. After Advance(10000) it no longer does,
    // until it has woken and waits for a later time.
    return !deadlines_.empty() && *deadlines_.begin() > now_;
  });
}

bool CaptureAudioSink::Open(int32_t sample_rate, int32_t channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = sample_rate;
  channels_ = channels;
  return true;
}

void CaptureAudioSink::Write(const int16_t* samples, uint32_t frames) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Two stereo frames append four samples; the widening keeps the product out of 32-bit
    // arithmetic.
    samples_.insert(samples_.end(), samples,
                    samples + static_cast<size_t>(frames) * channels_);
    frames_ += frames;
    ++writes_;
  }
  cv_.notify_all();
}

// Nothing to release: the samples stay readable after closing.
void CaptureAudioSink::Close() {}

int32_t CaptureAudioSink::sample_rate() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}
uint64_t CaptureAudioSink::frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}
uint64_t CaptureAudioSink::writes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}
std::vector<int16_t> CaptureAudioSink::samples() {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}
bool CaptureAudioSink::WaitForFrames(uint64_t frames,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The total counts from the sink's creation, not from this call.
  return cv_.wait_for(lock, timeout, [&] { return frames_ >= frames; });
}

namespace {

class PulseSink : public AudioSink {
 public:
  ~PulseSink() override { Close(); }
  bool Open(int32_t rate, int32_t channels) override {
    pa_sample_spec format;
    format.format = PA_SAMPLE_S16LE;
    format.rate = static_cast<uint32_t>(rate);
    format.channels = static_cast<uint8_t>(channels);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "Lorvan", PA_STREAM_PLAYBACK, nullptr,
                            "plug-in audio", &format, nullptr, nullptr, &error);
    channels_ = channels;
    return stream_ != nullptr;
  }
  void Write(const int16_t* samples, uint32_t frames) override {
    int error = 0;
    // The length is in bytes: 480 stereo frames make 480 * 2 * 2 = 1920.
    if (stream_)
      pa_simple_write(stream_, samples,
                      static_cast<size_t>(frames) * channels_ * 2, &error);
  }
  void Close() override {
    if (stream_) {
      pa_simple_free(stream_);
      stream_ = nullptr;
    }
  }
  bool paces_itself() const override { return true; }

 private:
  pa_simple* stream_ = nullptr;
  int32_t channels_ = 2;
};

class AlsaSink : public AudioSink {
 public:
  ~AlsaSink() override { Close(); }
  bool Open(int32_t rate, int32_t channels) override {
    // Mode 0 opens the device blocking, which is what lets paces_itself return true.
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    // Allows resampling and asks for a latency of 100000 microseconds, that is 100 ms.
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE,
                           SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                           100000) < 0) {
      Close();
      return false;
    }
    return true;
  }
  void Write(const int16_t* samples, uint32_t frames) override {
    if (!pcm_)
      return;
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, frames);
    // Prepares the device again after an underrun or a suspend, so that later writes can go
    // through.
    if (n < 0)
      snd_pcm_recover(pcm_, static_cast<int>(n), 1);
  }
  void Close() override {
    if (pcm_) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
  }
  bool paces_itself() const override { return true; }

 private:
  snd_pcm_t* pcm_ = nullptr;
};

// Opens the first sink that works at the stream's format.
class SystemSink : public AudioSink {
 public:
  bool Open(int32_t rate, int32_t channels) override {
    auto pulse = std::make_unique<PulseSink>();
    if (pulse->Open(rate, channels)) {
      sink_ = std::move(pulse);
      return true;
    }
    auto alsa = std::make_unique<AlsaSink>();
    if (alsa->Open(rate, channels)) {
      sink_ = std::move(alsa);
      return true;
    }
    // The silent sink opens at any format, so Open succeeds even without a device. It does not
    // pace itself, which leaves the pacing to an AudioClock.
    sink_ = std::make_unique<SilentAudioSink>();
    return sink_->Open(rate, channels);
  }
  void Write(const int16_t* samples, uint32_t frames) override {
    if (sink_)
      sink_->Write(samples, frames);
  }
  void Close() override {
    if (sink_)
      sink_->Close();
    sink_.reset();
  }
  bool paces_itself() const override { return sink_ && sink_->paces_itself(); }

 private:
  std::unique_ptr<AudioSink> sink_;
};

}  // namespace

std::unique_ptr<AudioSink> MakeSystemAudioSink() {
  return std::make_unique<SystemSink>();
}

}  // namespace lorvan::ppapi
