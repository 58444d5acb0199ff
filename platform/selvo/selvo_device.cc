/*
 * Plays the player's PCM through an output on a thread of its own. open sizes the ring and starts
 * the thread, write copies bytes in at the tail, and Run takes up to a period at a time from the
 * head and plays it. lock_ guards the ring and the state between them, but is let go around calls
 * into the output. Pause, resume and close go through SetRunState, which numbers each change in
 * changes_ and waits for the thread to answer in noticed_.
 */
#include "platform/selvo/selvo_device.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "platform/selvo/selvo_record.h"

namespace selvo {

namespace {

constexpr size_t kFrameBytes = 4;  // 16-bit stereo
constexpr size_t kRingPeriods = 4;
constexpr uint16_t kDefaultPeriodFrames = 1024;
constexpr int32_t kMinRate = 8000;
constexpr int32_t kMaxRate = 192000;
// Both waits are bounded so that the play state is asked again even when nobody signals.
constexpr auto kWriterWait = std::chrono::milliseconds(500);
constexpr auto kReaderWait = std::chrono::milliseconds(100);

}  // namespace

AudioDevice::AudioDevice() {
  Record({"create"});
}

AudioDevice::~AudioDevice() {
  // A device whose open failed is deleted without close.
  if (thread_.joinable())
    close();
  Record({"delete"});
}

// The cast starts from a DeviceShape*, so the address handed over is that of the shared layout.
// The count stays 0 and the parameters are not used until open.
FFDevice* AudioDevice::Create(FFDeviceParam* param) {
  DeviceShape* device = new AudioDevice();
  return reinterpret_cast<FFDevice*>(device);
}

int32_t AudioDevice::open(FFDeviceParam* param) {
  if (!param || param->type != kFFDeviceAudio)
    return -1;
  const FFAudioParam& wanted = param->audio;
  Record({"open", wanted.sampleRate, wanted.channels, wanted.samples});
  if (wanted.format != kFFAudioS16 || wanted.sampleRate < kMinRate ||
      wanted.sampleRate > kMaxRate || thread_.joinable())
    return -1;
  const uint16_t frames =
      wanted.samples > 0 ? wanted.samples : kDefaultPeriodFrames;
  // With the default 1024 frames a period is 4096 bytes and the ring 16384.
  period_ = frames * kFrameBytes;
  ring_.assign(period_ * kRingPeriods, 0);
  head_ = fill_ = 0;
  output_ = OpenOutput(wanted.sampleRate, period_);
  Record({"output", output_->Kind()});
  if (FFDeviceParam* obtained = wanted.obtained) {
    obtained->audio.format = kFFAudioS16;
    obtained->audio.sampleRate = wanted.sampleRate;
    obtained->audio.channels = 2;
    obtained->audio.samples = frames;
    obtained->audio.size = static_cast<uint32_t>(period_);
  }
  // Must come before the thread starts, since Run asks the play state through mParame and reads
  // mState.
  mParame = *param;
  mState = kFFDeviceRunning;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Nothing is thrown into the player: no thread, no device.
    output_.reset();
    mState = kFFDeviceClosed;
    return -1;
  }
  // Named from here, so the name is there when open returns.
  pthread_setname_np(thread_.native_handle(), "selvo-audio");
  return 0;
}

// With no callback or no opaque value the answer is false, so playing goes on.
bool AudioDevice::Interrupted(int32_t what) {
  const FFPlayState& state = mParame.playState;
  return state.callback && state.opaque &&
         state.callback(state.opaque, what) == 1;
}

int32_t AudioDevice::write(FFFrame* frame) {
  if (!frame || !frame->data[0] || frame->taken < 0 ||
      frame->size < frame->taken)
    return 0;
  std::unique_lock<std::mutex> lock(lock_);
  if (mState == kFFDevicePaused)
    SetRunState(kFFDeviceRunning, lock);
  bool waited = false;
  while (mState == kFFDeviceRunning && frame->taken < frame->size) {
    if (Interrupted(0))
      break;
    if (fill_ == ring_.size()) {
      if (Interrupted(1))
        break;
      room_.wait_for(lock, kWriterWait);
      waited = true;
      continue;
    }
    // A copy stops at the ring's end and the loop does the rest. With a ring of 16384, head_ 4096
    // and fill_ 8192, tail is 12288: a 6000-byte frame puts 4096 bytes there, then 1904 at offset
    // 0.
    const size_t tail = (head_ + fill_) % ring_.size();
    const size_t n = std::min({static_cast<size_t>(frame->size - frame->taken),
                               ring_.size() - fill_, ring_.size() - tail});
    memcpy(ring_.data() + tail, frame->data[0] + frame->taken, n);
    fill_ += n;
    frame->taken += static_cast<int32_t>(n);
    filled_.notify_all();
  }
  return waited ? 1 : 0;
}

void AudioDevice::SetRunState(int32_t state,
                              std::unique_lock<std::mutex>& lock) {
  // Waiting lets go of the lock so the thread can take it. If changes_ goes from 3 to 4, this
  // returns once noticed_ is at least 4. It needs a running output thread, as nothing else moves
  // noticed_.
  mState = state;
  const uint64_t change = ++changes_;
  filled_.notify_all();
  room_.notify_all();
  seen_.wait(lock, [&] { return noticed_ >= change; });
}

int32_t AudioDevice::setOption(int32_t name, void* value) {
  if (name != kFFOptionPause || !value) {
    Record({"setOption", name, nullptr});
    return 0;
  }
  const int32_t pause = *static_cast<int32_t*>(value);
  Record({"setOption", name, pause});
  std::unique_lock<std::mutex> lock(lock_);
  // Told even without a change: the answer comes once the output thread
  // went round with the state, so nothing is played after a pause returns.
  if (mState == kFFDeviceRunning || mState == kFFDevicePaused)
    SetRunState(pause == 1 ? kFFDevicePaused : kFFDeviceRunning, lock);
  return 0;
}

void AudioDevice::close() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    // A device that never opened has no thread to answer, so SetRunState is skipped.
    if (thread_.joinable())
      SetRunState(kFFDeviceClosed, lock);
    mState = kFFDeviceClosed;
  }
  // Joined with the lock released, because Run needs it to finish. The output goes only after
  // that, as Run uses it up to its end.
  if (thread_.joinable())
    thread_.join();
  output_.reset();
  Record({"close", played_});
}

void AudioDevice::Run() {
  std::vector<uint8_t> chunk(period_);
  bool output_paused = false;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    const int32_t state = mState;
    if (state == kFFDevicePaused && !output_paused) {
      lock.unlock();
      output_->Pause();
      lock.lock();
      output_paused = true;
    } else if (state == kFFDeviceRunning && output_paused) {
      lock.unlock();
      output_->Resume();
      lock.lock();
      output_paused = false;
    }
    if (noticed_ != changes_ && mState == state) {
      noticed_ = changes_;
      seen_.notify_all();
    }
    if (mState == kFFDeviceClosed)
      break;
    if (mState != kFFDeviceRunning || noticed_ != changes_) {
      if (mState != kFFDeviceRunning)
        filled_.wait(lock);
      continue;
    }
    // Whole sample frames only: the output plays frames.
    const size_t n = std::min({fill_, period_, ring_.size() - head_}) /
                     kFrameBytes * kFrameBytes;
    // The play state is asked without the lock: its answers may take the
    // player's own locks, under which the player may be writing.
    lock.unlock();
    const bool stop = Interrupted(0);
    // Tells the player that the reader is about to wait; the answer is not used.
    if (n == 0 && !stop)
      Interrupted(2);
    lock.lock();
    // The state may have changed while the lock was out, and bytes must not be played under a
    // state that no longer holds.
    if (mState != kFFDeviceRunning || noticed_ != changes_)
      continue;
    if (n == 0 || stop) {
      // Bytes that came while unlocked are taken at once.
      if (stop || fill_ < kFrameBytes)
        filled_.wait_for(lock, kReaderWait);
      continue;
    }
    // n is still valid after the unlocked stretch: only this thread removes bytes, and write only
    // adds. It never runs past the ring's end, so one copy is enough.
    memcpy(chunk.data(), ring_.data() + head_, n);
    head_ = (head_ + n) % ring_.size();
    fill_ -= n;
    // The bytes are already in chunk, so the writer can refill the ring while Play runs.
    room_.notify_all();
    lock.unlock();
    output_->Play(chunk.data(), n);
    NotePlayed(static_cast<int64_t>(n));
    lock.lock();
    played_ += static_cast<int64_t>(n);
  }
}

}  // namespace selvo
