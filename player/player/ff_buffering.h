// Buffering control: a buffering period's start and end (the output
// threads detect the stalls), when it may end, and how far the read thread
// may queue ahead.
//
// The decisions are plain functions of what the queues hold and of the
// time given to them, so every rule can be checked without a clock; the
// player's entry points take the wall clock and pass it in.
#ifndef LORVAN_PLAYER_PLAYER_FF_BUFFERING_H_
#define LORVAN_PLAYER_PLAYER_FF_BUFFERING_H_

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

#include "player/player/ff_player.h"

// The byte rate assumed when nothing is known of the input.
constexpr int64_t kUnknownByteRate = 460800;
// The player's own error code of a buffering period that timed out.
constexpr int32_t kBufferingTimeoutError = 10001;

// Bytes per second for the end test: never unknown.
int64_t buffering_end_byte_rate(int64_t bit_rate,
                                int64_t size,
                                int64_t duration_us);
// Bytes per second for the sizing; -1 when unknown.
int64_t buffering_sizing_byte_rate(int64_t bit_rate,
                                   int64_t size,
                                   int64_t duration_us);

struct BufferSizing {
  int32_t max_buffer_seconds;
  double size_seconds;
  double duration_seconds;
};
// `size_seconds` and `duration_seconds` as the options gave them (0 when
// unset); `estimate` from buffering_sizing_byte_rate.
BufferSizing buffering_sizing(int32_t format_kind,
                              int64_t estimate,
                              double size_seconds,
                              double duration_seconds);

// Packets per second of a stream, from what the input says of it.
AVRational buffering_packet_rate(AVFormatContext* ic, AVStream* st);

// What the tests of one queue look at.
struct QueueView {
  bool present = false;
  bool aborted = false;
  bool attached_pic = false;
  int32_t packets = 0;
  double seconds = 0;    // total duration queued
  int64_t duration = 0;  // the same in the stream's time base
};
QueueView queue_view(AVStream* st, const PacketQueue* q);

// The read thread stops reading a stream once this holds.
bool queue_has_max_packets(int32_t rate_tenths,
                           int32_t max_buffer_seconds,
                           AVRational packet_rate,
                           const QueueView& q);
// Enough for a buffering period to end (duration target in ms).
bool queue_has_enough_packets(int32_t rate_tenths,
                              int64_t duration_target_ms,
                              AVRational packet_rate,
                              const QueueView& q);

// The targets of one end test.
struct BufferingTargets {
  int64_t size;         // bytes
  int64_t time_limit;   // ms; negative: none
  int64_t duration_ms;  // ms
};
BufferingTargets buffering_targets(int32_t rate_tenths,
                                   int64_t byte_rate,
                                   double size_seconds,
                                   double duration_seconds,
                                   int64_t time_limit_ms,
                                   int64_t last_end_us,
                                   int64_t now_us);

// Everything the end test reads, gathered in one place.
struct BufferingState {
  bool abort = false;
  int32_t buffering_stream = -1;
  bool eof = false;
  int32_t rate_tenths = 10;
  int64_t byte_rate = kUnknownByteRate;
  double size_seconds = 120;
  double duration_seconds = 1;
  int64_t time_limit_ms = 60000;
  int64_t last_end_us = 0;
  int64_t start_us = -1;
  int32_t min_packets = 5;
  QueueView audio, video;
  int32_t audio_frames = 0, video_frames = 0;
  AVRational audio_rate{0, 1}, video_rate{0, 1};
  bool first_output = false;  // the first samples and picture went out
  int64_t queued_bytes = 0;   // audio, video and subtitle queues
};

// The end test's answer: -1 not ended, else the result type 0..5.
struct BufferingEnd {
  int32_t type;
  BufferingTargets targets;
};
BufferingEnd buffering_end_decision(const BufferingState& s,
                                    int32_t stream,
                                    int64_t now_us);
// Report 25's text after the handle prefix.
std::string buffering_end_report(const BufferingState& s,
                                 const BufferingEnd& end);

// The player's entry points (wall clock; the *_at forms take it).
void stream_toggle_buffering(FFPlayer* ffp, int32_t stream);
void stream_toggle_buffering_at(FFPlayer* ffp, int32_t stream, int64_t now);
bool is_buffering_end(VideoState* is, int32_t stream);
bool is_buffering_end_at(VideoState* is, int32_t stream, int64_t now);
bool stream_has_enough_packets(FFPlayer* ffp,
                               AVStream* st,
                               const PacketQueue* q,
                               int32_t index,
                               int64_t duration_ms);
bool stream_has_max_packets(FFPlayer* ffp,
                            AVStream* st,
                            const PacketQueue* q,
                            int32_t index);
// The sizing and packet-rate estimates when playback starts.
void buffering_start_playback(FFPlayer* ffp);

#endif  // LORVAN_PLAYER_PLAYER_FF_BUFFERING_H_
