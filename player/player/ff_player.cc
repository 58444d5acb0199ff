/*
 * Runs a player as a queue of events drained by one loop thread. Most control calls only append an
 * event and return; the loop prepares, starts, seeks, changes the rate and passes notifications to
 * the owner's callback in queue order. Other threads report back through the same queue, whose
 * mutex and condition also put the loop to sleep and wake it. Suspending joins the loop, and reset
 * and release do that before they free what it uses. The position is worked out on the caller's
 * thread from seek targets and the clocks, each of which is guarded by a small spin lock.
 */
#include "player/player/ff_player.h"

#include <malloc.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "player/base/ref_count.h"
#include "player/cef/ff_device.h"
#include "player/cef/gray_bmp.h"
#include "player/cef/png_writer.h"
#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"
#include "player/player/ff_framework.h"
#include "player/player/ff_options.h"
#include "player/player/ff_output.h"
#include "player/player/read_thread.h"

namespace {

// Report buffer sizes count the terminating zero; snprintf cuts longer text.
constexpr int kReportTextMax = 512;
constexpr int kCreateTextMax = 64;

// Posts one report text as it is (the silenced path checks first).
void post_report(FFPlayer* ffp, int32_t code, const char* text) {
  APPCtx* ctx = ffp->appctx;
  if (ctx && ctx->postInfo)
    ctx->postInfo(ctx->owner, code, text, static_cast<int32_t>(strlen(text)));
}

// Frees the nodes, the placeholder at the head included, but not what their events carry:
// release_queued_events has to run first for that. Both ends are null afterwards, so nothing may
// be sent until apply_defaults makes a new placeholder.
void free_event_queue(FFPlayer* ffp) {
  PlayerEvent* node = ffp->event_head;
  while (node) {
    PlayerEvent* next = node->next;
    av_free(node);
    node = next;
  }
  ffp->event_head = ffp->event_tail = nullptr;
}

void join_screenshot_thread(FFPlayer* ffp) {
  // The exchange hands the thread to one caller only, as an SDL thread may be waited for just
  // once.
  SDL_Thread* t = ffp->screenshot_tid.exchange(nullptr);
  if (t)
    SDL_WaitThread(t, nullptr);
}

// Both do_exit and free_per_play come here for the same play, so the pointers are nulled and the
// count is zeroed for the second pass.
void free_options_and_filters(FFPlayer* ffp) {
  uninit_opts(&ffp->opt);
  for (int i = 0; i < ffp->nb_vfilters; ++i)
    av_free(ffp->vfilters_list[i]);
  av_freep(&ffp->vfilters_list);
  ffp->nb_vfilters = 0;
  av_freep(&ffp->afilters);
}

void free_per_play(FFPlayer* ffp) {
  free_event_queue(ffp);
  av_freep(&ffp->input_filename);
  av_freep(&ffp->audio_codec_name);
  av_freep(&ffp->subtitle_codec_name);
  av_freep(&ffp->video_codec_name);
  for (char*& spec : ffp->wanted_stream_spec)
    av_freep(&spec);
  free_options_and_filters(ffp);
  // The mask is reference counted: it is destroyed only if this was the last reference.
  if (ffp->gray_mask && decRef(ffp->gray_mask) <= 0)
    destroyGrayBmp(ffp->gray_mask);
  ffp->gray_mask = nullptr;
  free_screenshot(ffp->screenshot);
  ffp->screenshot = nullptr;
}

// The defaults of a new or reset player; every option field starts over.
bool apply_defaults(FFPlayer* ffp) {
  ffp->file_iformat = nullptr;
  ffp->default_width = ffp->default_height = 0;
  ffp->screen_left = ffp->screen_top = 0;
  ffp->audio_disable = ffp->video_disable = ffp->subtitle_disable = 0;
  ffp->seek_by_bytes = -1;
  ffp->seek_interval = 10;
  ffp->display_disable = ffp->borderless = ffp->alwaysontop = 0;
  ffp->startup_volume = 100;
  ffp->show_status = -1;
  ffp->av_sync_type = AV_SYNC_AUDIO_MASTER;
  ffp->start_time = AV_NOPTS_VALUE;
  ffp->duration = AV_NOPTS_VALUE;
  ffp->format_kind = 0;
  ffp->genpts = ffp->lowres = 0;
  ffp->decoder_reorder_pts = -1;
  ffp->autoexit = ffp->exit_on_keydown = ffp->exit_on_mousedown = 0;
  ffp->loop = 1;
  ffp->framedrop = -1;
  ffp->infinite_buffer = -1;
  ffp->show_mode = -1;
  ffp->rdftspeed = 0.02;
  ffp->autorotate = 1;
  ffp->find_stream_info = 1;
  ffp->fast_find_flv_stream_info = 0;
  ffp->filter_nbthreads = 0;
  // The queue begins with an empty placeholder. The head is a node already consumed and the first
  // waiting event is head->next, so a sender can append to the tail without a special case for an
  // empty queue. The old nodes must have been freed before this overwrites them.
  ffp->event_head = ffp->event_tail =
      static_cast<PlayerEvent*>(av_mallocz(sizeof(PlayerEvent)));
  ffp->loop_waiting = 0;
  ffp->status = kStatusIdle;
  ffp->start_state = 0;
  ffp->min_frames = 5;
  ffp->time_limit = 60000;
  ffp->input_size = 0;
  // In tenths: 10 is normal speed.
  ffp->playback_rate = 10;
  ffp->volume = 100;
  ffp->arender = -1;
  ffp->vrender = -1;
  ffp->suspended = 0;
  ffp->gray_mask = nullptr;
  ffp->gray_alpha = 0;
  ffp->fast = 1;
  ffp->seek_inflight = kNoSeek;
  ffp->seek_next = kNoSeek;
  ffp->seek_last = kNoSeek;
  ffp->stream_start_offset = 0;
  ffp->speed_count = 0;
  ffp->speed_ring_size = 60;
  ffp->dafh_index_request = -1;
  ffp->last_byte_count = 0;
  ffp->video_extra = 0;
  ffp->position_clamped = 0;
  ffp->input_duration = 0;
  ffp->proxy_set = 0;
  ffp->screenshot = nullptr;
  ffp->loop_exited = false;
  // Back pointers, needed again after ffp_reset has replaced the whole VideoState.
  ffp->opt.ffp = ffp;
  ffp->is.ffp = ffp;
  if (!ffp->event_head)
    return false;
  return av_dict_set(&ffp->opt.format_opts, "timeout", "5000000", 0) >= 0 &&
         av_dict_set(&ffp->opt.format_opts, "reconnect", "1", 0) >= 0;
}

// The exit sequence, once per loop.
void do_exit(FFPlayer* ffp) {
  // The exit command and the end of event_loop both lead here, and the first to come does the
  // work. apply_defaults clears the flag for the next loop.
  if (ffp->loop_exited)
    return;
  ffp->loop_exited = true;
  stream_close(ffp);
  // The screenshot thread queues its result: it must end before the queue
  // is drained and the player may go.
  join_screenshot_thread(ffp);
  free_options_and_filters(ffp);
  ffp->status = kStatusExited;
  av_log(nullptr, AV_LOG_INFO, "exit\n");
}

void handle_prepare(FFPlayer* ffp, PlayerEvent*) {
  // Accepted only when idle and with a filename set. The error is queued like any other event, so
  // the owner hears of it on a later turn of the loop.
  if (ffp->status != kStatusIdle || !ffp->input_filename) {
    av_log(nullptr, AV_LOG_ERROR, "Failed to prepare!status:%d,filename:%p\n",
           ffp->status.load(), static_cast<void*>(ffp->input_filename));
    ffp_notify(ffp, kNotifyError, -1);
    return;
  }
  init_appctx_opt(&ffp->opt, ffp->appctx);
  init_opts(&ffp->opt);
  if (stream_open(ffp) < 0)
    ffp_notify(ffp, kNotifyError, -1);
}

void handle_setPlaybackRate(FFPlayer* ffp, PlayerEvent* event) {
  // The type field carries the rate in tenths, already checked by ffp_setPlaybackRate: 15 is rate
  // 1.5.
  ffp->playback_rate = event->type;
}

void handle_exit(FFPlayer* ffp, PlayerEvent*) {
  do_exit(ffp);
}

void handle_notifyed(FFPlayer* ffp, PlayerEvent* event) {
  // The owner gets only the path, which still belongs to the screenshot. The context is therefore
  // freed after trans_notify returns, and a receiver that needs the path for longer has to copy
  // it.
  if (event->type == kNotifyScreenshoted) {
    auto* shot = static_cast<ScreenshotCtx*>(event->data);
    PlayerEvent forward = *event;
    forward.data = shot ? shot->path : nullptr;
    trans_notify(ffp, &forward);
    join_screenshot_thread(ffp);
    free_screenshot(shot);
    return;
  }
  // A twin is passed on with its data cleared and does not go through handle_seek_completed, so it
  // does not complete a seek a second time.
  if (event->type == kNotifySeeked && is_seek_twin(event)) {
    PlayerEvent forward = *event;
    forward.data = nullptr;
    trans_notify(ffp, &forward);
    return;
  }
  if (event->type == kNotifySeeked)
    handle_seek_completed(ffp, event->code);
  trans_notify(ffp, event);
}

struct EventHandle {
  int32_t id;
  void (*handle)(FFPlayer* ffp, PlayerEvent* event);
};

// Searched in order up to the entry with id -1, which must stay last. Prepare is not in the table
// because handle_event takes it first; an id found in neither place is ignored.
const EventHandle EventHandles[] = {
    {kCmdStart, handle_start},
    {kCmdStop, handle_stop},
    {kCmdPause, handle_pause},
    {kCmdResume, handle_resume},
    {kCmdSeek, handle_seek},
    {kCmdExit, handle_exit},
    {kCmdNotify, handle_notifyed},
    {kCmdSetPlaybackRate, handle_setPlaybackRate},
    {-1, nullptr},
};

void handle_event(FFPlayer* ffp, PlayerEvent* event) {
  if (event->id == kCmdPrepare) {
    handle_prepare(ffp, event);
    return;
  }
  for (const EventHandle* h = EventHandles; h->id != -1; ++h) {
    if (h->id == event->id) {
      h->handle(ffp, event);
      return;
    }
  }
}

// Discards the waiting events without handling them, giving each one that owns data the chance to
// free it.
void release_queued_events(FFPlayer* ffp) {
  PlayerEvent event;
  while (dequeue_event(ffp, &event)) {
    if (event.release)
      event.release(&event);
  }
}

int event_loop(void* arg) {
  auto* ffp = static_cast<FFPlayer*>(arg);
  ffp_thread_hook(ffp, true, "loop_thread");
  // The flag is tested between events, so once the player is suspended the events still waiting
  // are released below and not handled.
  while (!ffp->suspended) {
    PlayerEvent event;
    if (dequeue_event(ffp, &event)) {
      handle_event(ffp, &event);
      continue;
    }
    // Checked and waited under the producers' lock: no wake-up is lost.
    SDL_LockMutex(ffp->event_mutex);
    if (!ffp->event_head->next && !ffp->suspended) {
      ffp->loop_waiting = 1;
      // The wait gives up the mutex while asleep, which lets send_event append and see
      // loop_waiting. A wake-up without an event does no harm: the loop tests everything again.
      SDL_CondWait(ffp->event_cond, ffp->event_mutex);
      ffp->loop_waiting = 0;
    }
    SDL_UnlockMutex(ffp->event_mutex);
  }
  do_exit(ffp);
  release_queued_events(ffp);
  ffp_thread_hook(ffp, false, "loop_thread");
  return 0;
}

// Call it only after apply_defaults, since the new thread reads the queue's head and the suspended
// flag at once.
bool start_loop(FFPlayer* ffp) {
  ffp->loop_tid = SDL_CreateThread(event_loop, "loop_thread", ffp);
  if (!ffp->loop_tid) {
    av_log(nullptr, AV_LOG_FATAL, "SDL_CreateThread(): %s\n", SDL_GetError());
    return false;
  }
  return true;
}

// Skips null entries, so ffp_create can pass a player whose setup stopped halfway. No thread may
// still hold or wait on any of these.
void destroy_sync(FFPlayer* ffp) {
  for (SDL_cond** c : {&ffp->event_cond, &ffp->start_cond, &ffp->window_cond}) {
    if (*c)
      SDL_DestroyCond(*c);
    *c = nullptr;
  }
  for (SDL_mutex** m :
       {&ffp->event_mutex, &ffp->start_mutex, &ffp->window_mutex,
        &ffp->seek_mutex, &ffp->buffering_mutex}) {
    if (*m)
      SDL_DestroyMutex(*m);
    *m = nullptr;
  }
}

// A result of 0 means the command was handed to the queue, not that it was carried out: its
// outcome shows later, from the loop thread. Only a null player gives -1.
int queue_command(FFPlayer* ffp, int32_t id, int32_t type, int64_t code) {
  if (!ffp)
    return -1;
  PlayerEvent event{};
  event.id = id;
  event.type = type;
  event.code = code;
  send_event(ffp, &event);
  return 0;
}

// One function for the whole process, shared by its players.
void (*g_print_log)(int level, const char* text) = nullptr;

void print_log_callback(void*, int, const char* fmt, va_list vl) {
  char text[1024];
  vsnprintf(text, sizeof(text), fmt, vl);
  // Read once, so the test and the call use the same pointer.
  auto fn = g_print_log;
  if (fn)
    fn(0, text);
}

}  // namespace

// Called by a thread about itself, at its start and its end. Either callback may be missing.
void ffp_thread_hook(FFPlayer* ffp, bool start, const char* name) {
  APPCtx* ctx = ffp->appctx;
  if (!ctx)
    return;
  auto hook = start ? ctx->onThreadStart : ctx->onThreadEnd;
  if (hook)
    hook(ctx->owner, name);
}

// Accepts null, which a screenshot event may carry.
void free_screenshot(ScreenshotCtx* shot) {
  if (!shot)
    return;
  av_free(shot->data[0]);
  av_free(shot->path);
  av_free(shot);
}

// Has the form of an event's release function, for a screenshot whose event is dropped before
// handle_notifyed could free it.
void release_screenshot_event(PlayerEvent* event) {
  free_screenshot(static_cast<ScreenshotCtx*>(event->data));
}

FFPlayer* ffp_create(APPCtx* ctx) {
  ffp_framework_init_once();
  auto* ffp = new (std::nothrow) FFPlayer{};
  if (!ffp)
    return nullptr;
  ffp->appctx = ctx;
  if (!refAppCtx(&ffp->appctx, 1)) {
    delete ffp;
    return nullptr;
  }
  ffp->event_cond = SDL_CreateCond();
  ffp->event_mutex = SDL_CreateMutex();
  ffp->start_mutex = SDL_CreateMutex();
  ffp->start_cond = SDL_CreateCond();
  ffp->seek_mutex = SDL_CreateMutex();
  ffp->window_mutex = SDL_CreateMutex();
  ffp->window_cond = SDL_CreateCond();
  ffp->buffering_mutex = SDL_CreateMutex();
  // Each object is created before any is tested, as destroy_sync accepts those that failed. The
  // defaults come last in the chain and are applied only if all the objects exist.
  bool ok = ffp->event_cond && ffp->event_mutex && ffp->start_mutex &&
            ffp->start_cond && ffp->seek_mutex && ffp->window_mutex &&
            ffp->window_cond && ffp->buffering_mutex && apply_defaults(ffp);
  if (ok) {
    // Sent before the loop exists, so it precedes any report the loop causes.
    ffp_report_create(ffp, ffp->appctx, 0, nullptr, "play");
    ok = start_loop(ffp);
  }
  if (!ok) {
    free_per_play(ffp);
    destroy_sync(ffp);
    unrefAppCtx(&ffp->appctx);
    delete ffp;
    return nullptr;
  }
  return ffp;
}

// Stops the loop and waits for it; a second call finds no thread and returns. It must not run on
// the loop thread, and so not inside a notification callback made from there, because the thread
// would wait for itself.
void ffp_suspend(FFPlayer* ffp) {
  if (!ffp || !ffp->loop_tid)
    return;
  ffp->suspended = 1;
  char text[kReportTextMax];
  // The position is read while the input is still open. It goes straight to post_report because
  // ffp_report_info is silent once suspended is set.
  snprintf(text, sizeof(text), "[%p]%" PRId64, static_cast<void*>(ffp->appctx),
           ffp_getCurrentPosition(ffp));
  post_report(ffp, kReportPosition, text);
  // Taking the mutex for the signal means that a waiter which tests the flag under it cannot miss
  // the wake-up between its test and its sleep.
  SDL_LockMutex(ffp->start_mutex);
  SDL_CondSignal(ffp->start_cond);
  SDL_UnlockMutex(ffp->start_mutex);
  // Besides asking for the exit, this wakes a loop that is asleep on an empty queue.
  queue_command(ffp, kCmdExit, 0, 0);
  SDL_WaitThread(ffp->loop_tid, nullptr);
  ffp->loop_tid = nullptr;
  // The loop may have seen the flag and drained before the exit command
  // came; nothing else runs on the queue now.
  release_queued_events(ffp);
}

// Makes the same player ready for another input: the app context, the window and the locks are
// kept, while the options, the queue and the stream state start over with a new loop thread.
void ffp_reset(FFPlayer* ffp) {
  if (!ffp)
    return;
  ffp_suspend(ffp);
  free_per_play(ffp);
  ffp->is = VideoState{};
  unrefWindow(&ffp->refresh_window);
  bool ok = apply_defaults(ffp);
  ffp->is.buffering_stream = -1;
  ffp->is.last_buffering_end = av_gettime();
  ffp_report_create(ffp, ffp->appctx, 0, nullptr, "play");
  if (!ok || !start_loop(ffp))
    av_log(nullptr, AV_LOG_ERROR, "Failed to initialize VideoState!\n");
}

void ffp_release(FFPlayer* ffp) {
  if (!ffp)
    return;
  // Comes first because it joins the loop thread, and because its position report still needs the
  // app context that is given up next.
  ffp_suspend(ffp);
  unrefAppCtx(&ffp->appctx);
  unrefWindow(&ffp->window);
  unrefWindow(&ffp->refresh_window);
  destroy_sync(ffp);
  free_per_play(ffp);
  delete ffp;
  // The player's threads each had an arena of their own; what they freed
  // stays resident until trimmed, and a long session makes many players.
  malloc_trim(0);
}

int ffp_prepare(FFPlayer* ffp) {
  if (!ffp)
    return -1;
  // Set before the command is queued, so the option is in place when the loop opens the input.
  if (ffp->fast_find_flv_stream_info)
    av_dict_set(&ffp->opt.format_opts, "open_flv_ex", "1", 0);
  return queue_command(ffp, kCmdPrepare, 0, 0);
}

int ffp_start(FFPlayer* ffp) {
  return queue_command(ffp, kCmdStart, 0, 0);
}

void ffp_stop(FFPlayer* ffp) {
  queue_command(ffp, kCmdStop, 0, 0);
}

int ffp_pause(FFPlayer* ffp) {
  return queue_command(ffp, kCmdPause, 0, 0);
}

int ffp_resume(FFPlayer* ffp) {
  return queue_command(ffp, kCmdResume, 0, 0);
}

// Converts a rate to whole tenths, cutting off the rest: 1.25 gives 12. Anything under one tenth,
// such as 0.05, is refused with -1, as are NAN and the infinities.
int32_t ffp_rate_tenths(double rate) {
  if (!std::isfinite(rate))
    return -1;
  double tenths = rate * 10;
  // The range is tested before the cast, since converting a double that does not fit an int32_t is
  // undefined.
  if (!(tenths >= 1) || tenths >= 2147483648.0)
    return -1;
  return static_cast<int32_t>(tenths);
}

int ffp_setPlaybackRate(FFPlayer* ffp, double rate) {
  if (!ffp)
    return -1;
  int32_t tenths = ffp_rate_tenths(rate);
  if (tenths < 0)
    return -1;
  return queue_command(ffp, kCmdSetPlaybackRate, tenths, 0);
}

void ffp_preparedPlay(FFPlayer* ffp) {
  if (ffp)
    ffp->start_state = 2;
}

// The new window is referenced before it is published and the old one is released after the
// unlock, so a window's teardown never runs under window_mutex. Setting the same window again
// works, as its count rises before it falls. Null is refused: a window can be replaced but not
// removed.
int ffp_setWindow(FFPlayer* ffp, FFWindow* window) {
  if (!ffp || !window)
    return -1;
  FFWindow* slot = window;
  if (!refWindow(&slot, 1))
    return -1;
  SDL_LockMutex(ffp->window_mutex);
  FFWindow* old = ffp->window;
  ffp->window = slot;
  SDL_CondSignal(ffp->window_cond);
  SDL_UnlockMutex(ffp->window_mutex);
  unrefWindow(&old);
  return 0;
}

void ffp_changeWindowSize(FFPlayer* ffp) {
  if (ffp && ffp->is.paused)
    ffp->is.step = 1;
}

int64_t ffp_getDuration(FFPlayer* ffp) {
  if (!ffp || !ffp->is.ic)
    return 0;
  // FFmpeg counts the duration in microseconds: 2,500,000 becomes 2,500 ms. An unknown duration is
  // negative; the report carries it as it is, while the caller gets 0.
  int64_t ms = av_rescale(ffp->is.ic->duration, 1000, AV_TIME_BASE);
  ffp_report_info(ffp, ffp->appctx, kReportDuration, __FILE_NAME__, __func__,
                  __LINE__, "%" PRId64, ms);
  return ms < 0 ? 0 : ms;
}

// In microseconds. An offset of zero or less counts as none, so positions are never shifted
// forward.
int64_t ffp_start_origin(const FFPlayer* ffp) {
  return ffp->stream_start_offset > 0 ? ffp->stream_start_offset : 0;
}

namespace {

// Takes the seek target if it counts, else a clock, else the next seek's target, and keeps the
// result between 0 and the duration. With an origin of 1,500,000 us, a clock at 11.5 s gives
// 11,500 - 1,500 = 10,000 ms. The from value tells the report which source was used.
int64_t position_ms(FFPlayer* ffp, bool seek_target_counts) {
  if (!ffp || !ffp->is.ic)
    return 0;
  // Clocks and seek targets are the input's timestamps; the page counts
  // from the input's start.
  const int64_t origin_ms = ffp_start_origin(ffp) / 1000;
  int64_t pos;
  int from;
  // Loaded once, because the loop thread may change it between the test and the use.
  int64_t last = seek_target_counts ? ffp->seek_last.load() : kNoSeek;
  if (last != kNoSeek) {
    pos = last / 1000 - origin_ms;
    from = 1;
  } else {
    // A flush leaves the master clock without a value until its stream
    // plays again, which a paused seek never does: the external clock the
    // seek set to where the master clock resumes from tells it (the shown
    // picture may lie later, when the sound starts before the video), else
    // the shown picture's clock (a seek by bytes).
    const VideoState* is = &ffp->is;
    double clock = get_master_clock(is);
    if (std::isnan(clock))
      clock = get_clock(&is->extclk);
    if (std::isnan(clock))
      clock = get_clock(&is->vidclk);
    // After a failed read no picture comes past the last one shown: the
    // time stops there even while the sound that arrived plays on.
    if (is->input_failed && is->video_st && !std::isnan(clock) &&
        is->viddec.finished == is->videoq.serial &&
        frame_queue_nb_remaining(const_cast<FrameQueue*>(&is->pictq)) <= 0 &&
        !std::isnan(get_clock_pts(&is->vidclk)))
      clock = std::min(clock, get_clock_pts(&is->vidclk));
    if (std::isnan(clock)) {
      pos = ffp->seek_next != kNoSeek ? ffp->seek_next / 1000 - origin_ms : 0;
      from = 2;
    } else {
      pos = static_cast<int64_t>(clock * 1000) - origin_ms;
      from = 3;
    }
  }
  // A timestamp before the input's start would give a negative position.
  pos = std::max<int64_t>(pos, 0);
  int64_t duration = ffp->is.ic->duration;
  // An unknown or zero duration sets no upper limit.
  if (duration > 0) {
    int64_t duration_ms = av_rescale(duration, 1000, AV_TIME_BASE);
    if (pos > duration_ms) {
      // Reported once per play, not on each call past the end; apply_defaults arms it again.
      if (!ffp->position_clamped) {
        ffp_report_info(ffp, ffp->appctx, kReportCurrentPosition, __FILE_NAME__,
                        __func__, __LINE__, "%" PRId64 ", from:%d", pos, from);
        ffp->position_clamped = 1;
      }
      return duration_ms;
    }
  }
  return pos;
}

}  // namespace

// While seek_last holds a target, that target is the answer, so the position moves there before
// the clocks do.
int64_t ffp_getCurrentPosition(FFPlayer* ffp) {
  return position_ms(ffp, true);
}

// Leaves seek_last out and follows the clocks even during a seek; seek_next still serves when no
// clock has a value.
int64_t ffp_getPlayedPosition(FFPlayer* ffp) {
  return position_ms(ffp, false);
}

bool ffp_getState(FFPlayer* ffp, int which) {
  if (!ffp)
    return false;
  int32_t status = ffp->status;
  switch (which) {
    case 0:
      // A completed player with a seek target counts as playing again, so 0 and 2 can both be true
      // for a while.
      return status == kStatusPlaying ||
             (status == kStatusCompleted && ffp->seek_last != kNoSeek);
    case 1:
      return status == kStatusStopped;
    case 2:
      return status == kStatusCompleted;
    case 3:
      // A single step counts as well, and so does a pause held for reason 1. A pause for other
      // reasons alone does not.
      return status == kStatusPlaying &&
             (ffp->is.step == 1 || (ffp->is.paused && ffp->is.pause_reason[1]));
    default:
      return false;
  }
}

// The track number is ignored: only a video stream counts, so input with sound alone gives false.
bool ffp_hasTrack(FFPlayer* ffp, int) {
  return ffp && ffp->is.video_st;
}

int get_bytes_per_sample(AVSampleFormat fmt) {
  return av_get_bytes_per_sample(fmt);
}

void ffp_setPrintLog(void (*fn)(int level, const char* text)) {
  if (!fn)
    return;
  // Stored before the callback is installed, so the first message already finds it. Null was
  // refused above, which means a logger can be replaced but not taken away.
  g_print_log = fn;
  av_log_set_callback(print_log_callback);
  av_log_set_level(AV_LOG_ERROR);
}

// May be called from any thread. The event is copied, but what its data points to passes to the
// queue, and the sender must not free it afterwards.
void send_event(FFPlayer* ffp, const PlayerEvent* event) {
  auto* node = static_cast<PlayerEvent*>(av_mallocz(sizeof(PlayerEvent)));
  if (!node) {
    // Without a node the event is lost, so its data is released here. The copy is needed because
    // release takes an event it may change.
    if (event->release) {
      PlayerEvent copy = *event;
      event->release(&copy);
    }
    return;
  }
  node->id = event->id;
  node->data = event->data;
  node->type = event->type;
  node->code = event->code;
  node->release = event->release;
  SDL_LockMutex(ffp->event_mutex);
  ffp->event_tail->next = node;
  ffp->event_tail = node;
  // The loop sets loop_waiting under this same mutex, so a 0 here means it will look at the queue
  // again before it sleeps.
  if (ffp->loop_waiting)
    SDL_CondSignal(ffp->event_cond);
  SDL_UnlockMutex(ffp->event_mutex);
}

// Takes the oldest event by moving the placeholder on. With P, A, B in the queue, A is copied out,
// P is freed and A becomes the placeholder before B. The event's data now belongs to the caller;
// the copy left in the node is not used again.
bool dequeue_event(FFPlayer* ffp, PlayerEvent* out) {
  SDL_LockMutex(ffp->event_mutex);
  PlayerEvent* head = ffp->event_head;
  PlayerEvent* next = head->next;
  if (!next) {
    SDL_UnlockMutex(ffp->event_mutex);
    return false;
  }
  *out = *next;
  out->next = nullptr;
  ffp->event_head = next;
  SDL_UnlockMutex(ffp->event_mutex);
  av_free(head);
  return true;
}

// Calls the owner directly on the current thread. The data is only lent for the length of the
// call, and the code is narrowed to 32 bits.
void trans_notify(FFPlayer* ffp, const PlayerEvent* event) {
  APPCtx* ctx = ffp->appctx;
  if (!ctx || !ctx->recvMessage || ffp->suspended)
    return;
  // While the stream is being aborted only errors still get through.
  if (ffp->is.abort_request && event->type != kNotifyError)
    return;
  ctx->recvMessage(ctx->owner, event->type, static_cast<int32_t>(event->code),
                   event->data);
}

// Goes through the queue, so the owner is called from the loop thread and after the events queued
// earlier.
void ffp_notify(FFPlayer* ffp, int32_t type, int64_t code) {
  queue_command(ffp, kCmdNotify, type, code);
}

void ffp_report_info(FFPlayer* ffp,
                     void* ctx,
                     int32_t code,
                     const char* file,
                     const char* func,
                     int line,
                     const char* fmt,
                     ...) {
  // Nothing is formatted or posted once the player is suspended or aborting. ffp_report_event and
  // ffp_report_create have no such test, so theirs still go out.
  if (!ffp || ffp->suspended || ffp->is.abort_request)
    return;
  char message[kReportTextMax];
  va_list args;
  va_start(args, fmt);
  vsnprintf(message, sizeof(message), fmt, args);
  va_end(args);
  char text[kReportTextMax];
  // This code alone also carries the wall-clock time and the place in the source.
  if (code == kReportTracEnd) {
    snprintf(text, sizeof(text), "[%p]%lld<%s,%s,%d>%s", ctx,
             static_cast<long long>(av_gettime()), file, func, line, message);
  } else {
    snprintf(text, sizeof(text), "[%p]%s", ctx, message);
  }
  post_report(ffp, code, text);
}

void ffp_report_event(FFPlayer* ffp, void* ctx, int32_t code) {
  if (!ffp)
    return;
  char text[32];
  snprintf(text, sizeof(text), "[%p]", ctx);
  post_report(ffp, code, text);
}

void ffp_report_create(FFPlayer* ffp,
                       void* ctx,
                       uint64_t handle,
                       void* object,
                       const char* name) {
  if (!ffp)
    return;
  char text[kCreateTextMax];
  // A nonzero handle identifies the creator in place of the context pointer.
  if (handle) {
    snprintf(text, sizeof(text), "[0x%llu]|%p|%s",
             static_cast<unsigned long long>(handle), object, name);
  } else {
    snprintf(text, sizeof(text), "[%p]|%p|%s", ctx, object, name);
  }
  post_report(ffp, kReportCreate, text);
}

namespace {

// Holds a clock's lock: its four values change together.
class ClockLock {
 public:
  explicit ClockLock(const Clock* c) : c_(c) {
    // Spins without sleeping, so the lock may be held only for a few loads and stores. It is not
    // recursive: a thread taking the same clock twice would spin forever.
    while (c_->lock.exchange(1, std::memory_order_acquire))
      ;
  }
  ~ClockLock() { c_->lock.store(0, std::memory_order_release); }

 private:
  const Clock* c_;
};

}  // namespace

double get_clock(const Clock* c) {
  // Once the queue's serial has moved on, as after a flush, the value belongs to old data, and the
  // clock has none until it is set with the new serial.
  if (c->queue_serial && *c->queue_serial != c->serial)
    return NAN;
  double time = ffp_time_s();
  ClockLock lock(c);
  if (c->paused)
    return c->pts;
  // This is pts plus the time since the update times the speed. Set to 10 at time 100 with speed
  // 0.9, the drift is -90; at 102 it gives -90 + 102 - 2 * 0.1 = 11.8.
  return c->pts_drift + time - (time - c->last_updated) * (1.0 - c->speed);
}

// The value last set, without elapsed time or the serial test. position_ms uses it to hold the
// time at the last picture.
double get_clock_pts(const Clock* c) {
  ClockLock lock(c);
  return c->pts;
}

// The time is when pts was true, which may lie before the call; readers then add what has passed
// since.
void set_clock_at(Clock* c, double pts, int serial, double time) {
  ClockLock lock(c);
  c->pts = pts;
  c->last_updated = time;
  c->pts_drift = c->pts - time;
  c->serial = serial;
}

void set_clock(Clock* c, double pts, int serial) {
  set_clock_at(c, pts, serial, ffp_time_s());
}

// The pointer is kept and read on each get_clock, so the serial must outlive the clock. With NAN
// and serial -1 the clock has no value until it is first set.
void init_clock(Clock* c, const Shared<int32_t>* queue_serial) {
  c->speed = 1.0;
  c->paused = 0;
  c->queue_serial = queue_serial;
  set_clock(c, NAN, -1);
}

// Falls back when the wanted stream is missing: from video to audio, and from audio to the
// external clock.
int get_master_sync_type(const VideoState* is) {
  if (is->av_sync_type == AV_SYNC_VIDEO_MASTER)
    return is->video_st ? AV_SYNC_VIDEO_MASTER : AV_SYNC_AUDIO_MASTER;
  if (is->av_sync_type == AV_SYNC_AUDIO_MASTER) {
    if (!is->audio_st)
      return AV_SYNC_EXTERNAL_CLOCK;
    // Where the sound is missing the pictures keep the time.
    return is->audio_absent && is->video_st ? AV_SYNC_VIDEO_MASTER
                                            : AV_SYNC_AUDIO_MASTER;
  }
  return AV_SYNC_EXTERNAL_CLOCK;
}

// The master is chosen anew on each call, so it can change during play. The result is NAN while
// the chosen clock has no value, and callers must test for that.
double get_master_clock(const VideoState* is) {
  switch (get_master_sync_type(is)) {
    case AV_SYNC_VIDEO_MASTER:
      return get_clock(&is->vidclk);
    case AV_SYNC_AUDIO_MASTER:
      return get_clock(&is->audclk);
    default:
      return get_clock(&is->extclk);
  }
}
