// The audio device this plug-in adds to the player's table.
//
// The player reaches a device only through FFDevice's virtual slots and the
// Ref count behind the vtable pointer. Its class bodies stay hidden inside
// the player library, so a device here has DeviceShape's layout (the
// player's records, device_abi.h), which the player checks its FFDevice
// against, and is handed over as an FFDevice.
#ifndef LORVAN_PLATFORM_SELVO_SELVO_DEVICE_H_
#define LORVAN_PLATFORM_SELVO_SELVO_DEVICE_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/selvo/device_abi.h"
#include "platform/selvo/selvo_output.h"

namespace selvo {

// 16-bit stereo at the rate the player asks for. write() copies PCM into a
// ring of four periods; a thread of the device's own pulls one period at a
// time and plays it through the output, which keeps real time, so the
// player's writes (and its audio clock) run at the pace of the output.
class AudioDevice : public DeviceShape {
 public:
  AudioDevice();
  ~AudioDevice() override;

  // Refuses anything but audio in signed 16-bit samples at 8..192 kHz.
  int32_t open(FFDeviceParam* param) override;
  // Joins the output thread; what the ring still holds is dropped.
  void close() override;
  // Takes the frame's bytes from its taken offset, waiting up to 500 ms at
  // a time for room; ends early when the play state says so or the device
  // stops running. A paused device is resumed first. 1 when it waited.
  int32_t write(FFFrame* frame) override;
  // kFFOptionPause: 1 pauses (returns once the output thread holds still),
  // 0 resumes. Other names do nothing. Always 0.
  int32_t setOption(int32_t name, void* value) override;

  static FFDevice* Create(FFDeviceParam* param);

 private:
  bool Interrupted(int32_t what);
  void Run();
  // Under lock_: a pause or resume the output thread is told of; waits
  // until it saw the new state.
  void SetRunState(int32_t state, std::unique_lock<std::mutex>& lock);

  std::mutex lock_;
  std::condition_variable room_;    // the writer waits for space
  std::condition_variable filled_;  // the thread waits for bytes or a state
  std::condition_variable seen_;    // a state change waits for the thread
  std::vector<uint8_t> ring_;
  size_t head_ = 0;  // next byte to play
  size_t fill_ = 0;  // bytes held
  size_t period_ = 0;
  uint64_t changes_ = 0;  // state changes told
  uint64_t noticed_ = 0;  // state changes the thread saw
  int64_t played_ = 0;
  std::unique_ptr<Output> output_;
  std::thread thread_;
};

}  // namespace selvo

#endif  // LORVAN_PLATFORM_SELVO_SELVO_DEVICE_H_
