/*
 * Carries out the player's controls. ffp_seek posts a command event, and the handle_ functions act
 * on events and change the shared VideoState. A seek goes from ffp_seek through handle_seek and
 * stream_seek to the read thread; its completion returns to handle_seek_completed, which starts
 * the waiting target, if there is one. seek_mutex guards that hand-over. A screenshot waits in
 * ffp->screenshot until screenshot_take copies the picture, then a thread of its own writes the
 * PNG and sends the result back as an event.
 */
#include "player/player/ff_control.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "player/cef/png_writer.h"

namespace {

// With a known duration, a seek lands at least this many microseconds before the end, or at the
// start if the input is no longer than this.
constexpr int64_t kTailUs = 3000000;

// A screenshot request: the record the PNG writer reads, then what the
// request asked for. Freed by free_screenshot (av_free of the record).
struct PendingShot {
  ScreenshotCtx shot;
  int32_t x, y, width, height;
  // Set once the starter stored the thread: the result may go out then.
  std::atomic<bool> thread_stored;
};
// screenshot_take casts the ScreenshotCtx pointer in ffp->screenshot back to PendingShot, and the
// whole block is freed through that same pointer. Both need shot to stay the first member.
static_assert(offsetof(PendingShot, shot) == 0);

void notify(FFPlayer* ffp, int32_t type, int64_t code) {
  ffp_notify(ffp, type, code);
}

// Hands the record over with the event: event.data points into p and event.release is what lets it
// go. Callers must not touch p afterwards, and both return straight after this call.
void queue_shot_result(FFPlayer* ffp, PendingShot* p, int32_t code) {
  PlayerEvent event{};
  event.id = kCmdNotify;
  event.type = kNotifyScreenshoted;
  event.code = code;
  event.data = &p->shot;
  event.release = release_screenshot_event;
  send_event(ffp, &event);
}

int screenshot_thread(void* arg) {
  auto* p = static_cast<PendingShot*>(arg);
  auto* ffp = static_cast<FFPlayer*>(p->shot.player);
  int32_t result = p->shot.path ? savePNGImage(p->shot.path, &p->shot) : -1;
  // The loop joins the thread when the result arrives: it must know it.
  p->thread_stored.wait(false);
  queue_shot_result(ffp, p, result);
  return 0;
}

void copy_rows(uint8_t* dst,
               int dst_stride,
               const uint8_t* src,
               int src_stride,
               int bytes,
               int rows) {
  // The strides may differ, so each row start is computed separately. The size_t cast keeps the
  // row offset from overflowing int on large pictures.
  for (int i = 0; i < rows; ++i)
    memcpy(dst + static_cast<size_t>(i) * dst_stride,
           src + static_cast<size_t>(i) * src_stride, bytes);
}

}  // namespace

void stream_seek(VideoState* is, int64_t pos, int64_t rel, int32_t extra) {
  av_log(nullptr, AV_LOG_INFO, "seek_req:%d,pos:%" PRId64 "\n",
         is->seek_req.load(), pos);
  // A request not yet taken keeps its fields: overwriting them here could give the read thread a
  // mix of two seeks.
  if (is->seek_req)
    return;
  is->seek_pos = pos;
  is->seek_rel = rel;
  // The internal bit belongs to one request: left from a restart or loop,
  // it would cost a later page seek its second seeked.
  is->seek_flags =
      (is->seek_flags & ~(kSeekBackward | kSeekBytes | kSeekInternal)) | extra |
      kSeekBackward;
  // Set after the position and flags, because this is what tells the read thread that they are
  // ready to use.
  is->seek_req = 1;
  if (is->continue_read_thread)
    SDL_CondSignal(is->continue_read_thread);
}

void stream_toggle_pause(VideoState* is, int reason, bool on) {
  SDL_LockMutex(is->pause_mutex);
  int other = reason == kPauseUser ? kPauseBuffering : kPauseUser;
  bool changes = static_cast<bool>(is->pause_reason[reason]) != on;
  // The clocks are left alone when the paused state would not change. A user pause during
  // buffering only records its reason, and the end of buffering under a user pause leaves the
  // player paused.
  bool keep_state = (on && is->paused) || (!on && is->pause_reason[other]);
  is->pause_reason[reason] = on;
  if (changes && !keep_state) {
    if (is->paused) {
      // Moves the frame timer on by the time since the video clock was last updated, so the pause
      // does not count as lateness. If that was 4 seconds ago, the timer advances by 4 seconds.
      is->frame_timer +=
          av_gettime_relative() / 1000000.0 - is->vidclk.last_updated;
      // The values they stood at: read once the video clock runs, they
      // would have run on over the pause.
      const double video = get_clock(&is->vidclk);
      const double audio = get_clock(&is->audclk);
      // With ENOSYS the flag stays set for now; the common assignment below clears it in either
      // case.
      if (is->read_pause_return != AVERROR(ENOSYS))
        is->vidclk.paused = 0;
      set_clock(&is->vidclk, video, is->vidclk.serial);
      set_clock(&is->audclk, audio, is->audclk.serial);
    }
    // Runs on pausing as well as on resuming, and before the paused flag flips, so the external
    // clock goes on from its current reading.
    set_clock(&is->extclk, get_clock(&is->extclk), is->extclk.serial);
    int paused = !is->paused;
    is->paused = paused;
    is->audclk.paused = is->vidclk.paused = is->extclk.paused = paused;
  }
  SDL_UnlockMutex(is->pause_mutex);
}

void handle_start(FFPlayer* ffp, PlayerEvent*) {
  VideoState* is = &ffp->is;
  int32_t status = ffp->status;
  if (status == kStatusPreparing || status == kStatusPrepared) {
    SDL_LockMutex(ffp->start_mutex);
    // State 1 gets a signal as well as the new value; from state 0 the value 2 alone records the
    // start. A repeated start finds 2 and changes nothing.
    if (ffp->start_state == 1) {
      ffp->start_state = 2;
      SDL_CondSignal(ffp->start_cond);
    } else if (ffp->start_state == 0) {
      ffp->start_state = 2;
    }
    SDL_UnlockMutex(ffp->start_mutex);
  } else if (status == kStatusCompleted) {
    SDL_LockMutex(ffp->seek_mutex);
    int64_t start = ffp_start_origin(ffp);
    // Marks the restart as a seek in flight, so a page seek that arrives meanwhile waits in
    // seek_next. As seek_last holds the same value, handle_seek_completed clears both.
    ffp->seek_inflight = start;
    ffp->seek_last = start;
    SDL_UnlockMutex(ffp->seek_mutex);
    is->audio_render_started = 0;
    is->video_render_started = 0;
    stream_seek(is, 0, 0, kSeekInternal);
    stream_toggle_pause(is, kPauseUser, false);
  } else if (status == kStatusStopped) {
    stream_seek(is, 0, 0, kSeekInternal);
    stream_toggle_pause(is, kPauseUser, false);
  } else if (status == kStatusPlaying &&
             ((is->paused && is->pause_reason[kPauseUser]) || is->step)) {
    // Reached only for a user pause or a step. A pause that is due to buffering alone is not
    // lifted by start and raises no notice.
    stream_toggle_pause(is, kPauseUser, false);
    notify(ffp, kNotifyPlay, 0);
  }
}

namespace {
// The states in which pause, resume and stop are obeyed; in any other they return without a
// notification.
bool controllable(FFPlayer* ffp) {
  int32_t s = ffp->status;
  return s == kStatusPrepared || s == kStatusPlaying || s == kStatusCompleted;
}
}  // namespace

void handle_pause(FFPlayer* ffp, PlayerEvent*) {
  if (!controllable(ffp))
    return;
  // The notification below goes out even if the user pause was already set, so a repeated pause is
  // still answered.
  if (!ffp->is.pause_reason[kPauseUser])
    stream_toggle_pause(&ffp->is, kPauseUser, true);
  notify(ffp, kNotifyPause, 0);
}

void handle_resume(FFPlayer* ffp, PlayerEvent*) {
  if (!controllable(ffp))
    return;
  if (ffp->is.paused && ffp->is.pause_reason[kPauseUser])
    stream_toggle_pause(&ffp->is, kPauseUser, false);
  notify(ffp, kNotifyResume, 0);
}

void handle_stop(FFPlayer* ffp, PlayerEvent*) {
  if (!controllable(ffp))
    return;
  // Stopping is a user pause plus the stopped status. From there pause, resume and stop are
  // ignored, and handle_start seeks back to the start and lifts the pause.
  stream_toggle_pause(&ffp->is, kPauseUser, true);
  ffp->status = kStatusStopped;
}

void handle_seek(FFPlayer* ffp, PlayerEvent* event) {
  // Already in microseconds, with clamping and start offset applied by ffp_seek.
  int64_t target = event->code;
  SDL_LockMutex(ffp->seek_mutex);
  if (ffp->seek_inflight == kNoSeek) {
    notify(ffp, kNotifySeeking, 0);
    ffp->seek_inflight = target;
    stream_seek(&ffp->is, target, 0, 0);
    av_log(nullptr, AV_LOG_INFO,
           "seek to time:%" PRId64 ",last seek:%" PRId64 "\n", target,
           ffp->seek_last.load());
  } else {
    // Overwrites a target that was already waiting. With seeks to 10, 20 and 30 s in quick
    // succession, 10 runs, 20 is dropped without a seeking notice, and 30 runs when 10 completes.
    ffp->seek_next = target;
    av_log(nullptr, AV_LOG_INFO,
           "wait seek complete seek to :%d,next seek:%" PRId64
           ",last seek:%" PRId64 "\n",
           static_cast<int>(target / 1000), ffp->seek_next,
           ffp->seek_last.load());
  }
  SDL_UnlockMutex(ffp->seek_mutex);
}

namespace {
// Only the address matters: it marks a twin event, and no other event can carry it by chance.
const char kTwinMarker = 0;
}  // namespace

bool is_seek_twin(const PlayerEvent* event) {
  return event->data == &kTwinMarker;
}

void handle_seek_completed(FFPlayer* ffp, int64_t code) {
  // Held over the decision and the next stream_seek, so that clear_seek_bookkeeping in the read
  // thread cannot reset the fields halfway.
  SDL_LockMutex(ffp->seek_mutex);
  if (ffp->seek_next == kNoSeek) {
    // ffp_seek stores seek_last before its event is handled. If 10 s completes while a seek to 20
    // s is still queued, seek_last is already 20 s and must survive.
    if (ffp->seek_last == ffp->seek_inflight)
      ffp->seek_last = kNoSeek;
    ffp->seek_inflight = kNoSeek;
  } else {
    notify(ffp, kNotifySeeking, 0);
    // The waiting target is the point just reached, so nothing is read again. The page still gets
    // a seeking and a seeked for its second request.
    if (ffp->seek_next == ffp->seek_inflight) {
      ffp->seek_inflight = kNoSeek;
      ffp->seek_last = kNoSeek;
      // The twin ends as the seek did, with its error when it failed. It
      // completes nothing: a seek asked for before it arrives is in flight.
      if (!(ffp->is.seek_flags & kSeekInternal)) {
        PlayerEvent twin{};
        twin.id = kCmdNotify;
        twin.type = kNotifySeeked;
        twin.code = code;
        twin.data = const_cast<char*>(&kTwinMarker);
        send_event(ffp, &twin);
      }
    } else {
      // seek_last stays as it is here; it is cleared when this chained seek completes, unless a
      // newer one was asked for by then.
      ffp->seek_inflight = ffp->seek_next;
      stream_seek(&ffp->is, ffp->seek_next, 0, 0);
    }
    ffp->seek_next = kNoSeek;
  }
  SDL_UnlockMutex(ffp->seek_mutex);
}

void clear_seek_bookkeeping(FFPlayer* ffp) {
  // Under the lock: the loop thread may be chaining a seek right now.
  SDL_LockMutex(ffp->seek_mutex);
  ffp->seek_inflight = kNoSeek;
  ffp->seek_next = kNoSeek;
  ffp->seek_last = kNoSeek;
  SDL_UnlockMutex(ffp->seek_mutex);
}

int64_t seek_target(int64_t msec,
                    int64_t start_offset,
                    int64_t duration,
                    bool* clamped) {
  // The duration counts from the input's start, as the page's times do;
  // a time before it ("back 10 s" near the start) is the start.
  int64_t target = std::max<int64_t>(msec, 0) * 1000;
  *clamped = false;
  // Compared in whole milliseconds, and before the offset is added, since the duration does not
  // include it. For 60 s, 56999 ms passes unchanged and 57000 ms is clamped to 57000000.
  if (duration > 0 && target / 1000 >= (duration - kTailUs) / 1000) {
    target = duration <= kTailUs ? 0 : duration - kTailUs;
    *clamped = true;
  }
  // A negative offset means unknown and is left out; added, it could make a target negative.
  if (start_offset > 0)
    target += start_offset;
  return target;
}

int ffp_seek(FFPlayer* ffp, int32_t msec) {
  if (!ffp)
    return -1;
  int64_t duration = ffp->input_duration;
  bool clamped;
  int64_t target =
      seek_target(msec, ffp->stream_start_offset, duration, &clamped);
  av_log(nullptr, AV_LOG_INFO,
         "seek,duration:%" PRId64 ",seek_time:%" PRId64 "\n", duration, target);
  if (clamped) {
    ffp_report_info(ffp, ffp->appctx, kReportTracEnd, __FILE_NAME__, __func__,
                    __LINE__, "real seek pos:%lld, video duration:%lld",
                    static_cast<long long>(target),
                    static_cast<long long>(duration));
  }
  // Stored at once in the caller's thread, so the newest target is known before the loop handles
  // the event.
  ffp->seek_last = target;
  PlayerEvent event{};
  event.id = kCmdSeek;
  event.code = target;
  send_event(ffp, &event);
  av_log(nullptr, AV_LOG_INFO, "time:%d,seek_time:%" PRId64 "\n", msec, target);
  return 0;
}

int ffp_setVolume(FFPlayer* ffp, int32_t volume) {
  if (!ffp)
    return -1;
  ffp->volume = std::clamp(volume, 0, 100);
  return 0;
}

int ffp_setMute(FFPlayer* ffp) {
  if (ffp)
    ffp->is.muted = !ffp->is.muted;
  return 0;
}

int ffp_screenshot(FFPlayer* ffp, const ScreenshotRequest* request) {
  if (!ffp || !request || !request->path)
    return -1;
  void* mem = av_mallocz(sizeof(PendingShot));
  if (!mem)
    return -1;
  auto* p = new (mem) PendingShot{};
  // A copy, because the PNG is written after this call has returned and the caller's string may be
  // gone.
  p->shot.path = av_strdup(request->path);
  p->shot.player = ffp;
  p->x = std::max(request->x, 0);
  p->y = std::max(request->y, 0);
  p->width = request->width;
  p->height = request->height;
  ScreenshotCtx* expected = nullptr;
  // The exchange succeeds only on an empty slot, so one request can wait at a time. On success the
  // slot owns the record; a failed copy or a taken slot frees it here.
  if (!p->shot.path || !std::atomic_ref<ScreenshotCtx*>(ffp->screenshot)
                            .compare_exchange_strong(expected, &p->shot)) {
    free_screenshot(&p->shot);
    return -1;
  }
  return 0;
}

ScreenshotCrop screenshot_crop(int32_t picture_width,
                               int32_t picture_height,
                               const int32_t linesize[3],
                               int32_t x,
                               int32_t y,
                               int32_t width,
                               int32_t height) {
  ScreenshotCrop c{};
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x >= picture_width || y >= picture_height)
    return c;
  c.ok = true;
  // The sum is taken in 64 bits, since x plus a huge width would overflow. Zero, negative or too
  // large sizes run to the edge: x 100 and width 600 in a 640 wide picture give 540.
  c.width = width <= 0 || static_cast<int64_t>(x) + width > picture_width
                ? picture_width - x
                : width;
  c.height = height <= 0 || static_cast<int64_t>(y) + height > picture_height
                 ? picture_height - y
                 : height;
  // Rounded up so that the half-height chroma planes cover an odd last row: 201 rows become 202,
  // with 101 chroma rows.
  c.even_height = (c.height + 1) & ~1;
  // Whole rows only when they fit the copy's planes as they are.
  c.whole_rows = c.width == picture_width && linesize[0] % 2 == 0 &&
                 linesize[1] == linesize[0] / 2 && linesize[2] == linesize[1];
  // A multiple of 32 that is at least the width: 333 gives 365, rounded down to 352, and 640 gives
  // 672.
  c.stride = c.whole_rows ? linesize[0] : (c.width + 32) & ~31;
  return c;
}

void screenshot_take(FFPlayer* ffp,
                     uint8_t* const data[3],
                     const int32_t linesize[3],
                     int32_t width,
                     int32_t height) {
  std::atomic_ref<ScreenshotCtx*> pending(ffp->screenshot);
  // While an earlier screenshot thread is not yet joined, the request stays in its slot for a
  // later picture.
  if (!pending.load() || ffp->screenshot_tid.load())
    return;
  auto* p = reinterpret_cast<PendingShot*>(pending.exchange(nullptr));
  if (!p)
    return;
  ScreenshotCtx* shot = &p->shot;
  ScreenshotCrop c =
      screenshot_crop(width, height, linesize, p->x, p->y, p->width, p->height);
  // Y takes stride times even_height, U and V a quarter of that each. For a 333x201 crop that is
  // 352 * 202 = 71104 bytes, plus twice 17776.
  size_t luma = c.ok ? static_cast<size_t>(c.stride) * c.even_height : 0;
  uint8_t* buf =
      c.ok ? static_cast<uint8_t*>(av_mallocz(luma * 3 / 2)) : nullptr;
  if (!buf) {
    // No thread will run for this record, so the flag is set by hand before the failure is
    // reported.
    p->thread_stored = true;
    queue_shot_result(ffp, p, -1);
    return;
  }
  shot->data[0] = buf;
  shot->data[1] = buf + luma;
  shot->data[2] = buf + luma + luma / 4;
  shot->lineSizes[0] = c.stride;
  shot->lineSizes[1] = shot->lineSizes[2] = c.stride / 2;
  shot->width = c.width;
  shot->height = c.height;
  int chroma_rows = c.even_height / 2;
  // Chroma has half the rows and columns, so odd starts round down: x 3 and y 5 begin at chroma
  // column 1, row 2.
  int cy = p->y / 2;
  if (c.whole_rows) {
    copy_rows(shot->data[0], c.stride,
              data[0] + static_cast<size_t>(p->y) * linesize[0], linesize[0],
              c.stride, c.height);
    for (int i = 1; i < 3; ++i)
      copy_rows(shot->data[i], c.stride / 2,
                data[i] + static_cast<size_t>(cy) * linesize[i], linesize[i],
                c.stride / 2, chroma_rows);
  } else {
    copy_rows(shot->data[0], c.stride,
              data[0] + static_cast<size_t>(p->y) * linesize[0] + p->x,
              linesize[0], c.width, c.height);
    for (int i = 1; i < 3; ++i)
      copy_rows(shot->data[i], c.stride / 2,
                data[i] + static_cast<size_t>(cy) * linesize[i] + p->x / 2,
                linesize[i], (c.width + 1) / 2, chroma_rows);
  }
  SDL_Thread* t = SDL_CreateThread(screenshot_thread, "screenshot_thread", p);
  if (!t) {
    p->thread_stored = true;
    queue_shot_result(ffp, p, -1);
    return;
  }
  // Both stores come before thread_stored is set, because the thread holds its result back until
  // then and the loop needs the handle to join it.
  ffp->screenshot_tid = t;
  p->shot.thread = t;
  p->thread_stored = true;
  p->thread_stored.notify_one();
}
