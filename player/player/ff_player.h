// The player core: one FFPlayer per embedded player, commands queued to its
// "loop_thread", notifications back to the instance through the APPCtx on
// that thread, reports straight from the raising thread.
#ifndef LORVAN_PLAYER_PLAYER_FF_PLAYER_H_
#define LORVAN_PLAYER_PLAYER_FF_PLAYER_H_

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "player/base/app_ctx.h"
#include "player/utils/sdl_thread.h"

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;
struct AVStream;
struct AVFilterContext;
struct AVFilterGraph;
struct SwrContext;
struct SwsContext;
struct ATempoCtx;
struct FFWindow;
struct GrayBmp;
struct ScreenshotCtx;
class FFDevice;
struct FFPlayer;

// A value several player threads read and write. Copying takes the value,
// so a record holding these can be reset by assigning a fresh one.
template <typename T>
struct Shared : std::atomic<T> {
  Shared() : std::atomic<T>(T{}) {}
  Shared(T v) : std::atomic<T>(v) {}  // NOLINT: plain values convert
  Shared(const Shared& other) : std::atomic<T>(other.load()) {}
  Shared& operator=(const Shared& other) {
    this->store(other.load());
    return *this;
  }
  Shared& operator=(T v) {
    this->store(v);
    return *this;
  }
};

enum PlayerStatus : int32_t {
  kStatusIdle = 0,
  kStatusPreparing = 1,
  kStatusPrepared = 2,
  kStatusPlaying = 3,
  kStatusCompleted = 4,
  kStatusStopped = 5,
  kStatusAborted = 6,
  kStatusExited = 7,
};

enum PlayerCommand : int32_t {
  kCmdPrepare = 0,
  kCmdStart = 1,
  kCmdStop = 2,
  kCmdPause = 3,
  kCmdResume = 4,
  kCmdSeek = 5,
  kCmdExit = 6,
  kCmdNotify = 7,
  kCmdSetPlaybackRate = 8,
};

enum PlayerNotification : int32_t {
  kNotifyLoadStart = 0,
  kNotifySeeked = 13,
  kNotifyError = 14,
  kNotifyScreenshoted = 23,
};

enum SyncType : int32_t {
  AV_SYNC_AUDIO_MASTER,
  AV_SYNC_VIDEO_MASTER,
  AV_SYNC_EXTERNAL_CLOCK
};

// One command or notification. `release` gets the node's copy when the
// event is dropped at exit.
struct PlayerEvent {
  int32_t id;
  void* data;
  int32_t type;
  int64_t code;
  void (*release)(PlayerEvent* event);
  PlayerEvent* next;
};

// A clock's four values move together: they are set and read under `lock`
// (a tiny spin lock; copyable, so a record holding clocks resets by value).
struct Clock {
  double pts;
  double pts_drift;
  double last_updated;
  double speed = 1.0;
  int serial;
  Shared<int32_t> paused;
  const Shared<int32_t>* queue_serial;  // the feeding queue's; null: own
  mutable Shared<int32_t> lock;
};

// One queued packet and the queue serial it was put under.
struct MyAVPacketList {
  AVPacket* pkt;
  MyAVPacketList* next;
  int serial;
};

// Counters are read by other threads without the queue's lock.
struct PacketQueue {
  MyAVPacketList* first_pkt;
  MyAVPacketList* last_pkt;
  Shared<int32_t> nb_packets;
  Shared<int32_t> size;  // payloads plus one node per packet
  Shared<int64_t> duration;
  Shared<int32_t> abort_request;
  Shared<int32_t> serial;
  SDL_mutex* mutex;
  SDL_cond* cond;
};

constexpr int VIDEO_PICTURE_QUEUE_SIZE = 10;
constexpr int SUBPICTURE_QUEUE_SIZE = 16;
constexpr int SAMPLE_QUEUE_SIZE = 16;
constexpr int FRAME_QUEUE_SIZE = 16;

struct Frame {
  AVFrame* frame;
  AVSubtitle sub;
  int serial;
  double pts;       // seconds
  double duration;  // seconds
  int64_t pos;
  int width;
  int height;
  int format;
  AVRational sar;
  int uploaded;
  int flip_v;
};

struct FrameQueue {
  Frame queue[FRAME_QUEUE_SIZE];
  int rindex;
  int windex;
  Shared<int32_t> size;
  int max_size;
  int keep_last;
  Shared<int32_t> rindex_shown;
  SDL_mutex* mutex;
  SDL_cond* cond;
  PacketQueue* pktq;
};

struct Decoder {
  AVPacket* pkt;  // the pending packet
  int packet_pending;
  PacketQueue* queue;
  AVCodecContext* avctx;
  int pkt_serial;
  Shared<int32_t> finished;
  int max_failures;  // 10 audio, 4 otherwise
  SDL_cond* empty_queue_cond;
  int64_t start_pts;
  AVRational start_pts_tb;
  int64_t next_pts;
  AVRational next_pts_tb;
  SDL_Thread* decoder_tid;
};

// Native-order layouts only (no allocated map): copied by value.
struct AudioParams {
  int freq;
  int channels;
  AVChannelLayout ch_layout;
  AVSampleFormat fmt;
  int frame_size;
  int bytes_per_sec;
};

// The seek bookkeeping's "none": targets are never below the start.
constexpr int64_t kNoSeek = -1;

// A stream's last timestamp (seconds) on its serial.
struct TimelineWatch {
  double last = NAN;
  int32_t serial = -1;
};

struct VideoState {
  FFPlayer* ffp;
  SDL_Thread* read_tid;
  const AVInputFormat* iformat;
  Shared<int32_t> abort_request;
  Shared<int32_t> paused;
  Shared<uint8_t> pause_reason[2];  // 0 buffering, 1 user
  int32_t canplaythrough_sent;
  int32_t last_paused;
  int32_t queue_attachments_req;
  Shared<int32_t> seek_req;
  int32_t seek_flags;
  int64_t seek_pos;
  int64_t seek_rel;
  int64_t last_buffering_end;
  int64_t buffering_start = -1;
  int32_t buffering_stream = -1;
  int32_t buffering_by_seek;
  int32_t waiting_sent;
  int32_t read_pause_return;
  AVFormatContext* ic;
  int32_t realtime;
  Clock audclk;
  Clock vidclk;
  Clock extclk;
  FrameQueue pictq;
  FrameQueue subpq;
  FrameQueue sampq;
  Decoder auddec;
  Decoder viddec;
  Decoder subdec;
  int32_t audio_stream = -1;
  int32_t av_sync_type;
  double audio_clock;
  int32_t audio_clock_serial;
  double audio_diff_cum;
  double audio_diff_avg_coef;
  double audio_diff_threshold;
  int32_t audio_diff_avg_count;
  AVStream* audio_st;
  PacketQueue audioq;
  int32_t audio_hw_buf_size;
  uint8_t* audio_buf;
  uint8_t* audio_buf1;
  unsigned int audio_buf_size;
  unsigned int audio_buf1_size;
  int32_t audio_buf_index;
  int32_t audio_write_buf_size;
  Shared<int32_t> audio_volume;
  Shared<int32_t> muted;
  AudioParams audio_src;
  AudioParams audio_filter_src;
  AudioParams audio_tgt;
  SwrContext* swr_ctx;
  int32_t frame_drops_early;
  int32_t frame_drops_late;
  int32_t show_mode;
  void* visualisation;  // not used by this player
  int32_t subtitle_stream = -1;
  AVStream* subtitle_st;
  PacketQueue subtitleq;
  double frame_timer;
  double frame_last_returned_time;
  double frame_last_filter_delay;
  ATempoCtx* tempo;
  int32_t video_stream = -1;
  AVStream* video_st;
  PacketQueue videoq;
  double max_frame_duration;
  SwsContext* img_convert_ctx;
  SwsContext* sub_convert_ctx;
  Shared<int32_t> eof;
  Shared<int32_t> completed;     // 0 playing, 1 input ended, 2 ended sent
  Shared<int32_t> input_failed;  // a read failed: nothing more comes
  int64_t seek_start_time;
  char* filename;
  int32_t width, height, xleft, ytop;
  Shared<int32_t> step;
  int32_t vfilter_idx;
  AVFilterContext* in_video_filter;
  AVFilterContext* out_video_filter;
  AVFilterContext* in_audio_filter;
  AVFilterContext* out_audio_filter;
  int32_t last_video_stream = -1;
  int32_t last_audio_stream = -1;
  int32_t last_subtitle_stream = -1;
  Shared<int32_t> tempo_rate = 10;
  // The tempo changer holds samples of the stream not yet played.
  Shared<int32_t> tempo_held;
  // The audio device holds sound of frames taken and can tell when it has
  // played it; the end waits for it. The voice thread's bound on that wait
  // (0: none yet), from when the stream's last frame was all written.
  Shared<int32_t> audio_unplayed;
  int64_t audio_play_out_until = 0;
  Shared<int32_t> video_device_id = -1;
  Shared<int32_t> audio_device_id = -1;
  SDL_cond* continue_read_thread;
  FFDevice* video_device;
  // Opened ahead by the prepare thread, not yet the state's (nor
  // announced), with what it was opened for: compared only, the device
  // holds its own references.
  FFDevice* prepared_video_device = nullptr;
  int32_t prepared_video_id = -1;
  int32_t prepared_vrender = -1;
  FFWindow* prepared_window = nullptr;
  GrayBmp* prepared_mask = nullptr;
  float prepared_alpha = 0;
  FFDevice* audio_device;
  Shared<int32_t> audio_render_started;
  Shared<int32_t> video_render_started;
  SDL_mutex* pause_mutex;
  // The refresh thread's sleep, cut short when a picture reaches an empty
  // picture queue (its own condition: the decoder waits on the queue's).
  SDL_mutex* refresh_mutex;
  SDL_cond* refresh_cond;
  int32_t refresh_woken;  // with refresh_mutex
  // The audio graph and the volume it was built with.
  AVFilterGraph* agraph;
  int32_t agraph_volume;
  Shared<int32_t> force_refresh;  // a display is requested
  // Where the timestamps jump (a recording joined or restarted) a picture's
  // drift against the master clock means nothing until both crossed.
  Shared<int32_t> audio_jumps;     // the sound's discontinuities so far
  int32_t audio_jump_due;          // the voice thread took a frame past one
  int32_t audio_jumps_seen;        // the refresh thread's count of them
  int32_t pictures_unsynced;       // refresh thread: pictures keep own time
  TimelineWatch audio_timeline;    // the voice thread's last frame
  TimelineWatch decoder_timeline;  // the video decoder's last picture
  int32_t decoder_unsynced;        // no early drop across a jump
  // The sound has a gap or has not begun where pictures play: they keep
  // the time until they reach it, and the next sound waits for them.
  Shared<int32_t> audio_absent;
  // The first video packet's time since the open or the last seek.
  Shared<double> video_first_pts = NAN;
};

// The option context: the player, then the four dictionaries.
struct FFOptionCtx {
  FFPlayer* ffp;
  AVDictionary* sws_dict;
  AVDictionary* swr_opts;
  AVDictionary* format_opts;
  AVDictionary* codec_opts;
};

struct FFPlayer {
  APPCtx* appctx;
  VideoState is;
  FFWindow* refresh_window;
  const AVInputFormat* file_iformat;
  char* input_filename;
  SDL_Thread* refresh_tid;
  SDL_Thread* prepare_tid;  // opens the video device ahead
  SDL_Thread* loop_tid;
  SDL_Thread* audio_tid;
  SDL_cond* event_cond;
  SDL_mutex* event_mutex;
  SDL_mutex* start_mutex;
  SDL_cond* start_cond;
  SDL_mutex* window_mutex;
  SDL_cond* window_cond;  // a new window; with window_mutex
  bool prepare_cancel;    // with window_mutex
  FFWindow* window;
  SDL_mutex* seek_mutex;
  FFOptionCtx opt;
  ScreenshotCtx* screenshot;
  Shared<int32_t> status;
  int32_t video_width;
  int32_t video_height;
  // Options.
  int32_t default_width, default_height;
  int32_t screen_left, screen_top;
  int32_t audio_disable, video_disable, subtitle_disable;
  char* wanted_stream_spec[AVMEDIA_TYPE_NB];
  int32_t seek_by_bytes;
  float seek_interval;
  int32_t display_disable;
  int32_t borderless;
  int32_t alwaysontop;
  int32_t startup_volume;
  int32_t show_status;
  int32_t av_sync_type;
  int64_t start_time;
  int64_t duration;     // play duration ("t")
  int32_t format_kind;  // 0 unknown, 1 FLV, 2 MP4, 3 FLV fast start, 4 dafh
  int64_t stream_start_offset;
  int64_t seek_inflight = kNoSeek;
  int64_t seek_next = kNoSeek;
  Shared<int64_t> seek_last = kNoSeek;
  int32_t fast;
  int32_t genpts;
  int32_t lowres;
  int32_t decoder_reorder_pts;
  int32_t autoexit;
  int32_t exit_on_keydown;
  int32_t exit_on_mousedown;
  int32_t loop;
  int32_t framedrop;
  int32_t infinite_buffer;
  int32_t show_mode;
  char* audio_codec_name;
  char* subtitle_codec_name;
  char* video_codec_name;
  double rdftspeed;
  char** vfilters_list;
  int32_t nb_vfilters;
  char* afilters;
  int32_t autorotate;
  int32_t find_stream_info;
  int32_t fast_find_flv_stream_info;
  int32_t filter_nbthreads;
  Shared<int64_t> audio_callback_time;
  PlayerEvent* event_head;  // sentinel
  PlayerEvent* event_tail;
  int32_t loop_waiting;
  Shared<int32_t> start_state;  // 0 none, 1 read thread waits, 2 requested
  int32_t min_frames;
  int64_t time_limit;
  int64_t input_size;
  SDL_mutex* buffering_mutex;
  Shared<int32_t> playback_rate;
  Shared<int32_t> volume;
  Shared<int32_t> arender;
  Shared<int32_t> vrender;
  Shared<int32_t> suspended;
  GrayBmp* gray_mask;
  float gray_alpha;
  int32_t max_buffer_seconds;
  double buffer_size_seconds;
  double buffer_duration_seconds;
  AVRational audio_packet_rate;
  AVRational video_packet_rate;
  double speed_samples[60];
  int32_t speed_count;
  int32_t speed_ring_size;
  Shared<int32_t> dafh_index_request;
  int64_t last_byte_count;
  Shared<int32_t> video_extra;
  int32_t position_clamped;
  int64_t input_duration;
  int32_t proxy_set;
  // The running "screenshot_thread", joined by the loop when its result
  // arrives or before the exit drains the queue. Its starter stores it
  // before the thread may queue the result.
  Shared<SDL_Thread*> screenshot_tid;
  bool loop_exited;
};

// Creation and destruction.
FFPlayer* ffp_create(APPCtx* ctx);
void ffp_suspend(FFPlayer* ffp);
void ffp_reset(FFPlayer* ffp);
void ffp_release(FFPlayer* ffp);

// Commands: 0, or -1 for a null player.
int ffp_prepare(FFPlayer* ffp);
int ffp_start(FFPlayer* ffp);
void ffp_stop(FFPlayer* ffp);
int ffp_pause(FFPlayer* ffp);
int ffp_resume(FFPlayer* ffp);
int ffp_seek(FFPlayer* ffp, int32_t msec);
// -1 (nothing queued) for a rate that is not finite or whose tenths are not
// in 1..INT32_MAX: picture delays divide by it.
int ffp_setPlaybackRate(FFPlayer* ffp, double rate);
// The tenths of `rate`, or -1 when it is refused as above.
int32_t ffp_rate_tenths(double rate);

void ffp_preparedPlay(FFPlayer* ffp);
int ffp_setWindow(FFPlayer* ffp, FFWindow* window);
void ffp_changeWindowSize(FFPlayer* ffp);
// Milliseconds from the input's start, never above the duration.
int64_t ffp_getCurrentPosition(FFPlayer* ffp);
// The position the clocks tell, whatever seek is under way: the time a
// seek that failed leaves.
int64_t ffp_getPlayedPosition(FFPlayer* ffp);
// The input's start time (microseconds), 0 when unknown or negative.
int64_t ffp_start_origin(const FFPlayer* ffp);
int64_t ffp_getDuration(FFPlayer* ffp);
bool ffp_getState(FFPlayer* ffp, int which);
bool ffp_hasTrack(FFPlayer* ffp, int kind);
int get_bytes_per_sample(AVSampleFormat fmt);
void ffp_setPrintLog(void (*fn)(int level, const char* text));

// Announces a player thread's start or end through the context.
void ffp_thread_hook(FFPlayer* ffp, bool start, const char* name);

// Queue and notifications.
void send_event(FFPlayer* ffp, const PlayerEvent* event);
// Takes the oldest event into *out; false when the queue is empty.
bool dequeue_event(FFPlayer* ffp, PlayerEvent* out);
void trans_notify(FFPlayer* ffp, const PlayerEvent* event);
// Notification `type` with `code`, queued as command 7.
void ffp_notify(FFPlayer* ffp, int32_t type, int64_t code);

// A screenshot request (av_malloc'd record, picture buffer and path) and
// the release of a queued screenshot result.
void free_screenshot(ScreenshotCtx* shot);
void release_screenshot_event(PlayerEvent* event);

// Reports.
void ffp_report_info(FFPlayer* ffp,
                     void* ctx,
                     int32_t code,
                     const char* file,
                     const char* func,
                     int line,
                     const char* fmt,
                     ...) __attribute__((format(printf, 7, 8)));
void ffp_report_event(FFPlayer* ffp, void* ctx, int32_t code);
void ffp_report_create(FFPlayer* ffp,
                       void* ctx,
                       uint64_t handle,
                       void* object,
                       const char* name);

// Clocks (the decoding path sets them).
double get_clock(const Clock* c);
// The value a clock was last set to (its picture's time, for the video).
double get_clock_pts(const Clock* c);
void set_clock_at(Clock* c, double pts, int serial, double time);
void set_clock(Clock* c, double pts, int serial);
void init_clock(Clock* c, const Shared<int32_t>* queue_serial);
int get_master_sync_type(const VideoState* is);
double get_master_clock(const VideoState* is);

#endif  // LORVAN_PLAYER_PLAYER_FF_PLAYER_H_
