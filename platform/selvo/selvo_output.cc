/*
 * Turns the output setting into a playback target that takes PCM at the speed it would sound.
 * OpenOutput reads the setting, tries the file or ALSA device it names, and falls back to the
 * silent output when that cannot be opened. The silent and file outputs get their timing from a
 * Pacer; the ALSA output lets the device block and uses its Pacer only while the device holds
 * nothing. An output that fails in mid-stream records the failure, drops its descriptor or handle,
 * and goes on pacing, so the caller of Play sees no error.
 */
#include "platform/selvo/selvo_output.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/settings.h"
#include "platform/selvo/selvo_record.h"

namespace selvo {
namespace {

constexpr size_t kFrameBytes = 4;  // 16-bit stereo
constexpr unsigned kAlsaLatencyUs = 100000;

// Discards the bytes but takes as long over them as playback would.
class SilentOutput : public Output {
 public:
  SilentOutput(int rate, size_t period_bytes) : pacer_(rate, period_bytes) {}
  void Play(const uint8_t* bytes, size_t length) override {
    pacer_.Pace(length);
  }
  void Resume() override { pacer_.Restart(); }
  const char* Kind() const override { return "none"; }

 private:
  Pacer pacer_;
};

// Owns fd_; a value of -1 means that writing has ended and only the pacing inherited from
// SilentOutput remains.
class FileOutput : public SilentOutput {
 public:
  FileOutput(int fd, int rate, size_t period_bytes)
      : SilentOutput(rate, period_bytes), fd_(fd) {}
  ~FileOutput() override { ::close(fd_); }
  void Play(const uint8_t* bytes, size_t length) override {
    size_t done = 0;
    // write may take only part of the buffer, so the loop goes on from done.
    while (fd_ >= 0 && done < length) {
      ssize_t n = ::write(fd_, bytes + done, length - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        // A full disk ends the recording, not the playback.
        Record({"outputFailed", "file", std::strerror(errno)});
        ::close(fd_);
        fd_ = -1;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // Pacing comes after the writing, so time spent on the disk counts towards the wait instead of
    // adding to it.
    SilentOutput::Play(bytes, length);
  }
  const char* Kind() const override { return "file"; }

 private:
  int fd_;
};

// Owns pcm_, which becomes null once the device is lost; the methods that use it test for that
// first.
class AlsaOutput : public Output {
 public:
  AlsaOutput(snd_pcm_t* pcm, int rate, size_t period_bytes)
      : pcm_(pcm), pacer_(rate, period_bytes) {}
  ~AlsaOutput() override {
    if (pcm_)
      snd_pcm_close(pcm_);
  }
  void Play(const uint8_t* bytes, size_t length) override {
    snd_pcm_uframes_t left = length / kFrameBytes;
    while (pcm_ && left > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, bytes, left);
      if (n == -EAGAIN || n == -EINTR)
        continue;
      // A successful recover turns the error into 0 frames written, so the loop offers the same
      // frames again. Otherwise n keeps the first error for the record.
      if (n < 0)
        n = snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 ? n : 0;
      if (n < 0) {
        // The device went away: the rest of the stream keeps time silently.
        Record({"outputFailed", "alsa", snd_strerror(static_cast<int>(n))});
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        break;
      }
      bytes += static_cast<size_t>(n) * kFrameBytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
    // A device that holds what it was given keeps time by blocking; one
    // that swallows it at once (ALSA's null device, or none left) is paced.
    snd_pcm_sframes_t queued = 0;
    // Restarting while the device keeps time means that a later switch to pacing counts from that
    // moment, not from an old due time.
    if (pcm_ && snd_pcm_delay(pcm_, &queued) == 0 && queued > 0)
      pacer_.Restart();
    else
      pacer_.Pace(length);
  }
  void Pause() override {
    if (!pcm_)
      return;
    // Hardware that cannot pause has its queued frames dropped instead, and held_ tells Resume
    // which of the two happened.
    held_ = snd_pcm_pause(pcm_, 1) == 0;
    if (!held_)
      snd_pcm_drop(pcm_);
  }
  void Resume() override {
    pacer_.Restart();
    if (!pcm_)
      return;
    // A dropped stream must be prepared before it accepts writes again; the same path serves when
    // releasing the pause fails.
    if (!held_ || snd_pcm_pause(pcm_, 0) < 0)
      snd_pcm_prepare(pcm_);
    held_ = false;
  }
  const char* Kind() const override { return "alsa"; }

 private:
  snd_pcm_t* pcm_;
  Pacer pacer_;
  bool held_ = false;  // paused in the device rather than dropped
};

snd_pcm_t* OpenAlsa(const char* name, int rate) {
  snd_pcm_t* pcm = nullptr;
  // Opened without blocking: a device another program holds fails at once.
  if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return nullptr;
  // Blocking is switched back on after the open, because Play relies on writei waiting for room.
  // The 1 before the latency lets ALSA resample if the hardware lacks this rate.
  if (snd_pcm_nonblock(pcm, 0) < 0 ||
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE,
                         SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                         static_cast<unsigned>(rate), 1, kAlsaLatencyUs) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

}  // namespace

// period_ is computed from bytes_per_second_, which must stay declared before it. At 44100 Hz the
// rate is 176400 bytes per second, so a period of 4096 bytes lasts about 23.2 ms.
Pacer::Pacer(int rate, size_t period_bytes)
    : bytes_per_second_(static_cast<double>(rate) * kFrameBytes),
      period_(std::chrono::nanoseconds(static_cast<int64_t>(
          1e9 * static_cast<double>(period_bytes) / bytes_per_second_))) {}

// due_ is the moment at which the bytes handed over so far would have finished playing. A caller
// late by up to one period keeps the old due_ and so sleeps less until it has caught up.
void Pacer::Pace(size_t bytes) {
  const Clock::time_point now = Clock::now();
  if (!started_ || now > due_ + period_) {
    started_ = true;
    due_ = now;
  }
  due_ += std::chrono::nanoseconds(static_cast<int64_t>(
      1e9 * static_cast<double>(bytes) / bytes_per_second_));
  if (due_ > now)
    std::this_thread::sleep_until(due_);
}

std::unique_ptr<Output> OpenOutput(int rate, size_t period_bytes) {
  const std::string choice = lorvan::settings::Get("selvo_output");
  if (choice == "none")
    return std::make_unique<SilentOutput>(rate, period_bytes);
  if (choice.rfind("file:", 0) == 0) {
    const std::string path = choice.substr(5);
    // Only an absolute path is opened; an empty or relative one takes the failure path below.
    int fd = path.empty() || path[0] != '/'
                 ? -1
                 : ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0)
      return std::make_unique<FileOutput>(fd, rate, period_bytes);
    Record({"outputFailed", "file", "cannot open"});
    return std::make_unique<SilentOutput>(rate, period_bytes);
  }
  std::string device = "default";
  // A bare "alsa:" with no device name fails the size test and is treated as a mistyped setting;
  // an empty setting or "alsa" keeps "default".
  if (choice.rfind("alsa:", 0) == 0 && choice.size() > 5) {
    device = choice.substr(5);
  } else if (!choice.empty() && choice != "alsa") {
    // A mistyped setting stays silent rather than sounding on a desk.
    Record({"outputFailed", "setting", choice});
    return std::make_unique<SilentOutput>(rate, period_bytes);
  }
  if (snd_pcm_t* pcm = OpenAlsa(device.c_str(), rate))
    return std::make_unique<AlsaOutput>(pcm, rate, period_bytes);
  return std::make_unique<SilentOutput>(rate, period_bytes);
}

}  // namespace selvo
