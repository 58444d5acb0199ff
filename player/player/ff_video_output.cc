// The video output: the refresh thread paces pictures against the master
// clock, drops late ones and draws them on the video device, which it
// opens and follows the window with.
#include <atomic>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "player/cef/ff_device.h"
#include "player/cef/gray_bmp.h"
#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"
#include "player/player/ff_output.h"
#include "player/player/ff_output_internal.h"

using ff_output_internal::buffering_stream;
using ff_output_internal::kStallUs;
using ff_output_internal::now_us;

namespace {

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

// A video device for pictures of the given geometry (width 0: learnt from
// the first picture written), opened on `window`; `*id` the row it took.
FFDevice* make_video_device(FFPlayer* ffp,
                            FFWindow* window,
                            int32_t format,
                            const int32_t lineSizes[4],
                            int32_t width,
                            int32_t height,
                            int32_t* id) {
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
  *id = param.deviceId;
  return device;
}

// The device the prepare thread opened, when it was opened for what the
// refresh thread would open now; dropped otherwise.
FFDevice* take_prepared_device(FFPlayer* ffp, FFWindow* window, int32_t* id) {
  VideoState* is = &ffp->is;
  join_prepare_thread(ffp);
  FFDevice* device = is->prepared_video_device;
  is->prepared_video_device = nullptr;
  if (!device)
    return nullptr;
  if (is->prepared_vrender != ffp->vrender ||
      is->prepared_mask != ffp->gray_mask ||
      is->prepared_alpha != ffp->gray_alpha) {
    ff_device_close(&device);
    return nullptr;
  }
  if (is->prepared_window != window)
    ff_device_set(device, kFFOptionWindow, window);
  *id = is->prepared_video_id;
  return device;
}

// Waits for a window to open the device on, unless the refresh thread
// comes for the device first or the state closes.
int prepare_thread(void* arg) {
  auto* ffp = static_cast<FFPlayer*>(arg);
  VideoState* is = &ffp->is;
  FFWindow* window = nullptr;
  SDL_LockMutex(ffp->window_mutex);
  while (!ffp->prepare_cancel) {
    window = ffp->window;
    if (window_usable(window) && refWindow(&window, 1))
      break;
    window = nullptr;
    SDL_CondWait(ffp->window_cond, ffp->window_mutex);
  }
  SDL_UnlockMutex(ffp->window_mutex);
  if (!window)
    return 0;
  is->prepared_vrender = ffp->vrender;
  is->prepared_mask = ffp->gray_mask;
  is->prepared_alpha = ffp->gray_alpha;
  // Pictures reach the device as 4:2:0; their size comes with the first.
  const int32_t none[4] = {};
  is->prepared_video_device = make_video_device(
      ffp, window, AV_PIX_FMT_YUV420P, none, 0, 0, &is->prepared_video_id);
  is->prepared_window = window;
  // Ending, the thread also lets go of the device's 3D context, which the
  // refresh thread then takes.
  unrefWindow(&window);
  return 0;
}

// Opens a video device for pictures of the given geometry in place of the
// current one, or takes the one opened ahead, which learns the geometry
// from its first picture.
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
  int32_t id = -1;
  FFDevice* device = take_prepared_device(ffp, window, &id);
  if (!device) {
    device =
        make_video_device(ffp, window, format, lineSizes, width, height, &id);
  }
  if (!device)
    return is->video_device != nullptr;
  is->width = stateWidth;
  is->height = stateHeight;
  ff_device_close(&is->video_device);
  is->video_device = device;
  ffp->vrender = id;
  is->video_device_id = id;
  ffp_notify(ffp, kNotifyGpuStatus, id);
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

// False when the device was busy and did not take the picture.
bool video_display(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  Frame* vp = frame_queue_peek_last(&is->pictq);
  if (!vp->frame || !vp->frame->data[0])
    return true;
  if (!is->video_device || is->width == 0 ||
      is->video_device_id != ffp->vrender) {
    if (!open_video_device(ffp, vp))
      return true;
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
    // Presenting what it holds instead would show an older picture.
    if (ff_device_write_decoded(is->video_device, &frame, vp->frame) ==
        kFFWriteBusy)
      return false;
    vp->uploaded = 1;
    vp->flip_v = vp->frame->linesize[0] < 0;
  }
  ff_device_write(is->video_device, nullptr);
  if (!is->video_render_started.exchange(1)) {
    ffp_notify(ffp, kNotifyRenderStart, 1);
    ffp_report_event(ffp, ffp->appctx, kReportVRenderStart);
  }
  return true;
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

double vp_duration(VideoState* is, Frame* vp, Frame* nextvp) {
  if (vp->serial == nextvp->serial) {
    double duration = nextvp->pts - vp->pts;
    if (std::isnan(duration) || duration <= 0 ||
        duration > is->max_frame_duration ||
        timestamps_jump(vp->pts, nextvp->pts))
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
    // Past a discontinuity the pictures keep their own time until the
    // master clock is near them again.
    if (is->pictures_unsynced && !std::isnan(diff) && fabs(diff) < kResyncS)
      is->pictures_unsynced = 0;
    if (!is->pictures_unsynced && !std::isnan(diff) &&
        fabs(diff) < is->max_frame_duration) {
      // Doubling the delay mends a small drift; a picture early by more
      // than that (a clip whose sound starts first) waits for its time.
      if (diff <= -sync_threshold)
        delay = FFMAX(0, delay + diff);
      else if (diff >= sync_threshold && (delay > AV_SYNC_FRAMEDUP_THRESHOLD ||
                                          diff > AV_SYNC_FRAMEDUP_THRESHOLD))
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
    // A seek asked for and not yet carried out (the read may be held up
    // reconnecting): the pictures queued are from before it.
    if (is->seek_req || frame_queue_nb_remaining(&is->pictq) == 0)
      break;
    Frame* lastvp = frame_queue_peek_last(&is->pictq);
    Frame* vp = frame_queue_peek(&is->pictq);
    if (vp->serial != is->videoq.serial) {
      frame_queue_next(&is->pictq);
      continue;
    }
    if (lastvp->serial != vp->serial) {
      is->frame_timer = ffp_time_s();
      is->pictures_unsynced = 0;
      is->audio_jumps_seen = is->audio_jumps;
    }
    if (is->paused && !is->step)
      break;
    double last_duration = vp_duration(is, lastvp, vp);
    // At a jump of the pictures' timestamps or of the sound's, the last
    // picture's drift is the jump: the next one comes at its own pace.
    const int32_t audio_jumps = is->audio_jumps;
    const bool jump = (lastvp->serial == vp->serial &&
                       timestamps_jump(lastvp->pts, vp->pts)) ||
                      audio_jumps != is->audio_jumps_seen;
    if (jump) {
      is->pictures_unsynced = 1;
      is->audio_jumps_seen = audio_jumps;
    }
    double delay = jump ? last_duration * 10 / rate
                        : compute_target_delay(ffp, last_duration);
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
  bool again = false;
  if (!ffp->display_disable && is->force_refresh && is->show_mode == 0 &&
      is->pictq.rindex_shown && !is->seek_req)
    again = !video_display(ffp);
  // A picture the device was busy for is offered again at the next pass,
  // also while paused, where no later picture comes to replace it.
  is->force_refresh = again;
}

void video_stall_check(FFPlayer* ffp, int buffering, int64_t* since) {
  VideoState* is = &ffp->is;
  // While paused nothing is taken, so a paused seek waiting for its picture
  // is no stall; and a dry spell that ended does not count for the next.
  if (buffering >= 0 || is->paused || is->eof || !is->video_render_started ||
      frame_queue_nb_remaining(&is->pictq) > 0) {
    *since = 0;
    return;
  }
  const int64_t now = now_us();
  if (!*since)
    *since = now;
  else if (now - *since > kStallUs)
    stream_toggle_buffering(ffp, 1);
}

void refresh_wake(VideoState* is) {
  SDL_LockMutex(is->refresh_mutex);
  is->refresh_woken = 1;
  SDL_CondSignal(is->refresh_cond);
  SDL_UnlockMutex(is->refresh_mutex);
}

namespace {

// A missed wake costs at most the step: the sleep is always bounded.
void refresh_sleep(VideoState* is, double seconds) {
  SDL_LockMutex(is->refresh_mutex);
  if (!is->refresh_woken && !is->abort_request)
    SDL_CondWaitTimeoutUs(is->refresh_cond, is->refresh_mutex,
                          static_cast<int64_t>(seconds * 1000000.0));
  is->refresh_woken = 0;
  SDL_UnlockMutex(is->refresh_mutex);
}

}  // namespace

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
      refresh_sleep(is, REFRESH_RATE);
    const int32_t rate = ffp->playback_rate;
    if (rate != last_rate && !is->paused) {
      is->frame_timer = ffp_time_s();
      ffp_report_info(ffp, ffp->appctx, kReportPlaybackRate, __FILE_NAME__,
                      __func__, __LINE__, "%.1f", rate / 10.0);
      last_rate = rate;
    }
    if (remaining_time > 0)
      refresh_sleep(is, remaining_time);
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
      buffering = buffering_stream(ffp);
    }
    take_pending_screenshot(ffp);
    if (is->show_mode == -1 ||
        (is->paused && !is->force_refresh && !is->step) || is->abort_request) {
      stall_since = 0;
      continue;
    }
    video_refresh(ffp, &remaining_time);
    video_stall_check(ffp, buffering, &stall_since);
  }
  ff_device_close(&is->video_device);
  unrefWindow(&ffp->refresh_window);
  ffp_thread_hook(ffp, false, "refresh_thread");
  return 0;
}

void start_prepare_thread(FFPlayer* ffp) {
  if (ffp->prepare_tid || ffp->start_state != 2 || ffp->display_disable ||
      ffp->video_disable || ffp->is.prepared_video_device)
    return;
  SDL_LockMutex(ffp->window_mutex);
  ffp->prepare_cancel = false;
  SDL_UnlockMutex(ffp->window_mutex);
  ffp->prepare_tid = SDL_CreateThread(prepare_thread, "prepare_thread", ffp);
}

void join_prepare_thread(FFPlayer* ffp) {
  if (!ffp->prepare_tid)
    return;
  SDL_LockMutex(ffp->window_mutex);
  ffp->prepare_cancel = true;
  SDL_CondSignal(ffp->window_cond);
  SDL_UnlockMutex(ffp->window_mutex);
  SDL_WaitThread(ffp->prepare_tid, nullptr);
  ffp->prepare_tid = nullptr;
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
