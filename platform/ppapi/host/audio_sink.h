// Where plug-in audio goes: the sound server or device for users, a capture
// buffer for tests, nothing when no device is there.
#ifndef LORVAN_PLATFORM_PPAPI_HOST_AUDIO_SINK_H_
#define LORVAN_PLATFORM_PPAPI_HOST_AUDIO_SINK_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace lorvan::ppapi {

// Paces streams whose sink does not block on writes.
class AudioClock {
 public:
  virtual ~AudioClock() = default;
  virtual int64_t NowMicros() = 0;
  // Returns when NowMicros() >= `micros` (true) or `stop` is set after an
  // Interrupt (false).
  virtual bool WaitUntil(int64_t micros, const std::atomic<bool>& stop) = 0;
  virtual void Interrupt() = 0;
};

class SteadyAudioClock : public AudioClock {
 public:
  int64_t NowMicros() override;
  bool WaitUntil(int64_t micros, const std::atomic<bool>& stop) override;
  void Interrupt() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// A clock that moves only when told (tests).
class ManualAudioClock : public AudioClock {
 public:
  int64_t NowMicros() override;
  bool WaitUntil(int64_t micros, const std::atomic<bool>& stop) override;
  void Interrupt() override;

  void Advance(int64_t micros);
  // Waits until some stream waits for a time later than now (it has caught
  // up); false after `timeout`.
  bool WaitForIdleWaiter(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int64_t now_ = 0;
  std::multiset<int64_t> deadlines_;
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // 16-bit interleaved.
  virtual bool Open(int32_t sample_rate, int32_t channels) = 0;
  virtual void Write(const int16_t* samples, uint32_t frames) = 0;
  virtual void Close() = 0;
  // A sink whose Write blocks at the device's pace.
  virtual bool paces_itself() const { return false; }
};

// Keeps every sample (tests).
class CaptureAudioSink : public AudioSink {
 public:
  bool Open(int32_t sample_rate, int32_t channels) override;
  void Write(const int16_t* samples, uint32_t frames) override;
  void Close() override;

  int32_t sample_rate();
  uint64_t frames();
  uint64_t writes();
  std::vector<int16_t> samples();
  bool WaitForFrames(uint64_t frames, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  uint64_t frames_ = 0;
  uint64_t writes_ = 0;
  std::vector<int16_t> samples_;
};

class SilentAudioSink : public AudioSink {
 public:
  bool Open(int32_t, int32_t) override { return true; }
  void Write(const int16_t*, uint32_t) override {}
  void Close() override {}
};

// The sound server when one answers, else the default ALSA device, else
// silence.
std::unique_ptr<AudioSink> MakeSystemAudioSink();

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_AUDIO_SINK_H_
