#include "player/player/atempo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 1024;
constexpr int kTryAgain = -35;

AudioParams Stereo16(int rate = kRate) {
  AudioParams p{};
  p.freq = rate;
  p.channels = 2;
  av_channel_layout_default(&p.ch_layout, 2);
  p.fmt = AV_SAMPLE_FMT_S16;
  p.frame_size = 4;
  p.bytes_per_sec = rate * 4;
  return p;
}

// Input frames of a 440 Hz tone of `frames` sample frames each, the first
// at time `start`.
class Input {
 public:
  explicit Input(int rate = kRate, int frames = kFrames, double start = 0)
      : rate_(rate), frames_(frames), start_(start) {
    frame_ = av_frame_alloc();
    frame_->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&frame_->ch_layout, 2);
    frame_->sample_rate = rate;
    frame_->nb_samples = frames;
    av_frame_get_buffer(frame_, 0);
    item_.frame = frame_;
  }
  ~Input() { av_frame_free(&frame_); }
  // The item for input number `n` (time start + n * frames / rate).
  Frame* At(int64_t n, int serial = 1) {
    auto* s = reinterpret_cast<int16_t*>(frame_->data[0]);
    for (int i = 0; i < frames_; ++i) {
      double t = static_cast<double>(n * frames_ + i) / rate_;
      s[2 * i] = s[2 * i + 1] =
          static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    }
    item_.pts = start_ + static_cast<double>(n * frames_) / rate_;
    item_.serial = serial;
    return &item_;
  }

 private:
  int rate_;
  int frames_;
  double start_;
  AVFrame* frame_;
  Frame item_{};
};

struct Block {
  int frames;
  double pts;
  int serial;
};

// Every block ready now.
std::vector<Block> ReadReady(ATempoCtx* ctx, int* last = nullptr) {
  std::vector<Block> out;
  Frame* item = nullptr;
  int ret;
  while ((ret = atempo_read(ctx, &item)) == 0)
    out.push_back({item->frame->nb_samples, item->pts, item->serial});
  if (last)
    *last = ret;
  return out;
}

// A context at rate 2.0 over 44.1 kHz stereo s16, and its input.
class ATempoRate2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioParams p = Stereo16();
    ctx_ = atempo_open(&p, 2.0f);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override { atempo_close(&ctx_); }
  ATempoCtx* ctx_ = nullptr;
  Input in_;
};

TEST(ATempoTest, UnusableTemposAreRefused) {
  AudioParams p = Stereo16();
  for (float tempo : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(atempo_open(&p, tempo), nullptr) << tempo;
  }
  ATempoCtx* ctx = atempo_open(&p, 1.5f);
  ASSERT_NE(ctx, nullptr);
  EXPECT_FLOAT_EQ(atempo_tempo(ctx), 1.5f);
  atempo_close(&ctx);
  EXPECT_EQ(ctx, nullptr);
}

TEST(ATempoTest, WritesBeforeTheStreamIsConfiguredAreRefused) {
  AudioParams p = Stereo16();
  p.channels = 0;
  ATempoCtx* ctx = atempo_open(&p, 2.0f);
  ASSERT_NE(ctx, nullptr);
  Input in;
  EXPECT_EQ(atempo_write(ctx, in.At(0)), -1);
  Frame* item = nullptr;
  EXPECT_EQ(atempo_read(ctx, &item), kTryAgain);
  atempo_close(&ctx);
}

TEST_F(ATempoRate2Test, DoubleRateHalvesTheOutputAndKeepsMediaTime) {
  std::vector<Block> blocks;
  int inputs_before_first = -1;
  const int kInputs = 200;
  for (int n = 0; n < kInputs; ++n) {
    ASSERT_EQ(atempo_write(ctx_, in_.At(n)), 0);
    int last = 0;
    std::vector<Block> got = ReadReady(ctx_, &last);
    EXPECT_EQ(last, kTryAgain);
    if (!got.empty() && inputs_before_first < 0)
      inputs_before_first = n + 1;
    blocks.insert(blocks.end(), got.begin(), got.end());
  }
  // Each input adds about 512 frames: output starts once more than 1023
  // are held, in whole blocks.
  ASSERT_GE(inputs_before_first, 2);
  for (const Block& b : blocks)
    EXPECT_EQ(b.frames, kFrames);
  const double expected = kInputs * kFrames / 2.0;
  EXPECT_NEAR(blocks.size() * kFrames, expected, 4 * kFrames);
  // Times advance twice the output duration per block.
  const double step = 2.0 * kFrames / kRate;
  EXPECT_DOUBLE_EQ(blocks[0].pts, 0);
  for (size_t i = 1; i < blocks.size(); ++i)
    EXPECT_NEAR(blocks[i].pts - blocks[i - 1].pts, step, 1e-9) << i;

  // End of input: the tail is padded to the expected length, whole blocks
  // go out, a shorter remainder is dropped.
  ASSERT_EQ(atempo_write(ctx_, nullptr), 0);
  int last = 0;
  std::vector<Block> tail = ReadReady(ctx_, &last);
  EXPECT_EQ(last, AVERROR_EOF);
  int64_t total = static_cast<int64_t>(blocks.size() + tail.size()) * kFrames;
  const int64_t rounded = std::llround(expected);
  EXPECT_LE(total, rounded);
  EXPECT_LT(rounded - total, kFrames);
  Frame* item = nullptr;
  EXPECT_EQ(atempo_read(ctx_, &item), AVERROR_EOF);
}

TEST_F(ATempoRate2Test, FlushMarkerDropsTheBookkeeping) {
  int n = 0;
  while (ReadReady(ctx_).empty())
    atempo_write(ctx_, in_.At(n++));
  // Mid-block: some input is held that no block carried out yet.
  atempo_write(ctx_, in_.At(n++));
  Frame marker{};
  ASSERT_EQ(atempo_write(ctx_, &marker), 0);
  Frame* item = nullptr;
  EXPECT_EQ(atempo_read(ctx_, &item), kTryAgain);
  // After the seek: input from 500 on, serial 2.
  std::vector<Block> after;
  for (int k = 500; after.empty() && k < 600; ++k) {
    atempo_write(ctx_, in_.At(k, 2));
    after = ReadReady(ctx_);
  }
  ASSERT_FALSE(after.empty());
  EXPECT_DOUBLE_EQ(after[0].pts, 500.0 * kFrames / kRate);
  EXPECT_EQ(after[0].serial, 2);
}

TEST_F(ATempoRate2Test, BlocksBeyondEverySegmentFollowThePreviousBlock) {
  // 128 segments of 1024 output frames cover 256 inputs; the rest of the
  // input is untracked.
  const int kInputs = 2 * kATempoSegments + 40;
  for (int n = 0; n < kInputs; ++n)
    ASSERT_EQ(atempo_write(ctx_, in_.At(n, 7)), 0);
  int last = 0;
  std::vector<Block> blocks = ReadReady(ctx_, &last);
  // One block per segment, then one beyond them all; with no segment left
  // the rest waits for input.
  ASSERT_EQ(blocks.size(), static_cast<size_t>(kATempoSegments) + 1);
  EXPECT_EQ(last, kTryAgain);
  const double step = 2.0 * kFrames / kRate;
  for (size_t i = 1; i < blocks.size(); ++i) {
    EXPECT_NEAR(blocks[i].pts - blocks[i - 1].pts, step, 1e-9) << i;
    EXPECT_EQ(blocks[i].serial, 7);
  }
}

// Input frames of more than two blocks' worth of output: one segment covers
// several blocks, and each block's time is still the media time of its first
// sample. A block takes its time from the segment its end falls in, so it may
// run ahead by less than a block, never behind.
TEST(ATempoTest, BlocksWithinALongInputFrameKeepMediaTime) {
  struct Case {
    float tempo;
    int rate;
  };
  const Case cases[] = {
      {2.0f, 44100}, {2.0f, 48000}, {1.5f, 44100}, {1.5f, 48000}};
  constexpr int kLongFrames = 4608;
  constexpr double kStart = 12.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "tempo " << c.tempo << ", " << c.rate << " Hz");
    AudioParams p = Stereo16(c.rate);
    ATempoCtx* ctx = atempo_open(&p, c.tempo);
    ASSERT_NE(ctx, nullptr);
    Input in(c.rate, kLongFrames, kStart);
    std::vector<Block> blocks;
    for (int n = 0; n < 40; ++n) {
      ASSERT_EQ(atempo_write(ctx, in.At(n)), 0);
      std::vector<Block> got = ReadReady(ctx);
      blocks.insert(blocks.end(), got.begin(), got.end());
    }
    atempo_close(&ctx);
    ASSERT_GT(blocks.size(), 20u);
    const double block_time = kFrames * c.tempo / c.rate;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const double media = kStart + i * block_time;
      EXPECT_GE(blocks[i].pts, media - 1e-6) << "block " << i;
      EXPECT_LT(blocks[i].pts, media + block_time) << "block " << i;
      if (i > 0) {
        EXPECT_GT(blocks[i].pts, blocks[i - 1].pts) << "block " << i;
      }
    }
  }
}

// The sample conversions, apart from the stretcher: within one step.
TEST(ATempoTest, ConversionsRoundTripEachWidth) {
  struct Case {
    int bytes;
    std::vector<int64_t> values;
  };
  const Case cases[] = {
      {1, {0, 1, 127, 128, 129, 254, 255}},
      {2, {-32768, -32767, -1, 0, 1, 12345, 32767}},
      {3, {-8388608, -8388607, -1, 0, 1, 4000000, 8388607}},
      {4, {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 123456789, INT32_MAX}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in(c.values.size() * c.bytes);
    for (size_t i = 0; i < c.values.size(); ++i) {
      uint32_t v = static_cast<uint32_t>(c.values[i]);
      memcpy(&in[i * c.bytes], &v, c.bytes);  // little-endian low bytes
    }
    std::vector<float> f(c.values.size());
    atempo_to_float(in.data(), c.bytes, f.size(), f.data());
    for (float x : f) {
      EXPECT_GE(x, -1.0f);
      EXPECT_LE(x, 1.0f);
    }
    std::vector<uint8_t> back(in.size());
    atempo_from_float(f.data(), c.bytes, f.size(), back.data());
    for (size_t i = 0; i < c.values.size(); ++i) {
      int64_t got = 0;
      memcpy(&got, &back[i * c.bytes], c.bytes);
      if (c.bytes > 1 && (got >> (8 * c.bytes - 1)))  // sign-extend
        got -= int64_t{1} << (8 * c.bytes);
      // 32-bit floats keep 24 bits: one step is 2^8 there.
      const int64_t step = c.bytes == 4 ? 256 : 1;
      EXPECT_LE(std::llabs(got - c.values[i]), step)
          << c.bytes << " bytes, value " << c.values[i];
    }
  }
  // Out of range floats clip.
  const float loud[] = {1.5f, -1.5f};
  int16_t s16[2];
  atempo_from_float(loud, 2, 2, reinterpret_cast<uint8_t*>(s16));
  EXPECT_EQ(s16[0], 32767);
  EXPECT_EQ(s16[1], -32768);
}

}  // namespace
