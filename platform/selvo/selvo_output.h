// Where the device's PCM goes, chosen by LORVAN_SELVO_OUTPUT when a device
// opens (README.md): the ALSA device, nowhere, or appended to a file. Every
// output keeps real time, since the player's audio clock follows the pace
// at which the device takes its bytes.
#ifndef LORVAN_PLATFORM_SELVO_SELVO_OUTPUT_H_
#define LORVAN_PLATFORM_SELVO_SELVO_OUTPUT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace selvo {

// Sleeps so that bytes handed on never run ahead of real time. Falling
// behind by more than a period (an empty ring, a pause) starts the count
// again from now.
class Pacer {
 public:
  Pacer(int rate, size_t period_bytes);
  void Pace(size_t bytes);
  void Restart() { started_ = false; }

 private:
  using Clock = std::chrono::steady_clock;
  const double bytes_per_second_;
  const std::chrono::nanoseconds period_;
  bool started_ = false;
  Clock::time_point due_;
};

class Output {
 public:
  virtual ~Output() = default;
  // Interleaved 16-bit stereo, whole sample frames; returns at the pace of
  // playback.
  virtual void Play(const uint8_t* bytes, size_t length) = 0;
  virtual void Pause() {}
  virtual void Resume() {}
  // "alsa", "none" or "file", as the call record shows it.
  virtual const char* Kind() const = 0;
};

// The output LORVAN_SELVO_OUTPUT names; a sound device or file that cannot
// be opened gives the silent one.
std::unique_ptr<Output> OpenOutput(int rate, size_t period_bytes);

}  // namespace selvo

#endif  // LORVAN_PLATFORM_SELVO_SELVO_OUTPUT_H_
