// The tempo changer (s16 in and out, time bookkeeping, 1024-frame blocks)
// against soundtouch::SoundTouch alone on the same samples as floats, over
// 60 s of 44.1 kHz stereo. Items are media seconds: the rate shows the media
// seconds one core stretches per second.
#include <benchmark/benchmark.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "player/player/atempo.h"

namespace {

// Both benchmarks feed the same generated samples in fixed blocks to a stretcher and drain its
// output after each block. Stretcher setup and teardown fall inside the timed loop on both sides,
// while sample generation and the float conversion stay outside it.
constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kBlock = 1024;
constexpr int kTotal = kRate * kSeconds;

// Two tones and a little noise, so the stretcher has something to match.
const std::vector<int16_t>& Samples() {
  // Built on the first call and shared afterwards; both benchmarks call this before their timed
  // loops.
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> s(2 * static_cast<size_t>(kTotal));
    uint32_t noise = 1;
    for (int i = 0; i < kTotal; ++i) {
      double t = static_cast<double>(i) / kRate;
      // The unsigned arithmetic wraps by design. The top 8 bits, less 128, add noise of -128 to
      // 127, so the sum stays within about 9128 and fits int16_t.
      noise = noise * 1664525u + 1013904223u;
      double v = 6000 * std::sin(2 * M_PI * 440 * t) +
                 3000 * std::sin(2 * M_PI * 1330 * t) +
                 static_cast<int>(noise >> 24) - 128;
      s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(v);
    }
    return s;
  }();
  return samples;
}

void BM_ATempo(benchmark::State& state) {
  // The argument is the tempo in tenths: 15 means 1.5.
  const float tempo = static_cast<float>(state.range(0)) / 10;
  const std::vector<int16_t>& samples = Samples();
  AudioParams params{};
  params.freq = kRate;
  params.channels = 2;
  av_channel_layout_default(&params.ch_layout, 2);
  params.fmt = AV_SAMPLE_FMT_S16;
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&frame->ch_layout, 2);
  frame->sample_rate = kRate;
  frame->nb_samples = kBlock;
  // Format, layout and sample count must be set first, as the buffer size is worked out from them.
  av_frame_get_buffer(frame, 0);
  Frame item{};
  item.frame = frame;
  int64_t out_frames = 0;
  for (auto _ : state) {
    ATempoCtx* ctx = atempo_open(&params, tempo);
    // Only whole blocks are fed: 2583 of them, 2,644,992 frames, leaving the last 1008 unused.
    for (int pos = 0; pos + kBlock <= kTotal; pos += kBlock) {
      // Two channels of two bytes make 4 bytes per frame, 4096 per block.
      memcpy(frame->data[0], &samples[2 * static_cast<size_t>(pos)],
             kBlock * 4);
      item.pts = static_cast<double>(pos) / kRate;
      item.serial = 1;
      atempo_write(ctx, &item);
      Frame* out = nullptr;
      // One write may yield no output or several frames, so reading goes on until a nonzero
      // result.
      while (atempo_read(ctx, &out) == 0)
        out_frames += out->frame->nb_samples;
    }
    atempo_close(&ctx);
  }
  av_frame_free(&frame);
  state.SetItemsProcessed(state.iterations() * kSeconds);
  state.counters["out_frames"] =
      benchmark::Counter(static_cast<double>(out_frames) / state.iterations());
}
BENCHMARK(BM_ATempo)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_SoundTouchAlone(benchmark::State& state) {
  const float tempo = static_cast<float>(state.range(0)) / 10;
  const std::vector<int16_t>& samples = Samples();
  std::vector<float> floats(samples.size());
  for (size_t i = 0; i < samples.size(); ++i)
    floats[i] = samples[i] / 32768.0f;
  std::vector<float> out(2 * kBlock);
  int64_t out_frames = 0;
  for (auto _ : state) {
    soundtouch::SoundTouch st;
    st.setChannels(2);
    st.setSampleRate(kRate);
    st.setTempo(tempo);
    st.setRate(1.0);
    st.setPitch(1.0);
    for (int pos = 0; pos + kBlock <= kTotal; pos += kBlock) {
      st.putSamples(&floats[2 * static_cast<size_t>(pos)], kBlock);
      // Takes full blocks only; a shorter remainder waits for later input, and what is left at the
      // end is not counted.
      while (st.numSamples() >= static_cast<uint>(kBlock))
        out_frames += st.receiveSamples(out.data(), kBlock);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSeconds);
  // Average output per iteration, a check on the stretch: at tempo 1.5 it should be near 2,644,992
  // / 1.5, about 1.76 million frames.
  state.counters["out_frames"] =
      benchmark::Counter(static_cast<double>(out_frames) / state.iterations());
}
BENCHMARK(BM_SoundTouchAlone)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
