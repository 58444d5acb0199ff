// The audio output at a rate other than 1 up to the stream's end: the
// tempo changer's held samples are played out before the end, and none of
// them after a seek. The audio clock after a fill: what the device still
// holds is not yet played.
#include "player/player/ff_output.h"

#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "player/cef/ff_audio_cb_device.h"
#include "player/player/atempo.h"
#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"
#include "player/player/ff_options.h"
#include "player/player/player_fixture_test_util.h"
#include "player/player/read_thread.h"
#include "player/testing/recording_devices.h"

namespace {

using player_testing::DeviceRecord;
using player_testing::DeviceRows;
using player_testing::PlayerFixture;
using player_testing::SharedFakeClock;

constexpr int kRate = 48000;
constexpr int kFrameBytes = 4;  // 2 channels of s16

class TempoTailTest : public PlayerFixture {
 protected:
  // One second of a sine tone: 48,000 stereo frames in frames of 4,608.
  static void SetUpTestSuite() {
    temp_.emplace("tempo-tail");
    dir_ = temp_->str();
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
         "-c:a", "flac", "-ac", "2", Tone()}));
  }
  static void TearDownTestSuite() { temp_.reset(); }
  static std::string Tone() { return dir_ + "/tone.flac"; }

  void SetUp() override {
    record_.Clear();
    rows_ = std::make_unique<DeviceRows>(&record_);
    PlayerFixture::SetUp();
  }
  void TearDown() override {
    PlayerFixture::TearDown();
    ffp_ = nullptr;
    rows_.reset();
  }
  size_t FramesPlayed() {
    std::lock_guard<std::mutex> lock(record_.mu);
    return record_.audio.size() / kFrameBytes;
  }
  // The audio stream opened without a read thread; the test feeds it.
  void Open() {
    VideoState* is = &ffp_->is;
    ASSERT_EQ(stream_state_init(ffp_), 0);
    ASSERT_EQ(avformat_open_input(&is->ic, Tone().c_str(), nullptr, nullptr),
              0);
    ASSERT_GE(avformat_find_stream_info(is->ic, nullptr), 0);
    ASSERT_EQ(stream_component_open(ffp_, 0), 0);
  }
  // The whole input from its start, then its end.
  void Feed() {
    VideoState* is = &ffp_->is;
    ASSERT_GE(av_seek_frame(is->ic, 0, 0, AVSEEK_FLAG_BACKWARD), 0);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(is->ic, pkt) >= 0)
      packet_queue_put(&is->audioq, pkt);
    packet_queue_put_nullpacket(&is->audioq, pkt, is->audio_stream);
    av_packet_free(&pkt);
  }
  // Opened at `rate` (tenths) and fed, then `fills` fills.
  void FillAtRate(int32_t rate, int fills) {
    Open();
    ffp_->playback_rate = rate;
    Feed();
    for (int i = 0; i < fills; ++i)
      ASSERT_EQ(audio_fill(ffp_), 0);
  }

  static inline std::optional<lorvan::TempDir> temp_;
  static inline std::string dir_;
  DeviceRecord record_;
  std::unique_ptr<DeviceRows> rows_;
};

// At rate 2 the device gets half the input, up to the last block the
// changer hands out whole (without the tail it missed 1,472 frames).
TEST_F(TempoTailTest, TheHeldSamplesPlayBeforeTheEnd) {
  ASSERT_GE(ffp_setDataSource(ffp_, Tone().c_str()), 0);
  ASSERT_EQ(ffp_prepare(ffp_), 0);
  ASSERT_EQ(ffp_setPlaybackRate(ffp_, 2.0), 0);
  ffp_start(ffp_);
  ASSERT_TRUE(rec_.WaitForNotification(kNotifyEnded));
  ffp_suspend(ffp_);
  const double played = static_cast<double>(FramesPlayed());
  EXPECT_NEAR(played, kRate / 2, kATempoBlock);
}

// A seek while the changer holds output of the old position: it is dropped
// and the next block comes from the new position.
TEST_F(TempoTailTest, ASeekDropsWhatTheChangerHeld) {
  // The changer's output comes in bursts: after the third block it holds
  // two more.
  ASSERT_NO_FATAL_FAILURE(FillAtRate(20, 3));
  VideoState* is = &ffp_->is;
  packet_queue_flush(&is->audioq);
  packet_queue_put(&is->audioq, ffp_flush_pkt());
  Feed();
  ASSERT_EQ(audio_fill(ffp_), 0);
  EXPECT_EQ(is->audio_clock_serial, is->audioq.serial);
  EXPECT_LT(is->audio_clock, 0.1);
}

// A ring device in row 0 whose ring holds whole frames of the tone; the
// test plays the part of the output's reader. A write moves the fake clock
// as if it had waited for room.
class HeldAudioTest : public TempoTailTest {
 protected:
  static constexpr int32_t kEntryBytes = 4608 * kFrameBytes;
  static constexpr int32_t kHwBytes = 2048;
  static constexpr int64_t kWriteWaitUs = 7000;

  class Ring : public FFAudioCbDevice {
   public:
    int32_t open(FFDeviceParam* param) override {
      FFAudioDevice::open(param);
      FFDeviceParam* obtained = param->audio.obtained;
      obtained->audio.format = kFFAudioS16;
      obtained->audio.sampleRate = param->audio.sampleRate;
      obtained->audio.channels = 2;
      obtained->audio.samples = kHwBytes;
      obtained->audio.size = kHwBytes;
      if (!init(entries_, kEntryBytes))
        return -1;
      setStateAndWake(kFFDeviceRunning);
      return 0;
    }
    int32_t write(FFFrame* frame) override {
      const bool waited = push(frame, mEntryCount - 1);
      clock_.AdvanceUs(kWriteWaitUs);
      return waited ? 1 : 0;
    }
  };

  void SetUp() override {
    lorvan::Clock::SetForTesting(&clock_);
    entries_ = 4;
    TempoTailTest::SetUp();
    recording_ = gCreateDevices[0].create;
    gCreateDevices[0].create = [](FFDeviceParam*) -> FFDevice* {
      return new Ring();
    };
  }
  void TearDown() override {
    TempoTailTest::TearDown();
    lorvan::Clock::SetForTesting(nullptr);
  }
  double Now() { return clock_.NowTicksUs() / 1000000.0; }

  static inline SharedFakeClock clock_;
  // Entries of the next ring opened (a power of two).
  static inline int32_t entries_ = 4;
  FFDevice* (*recording_)(FFDeviceParam*) = nullptr;
};

// Two frames in the ring, of which the reader took 1,000 bytes and then
// 500 (its current request, still playing): the clock is the second
// frame's end less everything not played, as of the write's return (it
// counted two hardware buffers as of the fill's start).
TEST_F(HeldAudioTest, TheClockIsThePtsLessWhatTheDeviceHolds) {
  Open();
  VideoState* is = &ffp_->is;
  ASSERT_EQ(is->audio_hw_buf_size, kHwBytes);
  Feed();
  ASSERT_EQ(audio_fill(ffp_), 0);
  ASSERT_EQ(is->audio_buf_size, static_cast<uint32_t>(kEntryBytes));
  auto* ring = FFAudioCbDevice::Of(is->audio_device);
  ASSERT_NE(ring, nullptr);
  std::vector<uint8_t> pulled(1000);
  ASSERT_EQ(ring->pop(pulled.data(), 1000, 3), 1000);
  ASSERT_EQ(ring->pop(pulled.data(), 500, 3), 500);
  ASSERT_EQ(audio_fill(ffp_), 0);
  const double written = Now();
  ASSERT_EQ(is->audio_write_buf_size, 0);
  const int32_t held = 2 * kEntryBytes - 1000;
  EXPECT_NEAR(
      is->audclk.pts,
      is->audio_clock - static_cast<double>(held) / is->audio_tgt.bytes_per_sec,
      1e-9);
  EXPECT_DOUBLE_EQ(is->audclk.last_updated, written);
}

// At rate 2 the held bytes are the tempo changer's output: each of their
// seconds is two of the media's.
TEST_F(HeldAudioTest, AtRateTwoTheHeldBytesCountTwice) {
  ASSERT_NO_FATAL_FAILURE(FillAtRate(20, 3));
  VideoState* is = &ffp_->is;
  ASSERT_NE(is->tempo, nullptr);
  const int32_t held = ff_device_audio_held(is->audio_device);
  ASSERT_GT(held, 0);
  EXPECT_NEAR(is->audclk.pts,
              is->audio_clock - 2.0 * (held + is->audio_write_buf_size) /
                                    is->audio_tgt.bytes_per_sec,
              1e-9);
}

// A device that cannot tell what it holds (the outside plug-in's kind):
// two hardware buffers as of the fill's start, as before.
TEST_F(HeldAudioTest, ADeviceThatCannotTellCountsTwoHardwareBuffers) {
  gCreateDevices[0].create = recording_;
  record_.clock = &clock_;
  Open();
  VideoState* is = &ffp_->is;
  EXPECT_EQ(ff_device_audio_held(is->audio_device), -1);
  Feed();
  const double start = Now();
  ASSERT_EQ(audio_fill(ffp_), 0);
  ASSERT_GT(Now(), start);
  EXPECT_NEAR(is->audclk.pts,
              is->audio_clock - static_cast<double>(2 * is->audio_hw_buf_size) /
                                    is->audio_tgt.bytes_per_sec,
              1e-9);
  EXPECT_DOUBLE_EQ(is->audclk.last_updated, start);
}

// The whole tone sits in a ring of 32 entries, the last part-filled, when
// its last frame is taken: the end waits while the reader plays it out and
// comes once the ring and the reader's buffer hold nothing of it.
TEST_F(HeldAudioTest, TheEndWaitsUntilTheDeviceHasPlayedItAll) {
  entries_ = 32;
  constexpr int32_t kToneBytes = kRate * kFrameBytes;
  ASSERT_NE(kToneBytes % kEntryBytes, 0);
  Open();
  VideoState* is = &ffp_->is;
  Feed();
  while (ff_device_audio_held(is->audio_device) < kToneBytes)
    ASSERT_EQ(audio_fill(ffp_), 0);
  while (is->auddec.finished != is->audioq.serial)
    std::this_thread::yield();
  ASSERT_EQ(frame_queue_nb_remaining(&is->sampq), 0);
  ASSERT_EQ(ff_device_audio_held(is->audio_device), kToneBytes);
  EXPECT_FALSE(decoded_to_the_end(is));

  // The voice thread's next fill finds the end; the test is the reader.
  std::thread voice([this] { audio_fill(ffp_); });
  auto* ring = FFAudioCbDevice::Of(is->audio_device);
  ASSERT_NE(ring, nullptr);
  std::vector<uint8_t> buffer(kHwBytes);
  int64_t played = 0;
  while (!decoded_to_the_end(is)) {
    const int32_t n = ring->pop(buffer.data(), kHwBytes, entries_ - 1);
    played += n;
    if (!n)
      std::this_thread::yield();
  }
  EXPECT_EQ(played, kToneBytes);
  EXPECT_EQ(ff_device_audio_held(is->audio_device), 0);
  // A pause ends the voice thread's wait for frames.
  stream_toggle_pause(is, kPauseUser, true);
  voice.join();
}

}  // namespace
