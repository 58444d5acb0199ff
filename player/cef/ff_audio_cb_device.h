// Audio devices fed by the player and drained by a pull callback: a ring of
// PCM entries between the player's audio output thread (push) and the audio
// callback thread (pop), one lock and one condition. Each side waits only
// with a time limit and only after marking itself waiting, so a signal goes
// only to a side that waits.
#ifndef LORVAN_PLAYER_CEF_FF_AUDIO_CB_DEVICE_H_
#define LORVAN_PLAYER_CEF_FF_AUDIO_CB_DEVICE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "player/cef/ff_device.h"

struct FFAudioEntry {
  uint8_t* bytes = nullptr;
  int32_t index = 0;
  int32_t capacity = 0;
  int32_t filled = 0;
  int32_t taken = 0;
};

class FFAudioCbDevice : public FFAudioDevice {
 public:
  FFAudioCbDevice();
  ~FFAudioCbDevice() override;

  // The ring device `device` is, or null for any other kind (the outside
  // plug-in's devices among them).
  static FFAudioCbDevice* Of(FFDevice* device);

  // `count` entries (a power of two) of `bytes` each.
  bool init(int32_t count, int32_t bytes);
  // Copies the frame's bytes from its taken offset into the ring, waiting
  // up to 500 ms at a time for a free entry; true when it had to wait.
  bool push(FFFrame* frame, int32_t mask);
  // Fills `buffer` from full entries, waiting up to 100 ms at a time for
  // one; what it could not fill (paused, closing, told to stop) is zeros.
  // While draining it also takes a part-filled entry and waits for nothing.
  // Returns the bytes copied from the ring.
  int32_t pop(uint8_t* buffer, int32_t length, int32_t mask);
  void close() override;
  // Wakes a waiting reader.
  void notify();
  void destory(int32_t count);
  // Bytes to be played before the next pushed byte: what the ring holds
  // and the reader's last request, which the output is playing.
  int32_t heldBytes();
  // Nothing more comes: the reader plays out what the ring holds, the last
  // part-filled entry too, and the buffer it hands over counts only the
  // bytes it copied; the next push ends it. Returns heldBytes().
  int32_t drain();

  // Sets the device state under the ring's lock and wakes a waiting reader.
  void setStateAndWake(int32_t state);
  int32_t state();

  FFAudioEntry* mEntries = nullptr;
  int32_t mEntryCount = 0;
  int32_t mReadIndex = -1;
  int32_t mWriteIndex = -1;
  std::mutex mLock;
  std::condition_variable mCond;
  bool mReaderWaiting = false;
  bool mWriterWaiting = false;
  int32_t mLastPop = 0;
  bool mDraining = false;

 private:
  bool Writable(FFAudioEntry& e);
  int32_t HeldLocked();
};

#endif  // LORVAN_PLAYER_CEF_FF_AUDIO_CB_DEVICE_H_
