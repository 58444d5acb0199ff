/*
 * Carries PCM from push() to pop() through a ring of equal-sized entries. Both work under mLock:
 * push() fills the entry after mWriteIndex and pop() empties the one after mReadIndex, and an
 * index moves on when its entry has been filled or taken to capacity. init() has to build the ring
 * first; while there is none, or the state is not running, both loops end at once. drain() lets
 * the reader take a part-filled entry too, until new bytes arrive. The two functions at the end
 * look a device up by address before they treat it as a ring.
 */
#include "player/cef/ff_audio_cb_device.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "player/base/player_log.h"

namespace {
// These limits bound how long a side sleeps before it asks checkInterrupt() and looks at the state
// again.
constexpr auto kWriterWait = std::chrono::milliseconds(500);
constexpr auto kReaderWait = std::chrono::milliseconds(100);
constexpr int32_t kReaderWaitReport = 203;

// The live ring devices: a device from elsewhere may carry no type
// information to ask, so ring devices are known by address.
std::mutex gRingsLock;
// Allocated once and never deleted, so a device destroyed during program exit still finds the set.
// Callers hold gRingsLock.
std::unordered_set<const FFDevice*>& Rings() {
  static auto* rings = new std::unordered_set<const FFDevice*>();
  return *rings;
}
}  // namespace

FFAudioCbDevice::FFAudioCbDevice() {
  std::lock_guard<std::mutex> lock(gRingsLock);
  Rings().insert(this);
}

FFAudioCbDevice::~FFAudioCbDevice() {
  destory(mEntryCount);
  std::lock_guard<std::mutex> lock(gRingsLock);
  Rings().erase(this);
}

// The lock covers the lookup alone: the caller must keep the device alive while it uses the
// result.
FFAudioCbDevice* FFAudioCbDevice::Of(FFDevice* device) {
  std::lock_guard<std::mutex> lock(gRingsLock);
  return Rings().count(device) ? static_cast<FFAudioCbDevice*>(device)
                               : nullptr;
}

int32_t FFAudioCbDevice::heldBytes() {
  std::lock_guard<std::mutex> lock(mLock);
  return HeldLocked();
}

// The flag changes under the lock and a waiting reader is woken, so it plays the rest now and does
// not sleep out its time limit.
int32_t FFAudioCbDevice::drain() {
  std::lock_guard<std::mutex> lock(mLock);
  mDraining = true;
  if (mReaderWaiting)
    mCond.notify_all();
  return HeldLocked();
}

// The caller holds mLock. With a last request of 4096 bytes and 1024 unread bytes in the ring the
// answer is 5120.
int32_t FFAudioCbDevice::HeldLocked() {
  int32_t held = mLastPop;
  for (int32_t i = 0; mEntries && i < mEntryCount; ++i)
    held += mEntries[i].filled - mEntries[i].taken;
  return held;
}

// Takes no lock, so neither side may be in the ring while this runs. A failure leaves no ring at
// all.
bool FFAudioCbDevice::init(int32_t count, int32_t bytes) {
  destory(mEntryCount);
  if (count <= 0 || bytes <= 0)
    return false;
  mEntries = new FFAudioEntry[count];
  mEntryCount = count;
  for (int32_t i = 0; i < count; ++i) {
    mEntries[i].bytes = static_cast<uint8_t*>(calloc(bytes, 1));
    if (!mEntries[i].bytes) {
      // Entries not reached yet still have null bytes, which free() accepts.
      destory(count);
      return false;
    }
    mEntries[i].index = i;
    mEntries[i].capacity = bytes;
  }
  // Both sides use index + 1, so -1 makes entry 0 the first.
  mReadIndex = -1;
  mWriteIndex = -1;
  mReaderWaiting = false;
  mWriterWaiting = false;
  mLastPop = 0;
  mDraining = false;
  return true;
}

// Resets an entry only when it was filled and taken to capacity. One of 1024 bytes that was
// drained at 300 keeps both offsets at 300: the writer appends there and the reader goes on from
// there.
bool FFAudioCbDevice::Writable(FFAudioEntry& e) {
  if (e.filled < e.capacity)
    return true;
  if (e.taken == e.capacity) {
    e.filled = 0;
    e.taken = 0;
    return true;
  }
  return false;
}

// Bytes that did not fit before a stop show in frame->taken, not in the result, which tells only
// of waiting.
bool FFAudioCbDevice::push(FFFrame* frame, int32_t mask) {
  if (!frame || !frame->data[0] || frame->taken < 0 ||
      frame->size < frame->taken)
    return false;
  std::unique_lock<std::mutex> lock(mLock);
  bool waited = false;
  while (mEntries && mState == kFFDeviceRunning && frame->size > frame->taken) {
    if (checkInterrupt(&mParame.playState, 0))
      break;
    // The mask wraps the index: with 4 entries and mask 3, write index 3 leads to 4 & 3, entry 0.
    FFAudioEntry& e = mEntries[(mWriteIndex + 1) & mask];
    if (!Writable(e)) {
      if (checkInterrupt(&mParame.playState, 1) || mState != kFFDeviceRunning)
        break;
      mWriterWaiting = true;
      mCond.wait_for(lock, kWriterWait);
      mWriterWaiting = false;
      waited = true;
      continue;
    }
    const int32_t n =
        std::min(frame->size - frame->taken, e.capacity - e.filled);
    memcpy(e.bytes + e.filled, frame->data[0] + frame->taken, n);
    e.filled += n;
    frame->taken += n;
    // Cleared only once bytes are in, so an empty frame does not end a drain.
    mDraining = false;
    if (e.filled == e.capacity) {
      ++mWriteIndex;
      if (mReaderWaiting)
        mCond.notify_all();
    }
  }
  if (mReaderWaiting)
    mCond.notify_all();
  return waited;
}

int32_t FFAudioCbDevice::pop(uint8_t* buffer, int32_t length, int32_t mask) {
  if (!buffer || length <= 0)
    return 0;
  std::unique_lock<std::mutex> lock(mLock);
  // Set before copying: bytes that leave an entry while the reader still waits for more stay
  // counted as held.
  mLastPop = length;
  int32_t copied = 0;
  while (mEntries && mState == kFFDeviceRunning && copied < length) {
    if (checkInterrupt(&mParame.playState, 0))
      break;
    FFAudioEntry& e = mEntries[(mReadIndex + 1) & mask];
    // Outside a drain a part-filled entry is left alone until the writer completes it.
    if (e.taken < e.filled && (e.filled == e.capacity || mDraining)) {
      const int32_t n = std::min(length - copied, e.filled - e.taken);
      memcpy(buffer + copied, e.bytes + e.taken, n);
      e.taken += n;
      copied += n;
      // A part-filled entry stays the writer's next.
      if (e.taken == e.capacity) {
        ++mReadIndex;
        if (mWriterWaiting)
          mCond.notify_all();
      }
      continue;
    }
    if (mDraining)
      break;
    checkInterrupt(&mParame.playState, 2);
    mReaderWaiting = true;
    mCond.wait_for(lock, kReaderWait);
    mReaderWaiting = false;
    const int32_t read = mReadIndex;
    // Logged without the lock: the writer need not wait for the log.
    lock.unlock();
    PLAYER_REPORT(mAppCtx, kReaderWaitReport, "[%lld] ri:%d,bi:%d",
                  static_cast<long long>(getCurrentTime()), read,
                  (read + 1) & mask);
    // The ring or the state may have changed meanwhile; the loop condition tests both again.
    lock.lock();
  }
  // What plays of this buffer: the rest is silence.
  if (mDraining)
    mLastPop = copied;
  if (mWriterWaiting)
    mCond.notify_all();
  lock.unlock();
  // Stale bytes would replay old sound.
  if (copied < length)
    memset(buffer + copied, 0, length - copied);
  return copied;
}

// Changing the state under mLock keeps a reader from missing it between its test and its wait.
void FFAudioCbDevice::setStateAndWake(int32_t state) {
  std::lock_guard<std::mutex> lock(mLock);
  mState = state;
  if (mReaderWaiting)
    mCond.notify_all();
}

int32_t FFAudioCbDevice::state() {
  std::lock_guard<std::mutex> lock(mLock);
  return mState;
}

// Ends the push and pop loops first; the entries stay until init() or the destructor frees them.
void FFAudioCbDevice::close() {
  setStateAndWake(kFFDeviceClosed);
  FFAudioDevice::close();
}

void FFAudioCbDevice::notify() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mReaderWaiting)
    mCond.notify_all();
}

// Takes no lock. Clearing mEntries makes a second call harmless and stops both loops.
void FFAudioCbDevice::destory(int32_t count) {
  if (!mEntries)
    return;
  for (int32_t i = 0; i < count && i < mEntryCount; ++i)
    free(mEntries[i].bytes);
  delete[] mEntries;
  mEntries = nullptr;
  mEntryCount = 0;
}

int32_t ff_device_audio_held(FFDevice* device) {
  FFAudioCbDevice* ring = FFAudioCbDevice::Of(device);
  return ring ? ring->heldBytes() : -1;
}

int32_t ff_device_audio_drain(FFDevice* device) {
  FFAudioCbDevice* ring = FFAudioCbDevice::Of(device);
  return ring ? ring->drain() : -1;
}
