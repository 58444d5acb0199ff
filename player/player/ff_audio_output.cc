// The audio output: the device's opening and the voice thread, which takes
// sample frames (through the rate and tempo changers and the clock sync),
// resamples them and writes them to the device.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include "player/cef/ff_device.h"
#include "player/player/atempo.h"
#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"
#include "player/player/ff_output.h"
#include "player/player/ff_output_internal.h"

using ff_output_internal::buffering_stream;
using ff_output_internal::kStallUs;
using ff_output_internal::now_us;

namespace {

// Beyond what the device holds at the stream's rate, for a late reader.
constexpr int64_t kPlayOutMarginUs = 500000;

// Waits up to `ms` while the queue holds fewer than `count` frames not yet
// shown; each queued frame wakes it.
void wait_on(FrameQueue* f, int32_t ms, int count = 1) {
  SDL_LockMutex(f->mutex);
  if (frame_queue_nb_remaining(f) < count && !f->pktq->abort_request)
    SDL_CondWaitTimeout(f->cond, f->mutex, ms);
  SDL_UnlockMutex(f->mutex);
}

// Every frame of the stream was taken while the tempo changer still holds
// some of their samples.
bool tempo_tail_due(VideoState* is) {
  // The decoder marks its end after queuing its last frame: read it first.
  return is->tempo && is->tempo_held &&
         is->auddec.finished == is->audioq.serial &&
         frame_queue_nb_remaining(&is->sampq) <= 0;
}

// The stream's last frame is all written: the device plays out what it
// holds, and the end waits until it holds nothing or longer than that takes
// at the stream's rate and a margin.
void play_out(VideoState* is) {
  const int32_t held = ff_device_audio_drain(is->audio_device);
  const int64_t now = now_us();
  if (!is->audio_play_out_until)
    is->audio_play_out_until = now + kPlayOutMarginUs +
                               FFMAX(held, 0) * INT64_C(1000000) /
                                   FFMAX(is->audio_tgt.bytes_per_sec, 1);
  if (held <= 0 || now >= is->audio_play_out_until)
    is->audio_unplayed = 0;
}

// The sound's clock stands at the end of what was played: the told time
// never runs ahead of what can be shown and heard.
void hold_audio_clock(VideoState* is) {
  const double end = is->audio_clock;
  if (!std::isnan(end) && is->audio_clock_serial == is->audioq.serial &&
      get_clock(&is->audclk) > end)
    set_clock(&is->audclk, end, is->audio_clock_serial);
}

// The next sample frame under the audio stall rules; null on abort, while
// paused, or with *tail set when the tempo changer's tail is due.
Frame* next_sample_frame(FFPlayer* ffp, bool* tail) {
  VideoState* is = &ffp->is;
  for (;;) {
    int buffering = buffering_stream(ffp);
    // A buffering period pauses the state itself: its end test goes on.
    if (is->abort_request || (is->paused && buffering < 0))
      return nullptr;
    if (buffering < 0 && frame_queue_nb_remaining(&is->sampq) > 0)
      return frame_queue_peek_readable(&is->sampq);
    if (buffering < 0 && tempo_tail_due(is)) {
      *tail = true;
      return nullptr;
    }
    if (buffering < 0 && is->audio_unplayed &&
        is->auddec.finished == is->audioq.serial && !is->tempo_held &&
        frame_queue_nb_remaining(&is->sampq) <= 0)
      play_out(is);
    if (buffering < 0 && is->completed == 0 &&
        now_us() - ffp->audio_callback_time > kStallUs) {
      stream_toggle_buffering(ffp, 0);
      buffering = buffering_stream(ffp);
    }
    if (buffering >= 0 && is_buffering_end(is, 0)) {
      stream_toggle_buffering(ffp, 0);
      if (buffering_stream(ffp) < 0 && frame_queue_nb_remaining(&is->sampq) > 0)
        return frame_queue_peek_readable(&is->sampq);
    }
    // After a failed read nothing more comes: the time told stands with
    // the sound that ran out, and what is left of the pictures keeps its
    // own time.
    if (buffering < 0 && is->input_failed) {
      hold_audio_clock(is);
      if (is->auddec.finished == is->audioq.serial &&
          frame_queue_nb_remaining(&is->sampq) <= 0)
        is->audio_absent = 1;
    }
    wait_on(&is->sampq, 20);
  }
}

// The pictures' time: the shown one's, else the first video packet's
// since the open or seek; NAN when neither is known.
double picture_time(VideoState* is) {
  if (!is->video_st ||
      (is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC))
    return NAN;
  const double shown = get_clock(&is->vidclk);
  return std::isnan(shown) ? is->video_first_pts.load() : shown;
}

// Sound that starts well after the last sound (a gap in it) or, before any
// sound, well after the pictures, waits for them: silence plays meanwhile
// and the pictures keep the time by their own timestamps.
bool sound_waits(VideoState* is, const Frame* af) {
  const double pictures = picture_time(is);
  if (std::isnan(af->pts) || std::isnan(pictures))
    return false;
  if (is->audio_absent)
    return af->pts > pictures;
  const TimelineWatch& last = is->audio_timeline;
  if (last.serial == af->serial && !std::isnan(last.last) &&
      af->pts - last.last <= kSoundGapS)
    return false;
  return af->pts > pictures + kSoundGapS;
}

// What the tempo changer held is dropped with it.
void close_tempo(VideoState* is) {
  atempo_close(&is->tempo);
  is->tempo_held = 0;
}

void reset_tempo(VideoState* is) {
  Frame marker{};
  atempo_write(is->tempo, &marker);
}

void apply_rate(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  const int32_t rate = ffp->playback_rate;
  if (rate == is->tempo_rate || is->paused)
    return;
  close_tempo(is);
  is->tempo = atempo_open(&is->audio_tgt, rate / 10.0f);
  is->tempo_rate = rate;
  ffp_report_info(ffp, ffp->appctx, kReportPlaybackRate, __FILE_NAME__,
                  __func__, __LINE__, "%.1f", rate / 10.0);
  ffp_notify(ffp, kNotifyRateChange, rate);
}

// The next frame to play: from the tempo changer when it has output, else
// from the sample queue (through the tempo changer when there is one). At
// the stream's end the changer's drained tail plays out first; null once it
// is out.
Frame* take_frame(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  for (;;) {
    if (is->tempo) {
      Frame* out = nullptr;
      const int got = atempo_read(is->tempo, &out);
      if (got == 0 && out->serial == is->audioq.serial)
        return out;
      if (got == 0) {
        // Held from before a seek: dropped, never played at the new place.
        reset_tempo(is);
        is->tempo_held = 0;
        continue;
      }
      if (got == AVERROR_EOF && is->tempo_held.exchange(0))
        return nullptr;
    }
    bool tail = false;
    Frame* af = next_sample_frame(ffp, &tail);
    if (tail) {
      atempo_write(is->tempo, nullptr);
      continue;
    }
    if (!af)
      return nullptr;
    if (af->serial == is->audioq.serial && sound_waits(is, af)) {
      is->audio_absent = 1;
      return nullptr;
    }
    // Set before the queue can look empty to the read thread's end test.
    if (is->tempo)
      is->tempo_held = 1;
    is->audio_unplayed = ff_device_audio_held(is->audio_device) >= 0;
    is->audio_play_out_until = 0;
    frame_queue_next(&is->sampq);
    if (af->serial != is->audioq.serial)
      continue;
    if (is_timestamp_jump(
            timeline_step(&is->audio_timeline, af->pts, af->serial)))
      is->audio_jump_due = 1;
    if (!is->tempo)
      return af;
    if (af->serial != is->audio_clock_serial) {
      reset_tempo(is);
      is->audio_clock_serial = af->serial;
    }
    if (atempo_write(is->tempo, af) < 0) {
      // An unusable stream for the stretcher: it plays unchanged.
      close_tempo(is);
      return af;
    }
  }
}

int synchronize_audio(VideoState* is, int nb_samples) {
  int wanted_nb_samples = nb_samples;
  if (get_master_sync_type(is) == AV_SYNC_AUDIO_MASTER)
    return wanted_nb_samples;
  double diff = get_clock(&is->audclk) - get_master_clock(is);
  if (!std::isnan(diff) && fabs(diff) < AV_NOSYNC_THRESHOLD) {
    is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
    if (is->audio_diff_avg_count < AUDIO_DIFF_AVG_NB) {
      is->audio_diff_avg_count++;
    } else {
      double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
      if (fabs(avg_diff) >= is->audio_diff_threshold) {
        wanted_nb_samples =
            nb_samples + static_cast<int>(diff * is->audio_src.freq);
        int min_nb = nb_samples * (100 - SAMPLE_CORRECTION_PERCENT_MAX) / 100;
        int max_nb = nb_samples * (100 + SAMPLE_CORRECTION_PERCENT_MAX) / 100;
        wanted_nb_samples = av_clip(wanted_nb_samples, min_nb, max_nb);
      }
      av_log(nullptr, AV_LOG_TRACE,
             "diff=%f adiff=%f sample_diff=%d apts=%0.3f %f\n", diff, avg_diff,
             wanted_nb_samples - nb_samples, is->audio_clock,
             is->audio_diff_threshold);
    }
  } else {
    is->audio_diff_avg_count = 0;
    is->audio_diff_cum = 0;
  }
  return wanted_nb_samples;
}

// Zeros for silence, grown on demand.
const uint8_t* silence(size_t bytes) {
  thread_local std::vector<uint8_t> zeros;
  if (zeros.size() < bytes)
    zeros.assign(bytes, 0);
  return zeros.data();
}

}  // namespace

int audio_buffer_samples(int rate) {
  if (rate <= 0)
    return SDL_AUDIO_MIN_BUFFER_SIZE;
  return FFMAX(SDL_AUDIO_MIN_BUFFER_SIZE,
               2 << av_log2(rate / SDL_AUDIO_MAX_CALLBACKS_PER_SEC));
}

int audio_open(FFPlayer* ffp,
               const AVChannelLayout* wanted_channel_layout,
               int wanted_sample_rate,
               AudioParams* tgt) {
  static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
  static const int next_sample_rates[] = {0, 44100, 48000, 96000, 192000};
  int next_sample_rate_idx = FF_ARRAY_ELEMS(next_sample_rates) - 1;
  VideoState* is = &ffp->is;
  AVChannelLayout layout{};
  int wanted_nb_channels = wanted_channel_layout->nb_channels;
  av_channel_layout_default(&layout, wanted_nb_channels);
  int channels = layout.nb_channels;
  int freq = wanted_sample_rate;
  if (freq <= 0 || channels <= 0) {
    av_log(nullptr, AV_LOG_ERROR, "Invalid sample rate or channel count!\n");
    return -1;
  }
  while (next_sample_rate_idx &&
         next_sample_rates[next_sample_rate_idx] >= freq)
    next_sample_rate_idx--;

  FFDeviceParam obtained{};
  FFDevice* device = nullptr;
  for (;;) {
    FFDeviceParam param{};
    param.type = kFFDeviceAudio;
    param.deviceId = ffp->arender;
    param.playState = {ffp, ffplay_state_cb};
    param.audio.sampleRate = freq;
    param.audio.format = kFFAudioS16;
    param.audio.channels = static_cast<uint8_t>(channels);
    param.audio.silence = 0;
    param.audio.samples = static_cast<uint16_t>(audio_buffer_samples(freq));
    param.audio.size = param.audio.samples * channels * 2;
    param.audio.userdata = ffp;
    param.audio.obtained = &obtained;
    param.audio.appCtx = ffp->appctx;
    obtained = FFDeviceParam{};
    device = ff_device_open(&param);
    if (device) {
      ffp->arender = param.deviceId;
      is->audio_device_id = param.deviceId;
      break;
    }
    av_log(nullptr, AV_LOG_WARNING, "SDL_OpenAudio (%d channels, %d Hz): %s\n",
           channels, freq, "no device opened");
    channels = next_nb_channels[FFMIN(7, channels)];
    if (!channels) {
      freq = next_sample_rates[next_sample_rate_idx--];
      channels = wanted_nb_channels;
      if (!freq) {
        av_log(nullptr, AV_LOG_ERROR,
               "No more combinations to try, audio open failed\n");
        return -1;
      }
    }
    av_channel_layout_default(&layout, channels);
  }
  const FFAudioParam& spec = obtained.audio;
  if (spec.format != kFFAudioS16) {
    av_log(nullptr, AV_LOG_ERROR,
           "SDL advised audio format %d is not supported!\n", spec.format);
    ff_device_close(&device);
    return -1;
  }
  if (spec.channels != channels) {
    av_channel_layout_default(&layout, spec.channels);
    if (layout.order != AV_CHANNEL_ORDER_NATIVE) {
      av_log(nullptr, AV_LOG_ERROR,
             "SDL advised channel count %d is not supported!\n", spec.channels);
      ff_device_close(&device);
      return -1;
    }
  }
  tgt->fmt = AV_SAMPLE_FMT_S16;
  tgt->freq = spec.sampleRate;
  tgt->ch_layout = layout;
  tgt->channels = layout.nb_channels;
  tgt->frame_size =
      av_samples_get_buffer_size(nullptr, tgt->channels, 1, tgt->fmt, 1);
  tgt->bytes_per_sec = av_samples_get_buffer_size(nullptr, tgt->channels,
                                                  tgt->freq, tgt->fmt, 1);
  if (tgt->freq <= 0 || tgt->bytes_per_sec <= 0 || tgt->frame_size <= 0) {
    av_log(nullptr, AV_LOG_ERROR, "av_samples_get_buffer_size failed\n");
    ff_device_close(&device);
    return -1;
  }
  ff_device_close(&is->audio_device);
  is->audio_device = device;
  return static_cast<int>(spec.size);
}

int audio_decode_frame(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  if (is->paused)
    return -1;
  apply_rate(ffp);
  Frame* af = take_frame(ffp);
  if (!af)
    return -1;
  AVFrame* frame = af->frame;
  const int nb_samples = frame->nb_samples;
  const int data_size = av_samples_get_buffer_size(
      nullptr, frame->ch_layout.nb_channels, nb_samples,
      static_cast<AVSampleFormat>(frame->format), 1);
  if (data_size < 0)
    return -1;
  const int wanted_nb_samples = synchronize_audio(is, nb_samples);

  if (frame->format != is->audio_src.fmt ||
      av_channel_layout_compare(&frame->ch_layout, &is->audio_src.ch_layout) ||
      frame->sample_rate != is->audio_src.freq ||
      (wanted_nb_samples != nb_samples && !is->swr_ctx)) {
    swr_free(&is->swr_ctx);
    int ret = swr_alloc_set_opts2(&is->swr_ctx, &is->audio_tgt.ch_layout,
                                  is->audio_tgt.fmt, is->audio_tgt.freq,
                                  &frame->ch_layout,
                                  static_cast<AVSampleFormat>(frame->format),
                                  frame->sample_rate, 0, nullptr);
    if (ret < 0 || !is->swr_ctx || swr_init(is->swr_ctx) < 0) {
      char src_name[64] = "", dst_name[64] = "";
      av_channel_layout_describe(&frame->ch_layout, src_name, sizeof(src_name));
      av_channel_layout_describe(&is->audio_tgt.ch_layout, dst_name,
                                 sizeof(dst_name));
      av_log(nullptr, AV_LOG_ERROR,
             "Cannot create sample rate converter for conversion of %d Hz %s "
             "%d channels to %d Hz %s %d channels!\n",
             frame->sample_rate,
             av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)),
             frame->ch_layout.nb_channels, is->audio_tgt.freq,
             av_get_sample_fmt_name(is->audio_tgt.fmt),
             is->audio_tgt.ch_layout.nb_channels);
      (void)src_name;
      (void)dst_name;
      swr_free(&is->swr_ctx);
      return -1;
    }
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
      is->audio_src.ch_layout = frame->ch_layout;
    else
      av_channel_layout_default(&is->audio_src.ch_layout,
                                frame->ch_layout.nb_channels);
    is->audio_src.channels = frame->ch_layout.nb_channels;
    is->audio_src.freq = frame->sample_rate;
    is->audio_src.fmt = static_cast<AVSampleFormat>(frame->format);
  }

  int resampled_data_size;
  if (is->swr_ctx) {
    const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
    const int64_t out_count64 = static_cast<int64_t>(wanted_nb_samples) *
                                    is->audio_tgt.freq / frame->sample_rate +
                                256;
    const int out_size =
        out_count64 > INT_MAX
            ? -1
            : av_samples_get_buffer_size(nullptr, is->audio_tgt.channels,
                                         static_cast<int>(out_count64),
                                         is->audio_tgt.fmt, 0);
    if (out_size < 0) {
      av_log(nullptr, AV_LOG_ERROR, "av_samples_get_buffer_size() failed\n");
      return -1;
    }
    const int out_count = static_cast<int>(out_count64);
    if (wanted_nb_samples != nb_samples) {
      if (swr_set_compensation(
              is->swr_ctx,
              static_cast<int>(
                  static_cast<int64_t>(wanted_nb_samples - nb_samples) *
                  is->audio_tgt.freq / frame->sample_rate),
              static_cast<int>(static_cast<int64_t>(wanted_nb_samples) *
                               is->audio_tgt.freq / frame->sample_rate)) < 0) {
        av_log(nullptr, AV_LOG_ERROR, "swr_set_compensation() failed\n");
        return -1;
      }
    }
    av_fast_malloc(&is->audio_buf1, &is->audio_buf1_size,
                   static_cast<size_t>(out_size));
    if (!is->audio_buf1)
      return AVERROR(ENOMEM);
    uint8_t* out[] = {is->audio_buf1};
    int len2 = swr_convert(is->swr_ctx, out, out_count, in, nb_samples);
    if (len2 < 0) {
      av_log(nullptr, AV_LOG_ERROR, "swr_convert() failed\n");
      return -1;
    }
    if (len2 == out_count) {
      av_log(nullptr, AV_LOG_WARNING, "audio buffer is probably too small\n");
      if (swr_init(is->swr_ctx) < 0)
        swr_free(&is->swr_ctx);
    }
    is->audio_buf = is->audio_buf1;
    resampled_data_size = len2 * is->audio_tgt.channels *
                          av_get_bytes_per_sample(is->audio_tgt.fmt);
  } else {
    is->audio_buf = frame->data[0];
    resampled_data_size = data_size;
  }
  if (!std::isnan(af->pts))
    is->audio_clock = af->pts + static_cast<double>(nb_samples) /
                                    FFMAX(frame->sample_rate, 1);
  else
    is->audio_clock = NAN;
  is->audio_clock_serial = af->serial;
  return resampled_data_size;
}

int audio_fill(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  const int64_t callback_time = now_us();
  ffp->audio_callback_time = callback_time;
  int result = 0;
  if (is->audio_buf_index >= static_cast<int32_t>(is->audio_buf_size)) {
    int audio_size = audio_decode_frame(ffp);
    if (audio_size < 0) {
      result = -1;
      is->audio_buf = nullptr;
      const int frame_size = FFMAX(is->audio_tgt.frame_size, 1);
      is->audio_buf_size =
          !is->paused && is->audio_device
              ? SDL_AUDIO_MIN_BUFFER_SIZE / frame_size * frame_size
              : 0;
    } else {
      is->audio_buf_size = audio_size;
      if (!is->audio_render_started.exchange(1)) {
        ffp_notify(ffp, kNotifyRenderStart, 0);
        ffp_report_event(ffp, ffp->appctx, kReportARenderStart);
      }
    }
    is->audio_buf_index = 0;
  }
  const int len = static_cast<int>(is->audio_buf_size) - is->audio_buf_index;
  if (len > 0 && is->audio_device) {
    FFFrame out{};
    // Muted: silence of the same length, so the clocks run on.
    out.data[0] = is->audio_buf && !is->muted
                      ? is->audio_buf + is->audio_buf_index
                      : const_cast<uint8_t*>(silence(len));
    out.size = len;
    out.taken = 0;
    ff_device_write(is->audio_device, &out);
    is->audio_buf_index += FFMAX(0, FFMIN(out.taken, len));
  } else if (len > 0) {
    is->audio_buf_index += len;
  }
  is->audio_write_buf_size =
      static_cast<int32_t>(is->audio_buf_size) - is->audio_buf_index;
  if (!std::isnan(is->audio_clock) && is->audio_tgt.bytes_per_sec > 0) {
    // The write waits for room, so what a device says it still holds is
    // counted as of now, in media time (the bytes are the tempo changer's
    // output); for a device that cannot tell, two hardware buffers as of
    // the fill's start.
    const int32_t held = ff_device_audio_held(is->audio_device);
    double ahead;
    int64_t at;
    if (held >= 0) {
      const double tempo = is->tempo ? is->tempo_rate / 10.0 : 1.0;
      ahead = tempo * (held + is->audio_write_buf_size) /
              is->audio_tgt.bytes_per_sec;
      at = now_us();
    } else {
      ahead = static_cast<double>(2 * is->audio_hw_buf_size +
                                  is->audio_write_buf_size) /
              is->audio_tgt.bytes_per_sec;
      at = callback_time;
    }
    set_clock_at(&is->audclk, is->audio_clock - ahead, is->audio_clock_serial,
                 at / 1000000.0);
    sync_clock_to_slave(&is->extclk, &is->audclk);
  }
  // Sound plays again: its clock, now set from it, is the master again.
  if (result == 0 && is->audio_buf)
    is->audio_absent = 0;
  // The jump counts once the clock made it: the pictures' sync, which
  // resumes when that clock is near them, must not meet its old value.
  if (is->audio_jump_due) {
    is->audio_jump_due = 0;
    ++is->audio_jumps;
  }
  return result;
}

int voice_thread(void* arg) {
  auto* ffp = static_cast<FFPlayer*>(arg);
  VideoState* is = &ffp->is;
  ffp_thread_hook(ffp, true, "vocie_thread");
  // Woken by the frames as they come, so playing starts with the fifth one;
  // the start state is looked at every 10 ms.
  while (!is->abort_request &&
         !(ffp->start_state == 2 && frame_queue_nb_remaining(&is->sampq) >= 5))
    wait_on(&is->sampq, 10, 5);
  int32_t last_paused = 0;
  while (!is->abort_request) {
    int32_t paused = is->paused;
    if (paused != last_paused) {
      av_log(nullptr, AV_LOG_INFO, "audio pause\n");
      ff_device_set(is->audio_device, kFFOptionPause, &paused);
      last_paused = paused;
      // A paused device plays nothing: the bound starts again.
      is->audio_play_out_until = 0;
    }
    if (paused) {
      wait_on(&is->sampq, 20);
      continue;
    }
    audio_fill(ffp);
  }
  ff_device_close(&is->audio_device);
  ffp_thread_hook(ffp, false, "vocie_thread");
  return 0;
}

int start_voice_thread(FFPlayer* ffp) {
  if (ffp->audio_tid)
    return 0;
  ffp->audio_tid = SDL_CreateThread(voice_thread, "vocie_thread", ffp);
  return ffp->audio_tid ? 0 : -1;
}
