// The user-facing controls: seeks (one in flight, the latest waiting),
// start, stop, pause and resume over two pause reasons, volume, mute and
// screenshots of the shown picture.
#ifndef LORVAN_PLAYER_PLAYER_FF_CONTROL_H_
#define LORVAN_PLAYER_PLAYER_FF_CONTROL_H_

#include <cstdint>

#include "player/player/ff_player.h"

// Notifications the controls, the read thread and buffering raise.
enum PlayerNotice : int32_t {
  kNotifyLoadedMetadata = 1,
  kNotifyDurationChange = 3,
  kNotifyLoadedData = 4,
  kNotifyCanPlayStart = 5,
  kNotifyWaiting = 7,
  kNotifyPlaying = 8,
  kNotifyPause = 9,
  kNotifyPlay = 10,
  kNotifyResume = 11,
  kNotifySeeking = 12,
  kNotifyEnded = 15,
  kNotifyCanPlayThrough = 16,
  kNotifySuspend = 19,
  kNotifyCanPlay = 22,
};

// Seek flag bits.
constexpr int32_t kSeekBackward = 1;
constexpr int32_t kSeekBytes = 2;
constexpr int32_t kSeekInternal = 0x20;  // restart or loop

// Pause reasons.
constexpr int kPauseBuffering = 0;
constexpr int kPauseUser = 1;

// Asks the read thread for a seek; ignored while one is pending.
void stream_seek(VideoState* is, int64_t pos, int64_t rel, int32_t extra);
// Sets or clears one pause reason; the state is paused while either holds.
void stream_toggle_pause(VideoState* is, int reason, bool on);

// Command handlers (the loop thread).
void handle_start(FFPlayer* ffp, PlayerEvent* event);
void handle_stop(FFPlayer* ffp, PlayerEvent* event);
void handle_pause(FFPlayer* ffp, PlayerEvent* event);
void handle_resume(FFPlayer* ffp, PlayerEvent* event);
void handle_seek(FFPlayer* ffp, PlayerEvent* event);
// Notification 13 arrived with `code` (0, or the seek's error): the next
// waiting seek runs or the bookkeeping clears, before the page sees it.
void handle_seek_completed(FFPlayer* ffp, int64_t code);
// A seeked that answers a second seek to the point in flight: forwarded
// without completing anything.
bool is_seek_twin(const PlayerEvent* event);
// The read thread ended: no seek is in flight any more.
void clear_seek_bookkeeping(FFPlayer* ffp);

// The seek target in microseconds for `msec` into an input of `duration`
// microseconds starting at `start_offset`; *clamped tells whether it was
// pulled back from the last three seconds.
int64_t seek_target(int64_t msec,
                    int64_t start_offset,
                    int64_t duration,
                    bool* clamped);

int ffp_setVolume(FFPlayer* ffp, int32_t volume);
int ffp_setMute(FFPlayer* ffp);

struct ScreenshotRequest {
  const char* path;
  int32_t x, y, width, height;
};
// 0 when taken; -1 for a null player, no path, or one still pending.
int ffp_screenshot(FFPlayer* ffp, const ScreenshotRequest* request);

// The crop of a picture a request asks for.
struct ScreenshotCrop {
  bool ok;  // false: the crop starts at or past an edge
  int32_t width, height;
  int32_t stride;  // of the copy's Y plane; U and V take half
  int32_t even_height;
  bool whole_rows;  // the planes are copied row by row as they are
};
ScreenshotCrop screenshot_crop(int32_t picture_width,
                               int32_t picture_height,
                               const int32_t linesize[3],
                               int32_t x,
                               int32_t y,
                               int32_t width,
                               int32_t height);
// The refresh thread's part: with a request pending and no screenshot
// thread running, copies the crop of the shown picture and starts
// "screenshot_thread" with it.
void screenshot_take(FFPlayer* ffp,
                     uint8_t* const data[3],
                     const int32_t linesize[3],
                     int32_t width,
                     int32_t height);

#endif  // LORVAN_PLAYER_PLAYER_FF_CONTROL_H_
