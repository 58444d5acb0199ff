// Recording output devices for the decoding and output tests: while a
// DeviceRows guard lives, table row 2 makes a video device that keeps every
// picture it is given (with the player time) and row 0 an audio device that
// takes a fixed number of bytes per write and moves a fake clock by their
// duration; the Pepper rows are out of the way. Restored after.
#ifndef LORVAN_PLAYER_TESTING_RECORDING_DEVICES_H_
#define LORVAN_PLAYER_TESTING_RECORDING_DEVICES_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "player/cef/ff_device.h"

namespace player_testing {

// A fake clock several threads may read while one moves it.
class SharedFakeClock : public lorvan::Clock {
 public:
  int64_t NowTicksMs() const override { return us_ / 1000; }
  int64_t NowTicksUs() const override { return us_; }
  int64_t NowUnixMs() const override { return 1700000000000 + us_ / 1000; }
  void AdvanceUs(int64_t us) { us_ += us; }

 private:
  std::atomic<int64_t> us_{1000000000};
};

struct Picture {
  int32_t width, height, format;
  int32_t lineSizes[3];
  std::vector<uint8_t> y;  // width x height, rows packed
  int64_t at_us;
};

struct DeviceRecord {
  std::mutex mu;
  std::condition_variable changed;
  SharedFakeClock* clock = nullptr;
  // Audio: combinations refused as (channels, rate), each attempt, bytes
  // taken per write (0: all), and every byte taken.
  std::set<std::pair<int, int>> refuse;
  std::vector<std::pair<int, int>> attempts;
  int32_t pace_bytes = 0;
  int32_t bytes_per_second = 0;
  std::vector<uint8_t> audio;
  std::vector<int32_t> pause_values;
  // Video: the pictures uploaded and the number of presents.
  std::vector<Picture> pictures;
  int presents = 0;
  int video_opens = 0;

  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    refuse.clear();
    attempts.clear();
    audio.clear();
    pause_values.clear();
    pictures.clear();
    presents = video_opens = 0;
  }
  // Waits until `done` holds (called under the lock) after a write.
  void WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, done);
  }
  std::vector<Picture> Pictures() {
    std::lock_guard<std::mutex> lock(mu);
    return pictures;
  }
};

inline DeviceRecord*& CurrentRecord() {
  static DeviceRecord* record = nullptr;
  return record;
}

class RecordingAudioDevice : public FFAudioDevice {
 public:
  int32_t open(FFDeviceParam* param) override {
    DeviceRecord* r = CurrentRecord();
    const FFAudioParam& a = param->audio;
    {
      std::lock_guard<std::mutex> lock(r->mu);
      r->attempts.emplace_back(a.channels, a.sampleRate);
      if (r->refuse.count({a.channels, a.sampleRate}))
        return -1;
      r->bytes_per_second = a.sampleRate * a.channels * 2;
    }
    if (FFDeviceParam* obtained = a.obtained) {
      obtained->audio.format = kFFAudioS16;
      obtained->audio.sampleRate = a.sampleRate;
      obtained->audio.channels = a.channels;
      obtained->audio.samples = a.samples;
      obtained->audio.size = a.size;
    }
    return FFAudioDevice::open(param);
  }
  int32_t write(FFFrame* frame) override {
    DeviceRecord* r = CurrentRecord();
    std::lock_guard<std::mutex> lock(r->mu);
    int32_t left = frame->size - frame->taken;
    int32_t n = r->pace_bytes > 0 ? std::min(left, r->pace_bytes) : left;
    r->audio.insert(r->audio.end(), frame->data[0] + frame->taken,
                    frame->data[0] + frame->taken + n);
    frame->taken += n;
    if (r->clock && r->bytes_per_second > 0)
      r->clock->AdvanceUs(static_cast<int64_t>(n) * 1000000 /
                          r->bytes_per_second);
    r->changed.notify_all();
    return 0;
  }
  int32_t setOption(int32_t name, void* value) override {
    DeviceRecord* r = CurrentRecord();
    std::lock_guard<std::mutex> lock(r->mu);
    if (name == kFFOptionPause)
      r->pause_values.push_back(value ? *static_cast<int32_t*>(value) : -1);
    return 0;
  }
};

class RecordingVideoDevice : public FFVideoDevice {
 public:
  int32_t open(FFDeviceParam* param) override {
    DeviceRecord* r = CurrentRecord();
    {
      std::lock_guard<std::mutex> lock(r->mu);
      r->video_opens++;
    }
    return FFVideoDevice::open(param);
  }
  int32_t write(FFFrame* frame) override {
    DeviceRecord* r = CurrentRecord();
    std::lock_guard<std::mutex> lock(r->mu);
    r->changed.notify_all();
    if (!frame) {
      r->presents++;
      return 0;
    }
    Picture p{frame->width,
              frame->height,
              frame->format,
              {frame->lineSizes[0], frame->lineSizes[1], frame->lineSizes[2]},
              {},
              r->clock ? r->clock->NowTicksUs() : 0};
    if (frame->lineSizes[0] > 0) {
      for (int32_t row = 0; row < frame->height; ++row) {
        const uint8_t* line = frame->data[0] + row * frame->lineSizes[0];
        p.y.insert(p.y.end(), line, line + frame->width);
      }
    }
    r->pictures.push_back(std::move(p));
    return 0;
  }
};

// Puts the recording devices in rows 0 and 2 and empties rows 1 and 3.
class DeviceRows {
 public:
  explicit DeviceRows(DeviceRecord* record) {
    std::copy(gCreateDevices, gCreateDevices + kFFDeviceRows, saved_);
    CurrentRecord() = record;
    gCreateDevices[0] = {CreateAudio, kFFDeviceAudio, 1};
    gCreateDevices[1].create = nullptr;
    gCreateDevices[2] = {CreateVideo, kFFDeviceVideo, 0};
    gCreateDevices[3].create = nullptr;
  }
  ~DeviceRows() {
    std::copy(saved_, saved_ + kFFDeviceRows, gCreateDevices);
    CurrentRecord() = nullptr;
  }

 private:
  static FFDevice* CreateAudio(FFDeviceParam*) {
    return new RecordingAudioDevice();
  }
  static FFDevice* CreateVideo(FFDeviceParam*) {
    return new RecordingVideoDevice();
  }
  FFDeviceFactory saved_[kFFDeviceRows];
};

}  // namespace player_testing

#endif  // LORVAN_PLAYER_TESTING_RECORDING_DEVICES_H_
