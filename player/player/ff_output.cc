#include "player/player/ff_output.h"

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

#include "base/clock.h"
#include "player/cef/ff_device.h"
#include "player/cef/gray_bmp.h"
#include "player/player/atempo.h"
#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"

namespace {

constexpr int64_t kStallUs = 200000;
// Beyond what the device holds at the stream's rate, for a late reader.
constexpr int64_t kPlayOutMarginUs = 500000;

int64_t now_us() {
  return lorvan::Clock::Get()->NowTicksUs();
}

int buffering_stream(FFPlayer* ffp) {
  SDL_LockMutex(ffp->buffering_mutex);
  int stream = ffp->is.buffering_stream;
  SDL_UnlockMutex(ffp->buffering_mutex);
  return stream;
}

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
    wait_on(&is->sampq, 20);
  }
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
    // Set before the queue can look empty to the read thread's end test.
    if (is->tempo)
      is->tempo_held = 1;
    is->audio_unplayed = ff_device_audio_held(is->audio_device) >= 0;
    is->audio_play_out_until = 0;
    frame_queue_next(&is->sampq);
    if (af->serial != is->audioq.serial)
      continue;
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

void release_mask(GrayBmp* bmp) {
  if (bmp && decRef(bmp) <= 0)
    destroyGrayBmp(bmp);
}

// A screenshot request takes the picture shown last.
void take_pending_screenshot(FFPlayer* ffp) {
  if (!std::atomic_ref<ScreenshotCtx*>(ffp->screenshot).load())
    return;
  Frame* vp = frame_queue_peek_last(&ffp->is.pictq);
  AVFrame* f = vp->frame;
  if (!f || !f->data[0] || f->format != AV_PIX_FMT_YUV420P)
    return;
  const int32_t ls[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
  screenshot_take(ffp, f->data, ls, f->width, f->height);
}

bool window_usable(const FFWindow* window) {
  return window && window->view && window->width > 0 && window->height > 0;
}

// Opens a video device for pictures of the given geometry (width 0: learnt
// from the first picture written) in place of the current one.
bool open_video_device(FFPlayer* ffp,
                       int32_t format,
                       const int32_t lineSizes[4],
                       int32_t width,
                       int32_t height,
                       int32_t stateWidth,
                       int32_t stateHeight) {
  VideoState* is = &ffp->is;
  FFWindow* window = ffp->refresh_window;
  if (!window_usable(window)) {
    av_log(nullptr, AV_LOG_WARNING,
           "window is null, window:%p,view:%p,width:%d,height:%d",
           static_cast<void*>(window), window ? window->view : nullptr,
           window ? window->width : 0, window ? window->height : 0);
    return false;
  }
  FFDeviceParam param{};
  param.type = kFFDeviceVideo;
  param.deviceId = ffp->vrender;
  param.playState = {ffp, ffplay_state_cb};
  param.video.window = window;
  param.video.appCtx = ffp->appctx;
  param.video.grayBmp = ffp->gray_mask;
  if (param.video.grayBmp)
    incRef(param.video.grayBmp);
  param.video.maskAlpha = ffp->gray_alpha;
  param.video.extra = ffp->video_extra;
  param.video.pixelFormat = format;
  for (int i = 0; i < 4; ++i)
    param.video.lineSizes[i] = lineSizes[i];
  param.video.width = width;
  param.video.height = height;
  FFDevice* device = ff_device_open(&param);
  release_mask(param.video.grayBmp);
  if (!device)
    return is->video_device != nullptr;
  is->width = stateWidth;
  is->height = stateHeight;
  ff_device_close(&is->video_device);
  is->video_device = device;
  ffp->vrender = param.deviceId;
  is->video_device_id = param.deviceId;
  ffp_notify(ffp, kNotifyGpuStatus, param.deviceId);
  return true;
}

// The pictures are converted to 4:2:0 at the sink, and rotation may swap
// the sides: the device is set up for the picture it is given.
bool open_video_device(FFPlayer* ffp, Frame* vp) {
  return open_video_device(ffp, vp->format, vp->frame->linesize, vp->width,
                           vp->height, vp->width, vp->height);
}

// Once playing, the device is opened before the first picture is decoded,
// so that its set-up (a 3D context, shaders) overlaps the decoding. It
// learns the picture's geometry from the first picture it is given.
void open_video_device_early(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  const AVCodecParameters* par =
      is->video_st ? is->video_st->codecpar : nullptr;
  if (!par || par->width <= 0 || par->height <= 0)
    return;
  const int32_t none[4] = {};
  open_video_device(ffp, par->format, none, 0, 0, par->width, par->height);
}

void video_display(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  Frame* vp = frame_queue_peek_last(&is->pictq);
  if (!vp->frame || !vp->frame->data[0])
    return;
  if (!is->video_device || is->width == 0 ||
      is->video_device_id != ffp->vrender) {
    if (!open_video_device(ffp, vp))
      return;
  }
  if (!vp->uploaded) {
    FFFrame frame{};
    for (int i = 0; i < 3; ++i) {
      frame.data[i] = vp->frame->data[i];
      frame.lineSizes[i] = vp->frame->linesize[i];
    }
    frame.format = vp->format;
    frame.width = vp->width;
    frame.height = vp->height;
    ff_device_write(is->video_device, &frame);
    vp->uploaded = 1;
    vp->flip_v = vp->frame->linesize[0] < 0;
  }
  ff_device_write(is->video_device, nullptr);
  if (!is->video_render_started.exchange(1)) {
    ffp_notify(ffp, kNotifyRenderStart, 1);
    ffp_report_event(ffp, ffp->appctx, kReportVRenderStart);
  }
}

void update_video_pts(VideoState* is, double pts, int serial) {
  set_clock(&is->vidclk, pts, serial);
  sync_clock_to_slave(&is->extclk, &is->vidclk);
}

bool frame_drop_on(FFPlayer* ffp) {
  return ffp->framedrop > 0 ||
         (ffp->framedrop &&
          get_master_sync_type(&ffp->is) != AV_SYNC_VIDEO_MASTER);
}

void follow_window(FFPlayer* ffp) {
  SDL_LockMutex(ffp->window_mutex);
  FFWindow* current = ffp->window;
  bool changed = current != ffp->refresh_window;
  FFWindow* taken = nullptr;
  if (changed && current) {
    taken = current;
    if (!refWindow(&taken, 1))
      taken = nullptr;
  }
  SDL_UnlockMutex(ffp->window_mutex);
  if (!changed)
    return;
  unrefWindow(&ffp->refresh_window);
  ffp->refresh_window = taken;
  av_log(nullptr, AV_LOG_INFO, "windows changed.new window:%p",
         static_cast<void*>(taken));
  ff_device_set(ffp->is.video_device, kFFOptionWindow, taken);
}

}  // namespace

double ffp_time_s() {
  return now_us() / 1000000.0;
}

void set_clock_speed(Clock* c, double speed) {
  set_clock(c, get_clock(c), c->serial);
  c->speed = speed;
}

void sync_clock_to_slave(Clock* c, const Clock* slave) {
  double clock = get_clock(c);
  double slave_clock = get_clock(slave);
  if (!std::isnan(slave_clock) &&
      (std::isnan(clock) || fabs(clock - slave_clock) > AV_NOSYNC_THRESHOLD))
    set_clock(c, slave_clock, slave->serial);
}

void check_external_clock_speed(VideoState* is) {
  if ((is->video_stream >= 0 &&
       is->videoq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES) ||
      (is->audio_stream >= 0 &&
       is->audioq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES)) {
    set_clock_speed(&is->extclk,
                    FFMAX(EXTERNAL_CLOCK_SPEED_MIN,
                          is->extclk.speed - EXTERNAL_CLOCK_SPEED_STEP));
  } else if ((is->video_stream < 0 ||
              is->videoq.nb_packets > EXTERNAL_CLOCK_MAX_FRAMES) &&
             (is->audio_stream < 0 ||
              is->audioq.nb_packets > EXTERNAL_CLOCK_MAX_FRAMES)) {
    set_clock_speed(&is->extclk,
                    FFMIN(EXTERNAL_CLOCK_SPEED_MAX,
                          is->extclk.speed + EXTERNAL_CLOCK_SPEED_STEP));
  } else {
    double speed = is->extclk.speed;
    if (speed != 1.0)
      set_clock_speed(&is->extclk, speed + EXTERNAL_CLOCK_SPEED_STEP *
                                               (1.0 - speed) /
                                               fabs(1.0 - speed));
  }
}

void stream_update_pause_clocks(VideoState* is, int paused) {
  for (Clock* c : {&is->audclk, &is->vidclk, &is->extclk}) {
    set_clock(c, get_clock(c), c->serial);
    c->paused = paused;
  }
}

int32_t ffplay_state_cb(void* opaque, int32_t which) {
  auto* ffp = static_cast<FFPlayer*>(opaque);
  if (!ffp)
    return 0;
  VideoState* is = &ffp->is;
  switch (which) {
    case 0:
      return is->abort_request ? 1 : 0;
    case 1:
      return is->paused ? 1 : 0;
    case 2:
      ffp_report_info(
          ffp, ffp->appctx, kReportDataCount, __FILE_NAME__, __func__, __LINE__,
          "fq:%d,pq:%d,b:%d",
          is->sampq.mutex ? frame_queue_nb_remaining(&is->sampq) : 0,
          is->audioq.nb_packets.load(), is->buffering_by_seek);
      return 0;
    default:
      return 0;
  }
}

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
  return result;
}

double vp_duration(VideoState* is, Frame* vp, Frame* nextvp) {
  if (vp->serial == nextvp->serial) {
    double duration = nextvp->pts - vp->pts;
    if (std::isnan(duration) || duration <= 0 ||
        duration > is->max_frame_duration)
      return vp->duration;
    return duration;
  }
  return 0.0;
}

double compute_target_delay(FFPlayer* ffp, double delay) {
  VideoState* is = &ffp->is;
  const int32_t rate = ffp->playback_rate;
  delay = delay * 10 / (rate > 0 ? rate : 10);
  if (get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER) {
    double diff = get_clock(&is->vidclk) - get_master_clock(is);
    double sync_threshold =
        FFMAX(AV_SYNC_THRESHOLD_MIN, FFMIN(AV_SYNC_THRESHOLD_MAX, delay));
    if (!std::isnan(diff) && fabs(diff) < is->max_frame_duration) {
      if (diff <= -sync_threshold)
        delay = FFMAX(0, delay + diff);
      else if (diff >= sync_threshold && delay > AV_SYNC_FRAMEDUP_THRESHOLD)
        delay = delay + diff;
      else if (diff >= sync_threshold)
        delay = 2 * delay;
    }
  }
  return delay;
}

void video_refresh(FFPlayer* ffp, double* remaining_time) {
  VideoState* is = &ffp->is;
  if (!is->paused && get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK &&
      is->realtime)
    check_external_clock_speed(is);
  if (!is->video_st)
    return;
  const int32_t wanted_rate = ffp->playback_rate;
  const int32_t rate = wanted_rate > 0 ? wanted_rate : 10;
  for (;;) {
    if (frame_queue_nb_remaining(&is->pictq) == 0)
      break;
    Frame* lastvp = frame_queue_peek_last(&is->pictq);
    Frame* vp = frame_queue_peek(&is->pictq);
    if (vp->serial != is->videoq.serial) {
      frame_queue_next(&is->pictq);
      continue;
    }
    if (lastvp->serial != vp->serial)
      is->frame_timer = ffp_time_s();
    if (is->paused && !is->step)
      break;
    double last_duration = vp_duration(is, lastvp, vp);
    double delay = compute_target_delay(ffp, last_duration);
    double time = ffp_time_s();
    if (time < is->frame_timer + delay) {
      *remaining_time = FFMIN(is->frame_timer + delay - time, *remaining_time);
      break;
    }
    is->frame_timer += delay;
    if (delay > 0 && time - is->frame_timer > AV_SYNC_THRESHOLD_MAX)
      is->frame_timer = time;
    SDL_LockMutex(is->pictq.mutex);
    if (!std::isnan(vp->pts))
      update_video_pts(is, vp->pts, vp->serial);
    SDL_UnlockMutex(is->pictq.mutex);
    if (frame_queue_nb_remaining(&is->pictq) > 1) {
      Frame* nextvp = frame_queue_peek_next(&is->pictq);
      double duration = vp_duration(is, vp, nextvp) * 10 / rate;
      if (!is->step && frame_drop_on(ffp) &&
          time > is->frame_timer + duration) {
        is->frame_drops_late++;
        frame_queue_next(&is->pictq);
        continue;
      }
    }
    frame_queue_next(&is->pictq);
    is->force_refresh = 1;
    is->step = 0;
    break;
  }
  if (!ffp->display_disable && is->force_refresh && is->show_mode == 0 &&
      is->pictq.rindex_shown)
    video_display(ffp);
  is->force_refresh = 0;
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

int refresh_thread(void* arg) {
  auto* ffp = static_cast<FFPlayer*>(arg);
  VideoState* is = &ffp->is;
  ffp_thread_hook(ffp, true, "refresh_thread");

  double remaining_time = 0;
  int32_t last_rate = ffp->playback_rate;
  int64_t stall_since = 0;
  bool early_open_tried = false;
  while (!is->abort_request) {
    while (ffp->start_state != 2 && !is->abort_request)
      SDL_Delay(10);
    const int32_t rate = ffp->playback_rate;
    if (rate != last_rate && !is->paused) {
      is->frame_timer = ffp_time_s();
      ffp_report_info(ffp, ffp->appctx, kReportPlaybackRate, __FILE_NAME__,
                      __func__, __LINE__, "%.1f", rate / 10.0);
      last_rate = rate;
    }
    // Not a wait on the picture queue's condition: the decoder waits on it
    // too, and a paused seek then lost the wake-up its picture needed.
    if (remaining_time > 0)
      av_usleep(static_cast<unsigned>(remaining_time * 1000000.0));
    remaining_time = REFRESH_RATE;
    follow_window(ffp);
    if (!early_open_tried && !is->video_device &&
        ffp->status == kStatusPlaying && is->show_mode == 0 &&
        !ffp->display_disable && !is->video_render_started &&
        frame_queue_nb_remaining(&is->pictq) <= 0 &&
        window_usable(ffp->refresh_window)) {
      early_open_tried = true;
      open_video_device_early(ffp);
    }
    // A buffering period pauses the state itself: its end test goes on.
    int buffering = buffering_stream(ffp);
    if (buffering >= 0 && is_buffering_end(is, 1)) {
      stream_toggle_buffering(ffp, 1);
      if (buffering == 1)
        stall_since = 0;
      buffering = buffering_stream(ffp);
    }
    take_pending_screenshot(ffp);
    if (is->show_mode == -1 ||
        (is->paused && !is->force_refresh && !is->step) || is->abort_request)
      continue;
    video_refresh(ffp, &remaining_time);
    // Video stalls: no picture left for more than 200 ms after the first.
    if (buffering < 0 && frame_queue_nb_remaining(&is->pictq) == 0 &&
        !is->eof && is->video_render_started) {
      const int64_t now = now_us();
      if (!stall_since)
        stall_since = now;
      else if (now - stall_since > kStallUs)
        stream_toggle_buffering(ffp, 1);
    }
  }
  ff_device_close(&is->video_device);
  unrefWindow(&ffp->refresh_window);
  ffp_thread_hook(ffp, false, "refresh_thread");
  return 0;
}

int start_voice_thread(FFPlayer* ffp) {
  if (ffp->audio_tid)
    return 0;
  ffp->audio_tid = SDL_CreateThread(voice_thread, "vocie_thread", ffp);
  return ffp->audio_tid ? 0 : -1;
}

int start_refresh_thread(FFPlayer* ffp) {
  if (ffp->refresh_tid)
    return 0;
  // The thread's window reference, taken before it runs.
  SDL_LockMutex(ffp->window_mutex);
  FFWindow* window = ffp->window;
  if (window && !refWindow(&window, 1))
    window = nullptr;
  SDL_UnlockMutex(ffp->window_mutex);
  unrefWindow(&ffp->refresh_window);
  ffp->refresh_window = window;
  ffp->refresh_tid = SDL_CreateThread(refresh_thread, "refresh_thread", ffp);
  return ffp->refresh_tid ? 0 : -1;
}

__attribute__((weak)) void stream_toggle_buffering(FFPlayer*, int) {}

__attribute__((weak)) bool is_buffering_end(VideoState*, int) {
  return false;
}
