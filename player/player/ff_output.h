// Output: the clocks and their synchronisation, the audio device open, the
// audio output thread ("vocie_thread") that resamples, time-stretches and
// writes samples, and the refresh thread that paces pictures against the
// master clock and draws them on the video device.
#ifndef LORVAN_PLAYER_PLAYER_FF_OUTPUT_H_
#define LORVAN_PLAYER_PLAYER_FF_OUTPUT_H_

#include <cstdint>

#include "player/player/ff_player.h"

// Notifications raised by the output path.
constexpr int32_t kNotifyVideoSize = 2;    // width + height * 65536
constexpr int32_t kNotifyRenderStart = 6;  // code 0 audio, 1 video
constexpr int32_t kNotifyRateChange = 17;  // tenths
constexpr int32_t kNotifyVolumeChange = 18;
constexpr int32_t kNotifyGpuStatus = 24;  // the opened video device id

constexpr double AV_SYNC_THRESHOLD_MIN = 0.04;
constexpr double AV_SYNC_THRESHOLD_MAX = 0.1;
constexpr double AV_SYNC_FRAMEDUP_THRESHOLD = 0.1;
constexpr double AV_NOSYNC_THRESHOLD = 10.0;
constexpr double REFRESH_RATE = 0.01;
constexpr int AUDIO_DIFF_AVG_NB = 20;
constexpr int SAMPLE_CORRECTION_PERCENT_MAX = 10;
constexpr double EXTERNAL_CLOCK_SPEED_MIN = 0.900;
constexpr double EXTERNAL_CLOCK_SPEED_MAX = 1.010;
constexpr double EXTERNAL_CLOCK_SPEED_STEP = 0.001;
constexpr int EXTERNAL_CLOCK_MIN_FRAMES = 2;
constexpr int EXTERNAL_CLOCK_MAX_FRAMES = 10;
constexpr int SDL_AUDIO_MIN_BUFFER_SIZE = 512;
constexpr int SDL_AUDIO_MAX_CALLBACKS_PER_SEC = 30;

// Player time in seconds (the project clock's monotonic time).
double ffp_time_s();

// A stream's timestamps stepping back by more than this, or on by more
// than AV_NOSYNC_THRESHOLD, are a discontinuity, not a drift.
constexpr double kTimestampJumpBackS = 0.1;
// After one, sync against the master clock resumes once the picture's
// drift is within this: the master crossed the discontinuity too.
constexpr double kResyncS = 0.5;
// Sound starting this much after the last sound, and after the pictures,
// is a gap in it.
constexpr double kSoundGapS = 0.5;
bool is_timestamp_jump(double step);
bool timestamps_jump(double from, double to);
// The step from the watched stream's last timestamp to `pts` on `serial`
// (NAN for the first on a serial or without a timestamp); `pts` becomes
// the last.
double timeline_step(TimelineWatch* w, double pts, int32_t serial);

// Clocks (get_clock, set_clock, set_clock_at, init_clock: ff_player.h).
void set_clock_speed(Clock* c, double speed);
// Brings `c` to `slave` when the slave has a value and `c` has none or
// is more than 10 s away.
void sync_clock_to_slave(Clock* c, const Clock* slave);
void check_external_clock_speed(VideoState* is);
void stream_update_pause_clocks(VideoState* is, int paused);

// The play-state callback the devices get: which 0 → 1 when aborting,
// 1 → 1 when paused, 2 → report 60 and 0.
int32_t ffplay_state_cb(void* opaque, int32_t which);

// Opens the audio device for 2 channels of s16 at `wanted_sample_rate`,
// falling back through the channel and rate tables; the obtained format
// goes to `tgt`. The hardware buffer size in bytes, or a negative error.
int audio_open(FFPlayer* ffp,
               const AVChannelLayout* wanted_channel_layout,
               int wanted_sample_rate,
               AudioParams* tgt);

// The device buffer for `rate`: max(512, 2 << floor(log2(rate / 30))).
int audio_buffer_samples(int rate);

// One fill of the audio output: produces a buffer when the last one was
// written out, writes the rest to the device and moves the clocks.
// 0, or -1 when nothing could be produced (silence was written).
int audio_fill(FFPlayer* ffp);
// The audio path's next buffer (rate change, tempo, sync, resampling):
// its size in bytes, or a negative error. Exposed for the tests.
int audio_decode_frame(FFPlayer* ffp);

// Wakes the refresh thread from its sleep between passes.
void refresh_wake(VideoState* is);
// One pass of the refresh thread: paces, drops late pictures, draws.
// `remaining_time` is lowered to the time until the next picture is due.
void video_refresh(FFPlayer* ffp, double* remaining_time);
// The video stall test after a refresh pass: no picture left for more
// than 200 ms while playing, after the first, starts a buffering period.
// `*since` is when the queue ran dry, 0 while it is not.
void video_stall_check(FFPlayer* ffp, int buffering, int64_t* since);
// The delay until the next picture (rate and sync applied).
double compute_target_delay(FFPlayer* ffp, double delay);
// The duration between two pictures (rate not applied).
double vp_duration(VideoState* is, Frame* vp, Frame* nextvp);

// Thread bodies and their starters (the thread goes to ffp->audio_tid and
// ffp->refresh_tid): 0 or -1.
int voice_thread(void* arg);
int refresh_thread(void* arg);
int start_voice_thread(FFPlayer* ffp);
int start_refresh_thread(FFPlayer* ffp);
// Asked to play at the input's open: the video device is opened on a thread
// of its own while the input opens and the decoders start, and is taken by
// the refresh thread where it would have opened one.
void start_prepare_thread(FFPlayer* ffp);
// Joins the prepare thread; the device it opened stays for the taking.
void join_prepare_thread(FFPlayer* ffp);

// The stall rules; the buffering module defines them. Until it is linked
// in, the weak defaults here never buffer.
void stream_toggle_buffering(FFPlayer* ffp, int stream);
bool is_buffering_end(VideoState* is, int stream);

#endif  // LORVAN_PLAYER_PLAYER_FF_OUTPUT_H_
