/*
 * Changes the tempo of interleaved integer audio: samples are turned into floats, run through
 * SoundTouch and turned back in blocks of up to 1024 sample frames. Because the stretcher keeps no
 * times, a list of segments maps positions in the output to input times. atempo_write feeds
 * samples and extends or opens a segment; atempo_read takes a block, drops the segments it has
 * passed and stamps it from the one then at the head. Both use the same scratch buffer and
 * counters without a lock, so calls on one context must not overlap.
 */
#include "player/player/atempo.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kTryAgain = -35;
constexpr int kMaxChannels = 16;

// One stretch of output frames and the input time it started at.
struct Segment {
  double pts;
  int64_t start;       // output position, sample frames
  int64_t count;       // output frames covered
  int32_t nb_samples;  // of the input frame that opened it
  // Output frames already handed out from this segment, the offset of its next block.
  int32_t taken;
  int32_t serial;
  Segment* next;
};

}  // namespace

struct ATempoCtx {
  // Storage for both lists below: a segment moves between pending and free_list, so tracking input
  // allocates nothing.
  Segment pool[kATempoSegments];
  // Oldest first, in order of start; reads take from the head and writes append at the tail.
  Segment* pending;
  Segment* free_list;
  float* buffer;
  size_t buffer_size;  // bytes
  soundtouch::SoundTouch* stretch;
  float tempo;
  bool end;
  // Output frames due for all input since the last reset, kept fractional so that rounding does
  // not add up.
  double expected;
  int64_t produced;
  int64_t input;
  double ratio;
  int32_t block;
  int32_t sample_rate;
  AVSampleFormat fmt;
  int32_t channels;
  bool configured;
  // Reused for each block, so a read overwrites what the one before handed out.
  Frame item;
  int32_t bytes_per_sample;
  // The last block handed out, for a block no segment covers.
  double last_pts;
  double last_duration;
  int32_t last_serial;
};

namespace {

bool grow_buffer(ATempoCtx* ctx, size_t bytes) {
  if (ctx->buffer_size >= bytes)
    return true;
  // Rounds to a multiple of 8 with at least 8 bytes to spare: 8192 becomes 8200.
  size_t size = (bytes + 15) & ~static_cast<size_t>(7);
  // A failed av_realloc leaves the old block alive, so the context keeps its pointer and size
  // until success.
  auto* buf = static_cast<float*>(av_realloc(ctx->buffer, size));
  if (!buf)
    return false;
  ctx->buffer = buf;
  ctx->buffer_size = size;
  return true;
}

void release_segments(ATempoCtx* ctx) {
  while (Segment* s = ctx->pending) {
    ctx->pending = s->next;
    s->next = ctx->free_list;
    ctx->free_list = s;
  }
}

// Segment positions count from the same zero as the counters and the stretcher's content, so all
// are cleared together. The end flag and the last block's stamp stay.
void reset(ATempoCtx* ctx) {
  ctx->expected = 0;
  ctx->produced = 0;
  ctx->input = 0;
  ctx->stretch->clear();
  release_segments(ctx);
}

Segment* last_segment(ATempoCtx* ctx) {
  Segment* s = ctx->pending;
  while (s && s->next)
    s = s->next;
  return s;
}

bool make_output_frame(ATempoCtx* ctx) {
  if (ctx->item.frame)
    return true;
  AVFrame* f = av_frame_alloc();
  if (!f)
    return false;
  f->format = ctx->fmt;
  av_channel_layout_default(&f->ch_layout, ctx->channels);
  f->sample_rate = ctx->sample_rate;
  // Allocates room for a full block; the read later sets the count it really received.
  f->nb_samples = ctx->block;
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return false;
  }
  ctx->item.frame = f;
  return true;
}

// Clamps while still a double, since casting an out-of-range value to an integer is undefined.
int32_t clip(double v, double lo, double hi) {
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), lo, hi));
}

}  // namespace

void atempo_to_float(const uint8_t* in, int bytes, int64_t count, float* out) {
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = in + i * bytes;
    switch (bytes) {
      case 1:
        out[i] = p[0] / 128.0f - 1.0f;
        break;
      case 2: {
        int16_t v;
        memcpy(&v, p, 2);
        out[i] = v / 32768.0f;
        break;
      }
      case 3: {
        int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Extends the sign of 24 bits: 0xFFFFFF is 16777215, less 16777216 gives -1.
        if (v & 0x800000)
          v -= 0x1000000;
        out[i] = static_cast<float>(v / 8388608.0);
        break;
      }
      default: {
        int32_t v;
        memcpy(&v, p, 4);
        // A float keeps 24 significant bits, so INT32_MAX becomes exactly 1.0; the way back clamps
        // it.
        out[i] = static_cast<float>(v / 2147483648.0);
        break;
      }
    }
  }
}

void atempo_from_float(const float* in,
                       int bytes,
                       int64_t count,
                       uint8_t* out) {
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* p = out + i * bytes;
    const double v = in[i];
    switch (bytes) {
      case 1:
        // Unsigned 8-bit silence is 128: -1.0 gives 0, and 1.0 would give 256 and is held at 255.
        p[0] = static_cast<uint8_t>(clip(v * 128 + 128, 0, 255));
        break;
      case 2: {
        auto s = static_cast<int16_t>(clip(v * 32768, -32768, 32767));
        memcpy(p, &s, 2);
        break;
      }
      case 3: {
        int32_t s = clip(v * 8388608.0, -8388608.0, 8388607.0);
        p[0] = s & 0xff;
        p[1] = (s >> 8) & 0xff;
        p[2] = (s >> 16) & 0xff;
        break;
      }
      default: {
        double w = std::clamp(std::nearbyint(v * 2147483648.0), -2147483648.0,
                              2147483647.0);
        auto s = static_cast<int32_t>(w);
        memcpy(p, &s, 4);
        break;
      }
    }
  }
}

ATempoCtx* atempo_open(const AudioParams* params, float tempo) {
  // A tempo the stretcher cannot run at: audio passes unchanged.
  if (!params || !std::isfinite(tempo) || !(tempo > 0))
    return nullptr;
  auto* ctx = new (std::nothrow) ATempoCtx{};
  if (!ctx)
    return nullptr;
  ctx->stretch = new (std::nothrow) soundtouch::SoundTouch();
  if (!ctx->stretch) {
    delete ctx;
    return nullptr;
  }
  ctx->tempo = tempo;
  ctx->ratio = tempo;
  ctx->block = kATempoBlock;
  ctx->sample_rate = params->freq;
  ctx->fmt = params->fmt;
  ctx->channels = params->channels;
  const int bps = av_get_bytes_per_sample(params->fmt);
  ctx->bytes_per_sample = bps;
  // Interleaved integer samples of a known layout only; anything else stays
  // unconfigured and writes are refused.
  ctx->configured = params->channels >= 1 && params->channels <= kMaxChannels &&
                    params->freq > 0 && bps >= 1 && bps <= 4 &&
                    !av_sample_fmt_is_planar(params->fmt) &&
                    params->fmt != AV_SAMPLE_FMT_FLT;
  if (ctx->configured) {
    ctx->stretch->setChannels(static_cast<uint>(params->channels));
    ctx->stretch->setSampleRate(static_cast<uint>(params->freq));
  }
  ctx->stretch->setTempo(tempo);
  ctx->stretch->setRate(1.0);
  ctx->stretch->setPitch(1.0);
  for (int i = 0; i < kATempoSegments; ++i)
    ctx->pool[i].next = i + 1 < kATempoSegments ? &ctx->pool[i + 1] : nullptr;
  ctx->free_list = &ctx->pool[0];
  ctx->last_serial = -1;
  // NAN survives the addition in atempo_read, so a block without a segment has no time until some
  // block had one.
  ctx->last_pts = NAN;
  return ctx;
}

int atempo_write(ATempoCtx* ctx, Frame* item) {
  if (!item) {
    ctx->end = true;
    // Pushes out what the stretcher still holds inside, so the last whole blocks can be read.
    if (ctx->configured)
      ctx->stretch->flush();
    return 0;
  }
  ctx->end = false;
  if (!item->frame || !item->frame->data[0]) {
    reset(ctx);
    return 0;
  }
  if (!ctx->configured || ctx->channels <= 0)
    return -1;
  const int n = item->frame->nb_samples;
  if (n <= 0)
    return 0;
  const int64_t count = static_cast<int64_t>(n) * ctx->channels;
  if (!grow_buffer(ctx, static_cast<size_t>(count) * sizeof(float)))
    return AVERROR(ENOMEM);
  atempo_to_float(item->frame->data[0], ctx->bytes_per_sample, count,
                  ctx->buffer);
  const int64_t before = ctx->input;
  ctx->stretch->putSamples(ctx->buffer, static_cast<uint>(n));
  ctx->input += n;
  ctx->expected += n / ctx->ratio;
  // Start and length come from rounded-down running totals, so segments adjoin. At tempo 1.5,
  // inputs of 1024 frames end at 682.67 and 1365.33: the first covers 682 output frames, the
  // second starts at 682 and covers 683.
  int64_t g = static_cast<int64_t>(before / ctx->ratio);
  int64_t h = static_cast<int64_t>(ctx->expected) - g;
  double t = item->pts;
  Segment* last = last_segment(ctx);
  // Short inputs share a segment until it spans a block, which spares the pool. The joined input's
  // own pts and serial are not kept, so a caller must reset before writing a new serial.
  if (last && last->count < kATempoBlock) {
    const int64_t room = kATempoBlock - last->count;
    if (h <= room) {
      last->count += h;
      return 0;
    }
    last->count = kATempoBlock;
    h -= room;
    g += room;
    // The new segment opens where the old one filled up, so its time moves on by the input used
    // there. In the 1.5 example room is 342, which is 513 input frames, and the new segment starts
    // at 1024 with 341 left.
    t += room * ctx->ratio / ctx->sample_rate;
  }
  Segment* s = ctx->free_list;
  if (!s)
    return 0;  // untracked: timed by the segment before
  ctx->free_list = s->next;
  *s = Segment{t, g, h, n, 0, item->serial, nullptr};
  if (last)
    last->next = s;
  else
    ctx->pending = s;
  return 0;
}

int atempo_read(ATempoCtx* ctx, Frame** out) {
  // Tested before the stretcher, so samples held there without a segment wait until a write adds
  // one.
  if (!ctx->pending)
    return ctx->end ? AVERROR_EOF : kTryAgain;
  if (ctx->stretch->numSamples() > static_cast<uint>(kATempoBlock - 1)) {
    if (!make_output_frame(ctx))
      return AVERROR(ENOMEM);
    const int64_t count = static_cast<int64_t>(kATempoBlock) * ctx->channels;
    if (!grow_buffer(ctx, static_cast<size_t>(count) * sizeof(float)))
      return AVERROR(ENOMEM);
    const int n = static_cast<int>(
        ctx->stretch->receiveSamples(ctx->buffer, kATempoBlock));
    // Counted before the segment is chosen, so a block is stamped by the segment its end falls in.
    ctx->produced += n;
    AVFrame* f = ctx->item.frame;
    atempo_from_float(ctx->buffer, ctx->bytes_per_sample,
                      static_cast<int64_t>(n) * ctx->channels, f->data[0]);
    f->nb_samples = n;
    // The comparison is strict: a segment ending exactly at the block's end still covers it. One
    // spanning 0 to 1024 stays for the first block and goes at the second, when produced is 2048.
    while (ctx->pending &&
           ctx->pending->start + ctx->pending->count < ctx->produced) {
      Segment* s = ctx->pending;
      ctx->pending = s->next;
      s->next = ctx->free_list;
      ctx->free_list = s;
    }
    Frame& item = ctx->item;
    if (Segment* s = ctx->pending) {
      item.serial = s->serial;
      // count output frames stand for nb_samples input frames, so the
      // quotient already carries the rate.
      item.pts =
          s->pts + static_cast<double>(s->taken) * s->nb_samples /
                       (static_cast<double>(s->count) * ctx->sample_rate);
      // Matters when one input spans several blocks: 4608 frames at tempo 2 cover 2304 output
      // frames, so the second block has taken at 1024 and lies 2048 input frames after the
      // segment's pts.
      s->taken += n;
    } else {
      // Beyond every segment: it follows the block before.
      item.serial = ctx->last_serial;
      // The duration is playing time; the ratio turns it into media time.
      item.pts = ctx->last_pts + ctx->last_duration * ctx->ratio;
    }
    item.duration = static_cast<double>(n) / ctx->sample_rate;
    ctx->last_pts = item.pts;
    ctx->last_duration = item.duration;
    ctx->last_serial = item.serial;
    *out = &item;
    return 0;
  }
  if (ctx->end) {
    // Less than a block is left and is dropped. The segments go too, so further reads end at the
    // first test.
    reset(ctx);
    return AVERROR_EOF;
  }
  return kTryAgain;
}

void atempo_close(ATempoCtx** slot) {
  if (!slot || !*slot)
    return;
  ATempoCtx* ctx = *slot;
  *slot = nullptr;
  delete ctx->stretch;
  // Still null if no block was read, which av_frame_free accepts.
  av_frame_free(&ctx->item.frame);
  av_free(ctx->buffer);
  delete ctx;
}

float atempo_tempo(const ATempoCtx* ctx) {
  return ctx->tempo;
}
