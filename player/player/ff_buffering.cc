/*
 * Turns the player's queue fill, clock and options into answers on when a buffering period ends
 * and how much may be queued. buffering_start_playback first resolves the sizing and packet rates
 * into the FFPlayer, where the later tests read them. For an end test, gather copies player state
 * into a BufferingState, buffering_end_decision judges that copy without side effects, and
 * is_buffering_end_at carries out the reports and the timeout. A true answer leaves the period
 * open; it is stream_toggle_buffering_at that opens and closes it, under buffering_mutex.
 */
#include "player/player/ff_buffering.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"

namespace {

// Divided by a byte rate, this gives the seconds of input the queues may hold.
constexpr int64_t kMaxBufferBytes = 20971520;
constexpr int64_t kByteStep = 32768;
// Sixty steps of ten seconds, so the bonus factor in buffering_targets runs from 60 down to 1
// inside this window.
constexpr int64_t kSmoothUs = 600LL * 1000000;

// Whole seconds of a duration in microseconds.
int64_t whole_seconds(int64_t duration_us) {
  // Truncation makes anything under a second 0, so callers check for a positive result before
  // dividing by it.
  return duration_us / 1000000;
}

// A product that may not fit an int, clamped to its range and truncated.
int32_t clamp_to_int(double v) {
  // NaN compares false with both bounds and would otherwise reach the cast, where the conversion
  // is undefined. A packet rate of 0/0 produces one.
  if (std::isnan(v))
    return 0;
  if (v >= static_cast<double>(INT32_MAX))
    return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN))
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

// secs and need of the two queue tests.
bool queue_test(int32_t rate_tenths,
                double base_seconds,
                AVRational packet_rate,
                const QueueView& q,
                bool strictly_more) {
  // A queue that cannot or need not fill counts as satisfied. The end decision requires both
  // queues to pass, so a missing stream must not hold it back.
  if (!q.present || q.aborted || q.attached_pic)
    return true;
  // Faster playback drains the queue sooner, so the wanted seconds grow with it: 20 tenths and a
  // base of 60 give 120.
  int32_t secs = clamp_to_int(rate_tenths / 10.0 * base_seconds);
  // Uses the already truncated seconds. At 25 packets per second and 60 seconds need is 1500, and
  // the test below then asks for at least 1501.
  int32_t need = clamp_to_int(av_q2d(packet_rate) * secs);
  if (q.packets <= need)
    return false;
  // Without packet durations the seconds say nothing, so the packet count alone decides.
  if (q.duration == 0)
    return true;
  return strictly_more ? q.seconds > secs : q.seconds >= secs;
}

int32_t undisplayed(FrameQueue& q) {
  return frame_queue_nb_remaining(&q);
}

// Takes one snapshot, so that the decision and the report written after it rest on the same
// numbers.
BufferingState gather(VideoState* is) {
  FFPlayer* ffp = is->ffp;
  BufferingState s;
  s.abort = is->abort_request;
  s.buffering_stream = is->buffering_stream;
  s.eof = is->eof;
  s.rate_tenths = ffp->playback_rate;
  AVFormatContext* ic = is->ic;
  // Without a format context both rate and duration are 0, which leads to the fallback rate even
  // if input_size is known.
  s.byte_rate = buffering_end_byte_rate(ic ? ic->bit_rate : 0, ffp->input_size,
                                        ic ? ic->duration : 0);
  s.size_seconds = ffp->buffer_size_seconds;
  s.duration_seconds = ffp->buffer_duration_seconds;
  s.time_limit_ms = ffp->time_limit;
  s.last_end_us = is->last_buffering_end;
  s.start_us = is->buffering_start;
  s.min_packets = ffp->min_frames;
  s.audio = queue_view(is->audio_st, &is->audioq);
  s.video = queue_view(is->video_st, &is->videoq);
  s.audio_frames = undisplayed(is->sampq);
  s.video_frames = undisplayed(is->pictq);
  s.audio_rate = ffp->audio_packet_rate;
  s.video_rate = ffp->video_packet_rate;
  // A stream that does not exist counts as rendered; otherwise audio-only input would stay at
  // result type 3.
  s.first_output = (!is->audio_st || is->audio_render_started) &&
                   (!is->video_st || is->video_render_started);
  s.queued_bytes = static_cast<int64_t>(is->audioq.size) + is->videoq.size +
                   is->subtitleq.size;
  return s;
}

}  // namespace

// Takes the larger estimate, which raises the byte target and makes ending on bytes alone harder.
// 800 bits per second gives 100, 5000 bytes over 10 s gives 500, and the result is 500.
int64_t buffering_end_byte_rate(int64_t bit_rate,
                                int64_t size,
                                int64_t duration_us) {
  int64_t dur = whole_seconds(duration_us);
  int64_t by_rate = bit_rate > 0 ? bit_rate / 8 : 0;
  int64_t by_size = size > 0 && dur > 0 ? size / dur : 0;
  int64_t rate = std::max(by_rate, by_size);
  return rate > 0 ? rate : kUnknownByteRate;
}

// Takes the smaller estimate when both are known, which lengthens the cap computed in
// buffering_sizing. The size counts only if the duration reaches a whole second.
int64_t buffering_sizing_byte_rate(int64_t bit_rate,
                                   int64_t size,
                                   int64_t duration_us) {
  int64_t dur = whole_seconds(duration_us);
  int64_t by_rate = bit_rate > 0 ? bit_rate / 8 : 0;
  int64_t rate;
  if (dur <= 0)
    rate = by_rate;
  else if (size <= 0)
    rate = by_rate;
  else if (bit_rate <= 0)
    rate = size / dur;
  else
    rate = std::min(by_rate, size / dur);
  // A rate that truncated to 0, such as 7 bits per second, is reported as unknown too, which keeps
  // it from being used as a divisor.
  return rate > 0 ? rate : -1;
}

BufferSizing buffering_sizing(int32_t format_kind,
                              int64_t estimate,
                              double size_seconds,
                              double duration_seconds) {
  // This kind gets a fixed short buffer; the estimate and both options are ignored.
  if (format_kind == 4)
    return {10, 10, 1};
  BufferSizing out;
  // Clamping happens in 64 bits before narrowing, as an estimate of 1 would give 20971520 seconds.
  // An estimate of 209715 gives 100.
  out.max_buffer_seconds = estimate > 0
                               ? static_cast<int32_t>(std::clamp<int64_t>(
                                     kMaxBufferBytes / estimate, 60, 180))
                               : 60;
  double s = size_seconds;
  double d = duration_seconds;
  if (s <= 0 && d <= 0) {
    s = 120;
    d = 1;
  } else if (s <= 0) {
    // Keeps the size at least twice the duration: 70 gives 140, while 10 gives 120.
    s = std::max(120.0, 2 * d);
  } else if (d <= 0) {
    // Half the size, but at most one second: a size of 1 gives 0.5, a size of 30 gives 1.
    d = std::min(s / 2, 1.0);
  } else if (d > s && d < 5) {
    // A small inverted pair keeps its size as the duration: 2 and 4 become 120 and 2.
    d = s;
    s = 120;
  } else if (d > s) {
    // Large inverted pairs keep the bigger value as size, so 90 and 100 become 100 and 1. Others
    // are swapped, so 7.5 and 30.5 become 30 and 7.5.
    if (s > 60) {
      s = d;
      d = 1;
    } else {
      std::swap(s, d);
      s = std::trunc(s);
    }
  }
  s = std::min<double>(out.max_buffer_seconds, s);
  // Must follow the cap, which may have pulled the size below the duration. Truncation can do so
  // as well: 30.1 and 30.5 become 30 and 30.1, and the duration ends at 30.
  d = std::min(s, d);
  out.size_seconds = s;
  out.duration_seconds = d;
  return out;
}

// Tries the guessed frame rate, then the frame count over the duration, then sample rate over
// frame size, and last a fixed guess.
AVRational buffering_packet_rate(AVFormatContext* ic, AVStream* st) {
  // The denominator of 1 keeps av_q2d at 0 instead of NaN, so such a stream needs no minimum
  // packet count beyond one.
  if (!st)
    return {0, 1};
  bool audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  AVRational r = av_guess_frame_rate(ic, st, nullptr);
  if (r.num > 0 && r.den > 0)
    return r;
  double secs = st->duration > 0 ? st->duration * av_q2d(st->time_base) : 0;
  if (st->nb_frames > 0 && secs > 0)
    return av_d2q(st->nb_frames / secs, INT32_MAX);
  if (audio && st->codecpar->sample_rate > 0) {
    // This writes to the stream's own codecpar, so later readers see 1024 as well. At 44100 Hz the
    // result is about 43 packets per second.
    if (st->codecpar->frame_size <= 0)
      st->codecpar->frame_size = 1024;
    return {st->codecpar->sample_rate, st->codecpar->frame_size};
  }
  return {audio ? 10 : 16, 1};
}

QueueView queue_view(AVStream* st, const PacketQueue* q) {
  QueueView v;
  v.present = st && q;
  if (!v.present)
    return v;
  v.aborted = q->abort_request;
  v.attached_pic = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
  v.packets = q->nb_packets;
  v.duration = q->duration;
  // Converts from time base units: 2500 at 1/1000 is 2.5 seconds.
  v.seconds = q->duration * av_q2d(st->time_base);
  return v;
}

bool queue_has_max_packets(int32_t rate_tenths,
                           int32_t max_buffer_seconds,
                           AVRational packet_rate,
                           const QueueView& q) {
  return queue_test(rate_tenths, max_buffer_seconds, packet_rate, q, false);
}

// The target is cut to whole seconds in queue_test: 6900 ms becomes 6, so at 25 packets per second
// more than 150 packets and more than 6 seconds are needed.
bool queue_has_enough_packets(int32_t rate_tenths,
                              int64_t duration_target_ms,
                              AVRational packet_rate,
                              const QueueView& q) {
  return queue_test(rate_tenths, duration_target_ms / 1000.0, packet_rate, q,
                    true);
}

BufferingTargets buffering_targets(int32_t rate_tenths,
                                   int64_t byte_rate,
                                   double size_seconds,
                                   double duration_seconds,
                                   int64_t time_limit_ms,
                                   int64_t last_end_us,
                                   int64_t now_us) {
  BufferingTargets t;
  double size = rate_tenths / 10.0 * (byte_rate * size_seconds);
  // The bound lies just under INT64_MAX, so the cast is reached only with a value that fits.
  t.size = size >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(size);
  t.time_limit = time_limit_ms;
  t.duration_ms = static_cast<int64_t>(duration_seconds * 1000);
  // Zero means that no period has ended yet, and the base targets stand.
  if (last_end_us != 0) {
    int64_t elapsed = now_us - last_end_us;
    int64_t tens = elapsed / 10000000;
    int64_t u, k;
    if (elapsed < kSmoothUs) {
      // Ten seconds after the last end, tens is 1 and u is 59: the limit gains 59 s, a duration of
      // 1000 ms becomes 1000 + 100 * 59 = 6900, and the size loses one step.
      u = 60 - tens;
      k = tens;
    } else {
      u = 0;
      // Removes every whole step and leaves the remainder: 12000000 bytes become 6912.
      k = t.size / kByteStep;
    }
    t.time_limit += u * 1000;
    t.duration_ms += (t.duration_ms / 10) * u;
    t.size -= k * kByteStep;
  }
  return t;
}

// The order of the tests sets their priority. Abort comes before the stream check, so it releases
// a caller whose stream does not own the period.
BufferingEnd buffering_end_decision(const BufferingState& s,
                                    int32_t stream,
                                    int64_t now_us) {
  // The targets start at zero, and an end by abort or end of input reports them that way.
  BufferingEnd end{-1, {}};
  if (s.abort) {
    end.type = 0;
    return end;
  }
  if (s.buffering_stream != stream)
    return end;
  if (s.eof) {
    end.type = 1;
    return end;
  }
  end.targets = buffering_targets(s.rate_tenths, s.byte_rate, s.size_seconds,
                                  s.duration_seconds, s.time_limit_ms,
                                  s.last_end_us, now_us);
  const BufferingTargets& t = end.targets;
  // Tested before the queues, so an overdue period times out even when they are full.
  if (t.time_limit >= 0 && now_us - s.start_us > t.time_limit * 1000) {
    end.type = 2;
    return end;
  }
  // These minimums come before the byte test, so a large byte count cannot end a period while too
  // few decoded frames are ready. With min_packets at 5, six packets are required.
  if (s.audio.present &&
      (s.audio.packets <= s.min_packets || s.audio_frames < 13))
    return end;
  if (s.video.present &&
      (s.video.packets <= s.min_packets || s.video_frames < 6))
    return end;
  // Before the first output the minimums above are enough, and the duration targets are not waited
  // for.
  if (!s.first_output) {
    end.type = 3;
    return end;
  }
  if (queue_has_enough_packets(s.rate_tenths, t.duration_ms, s.audio_rate,
                               s.audio) &&
      queue_has_enough_packets(s.rate_tenths, t.duration_ms, s.video_rate,
                               s.video)) {
    end.type = 4;
    return end;
  }
  // Lets a period end when one queue stays short of its duration but the queues together hold more
  // than the byte target.
  if (t.size < s.queued_bytes)
    end.type = 5;
  return end;
}

// snprintf cuts the text at the buffer size and still terminates it. The rates print denominator
// first.
std::string buffering_end_report(const BufferingState& s,
                                 const BufferingEnd& end) {
  char text[512];
  snprintf(text, sizeof(text),
           "[0x%llu]st:[v:{ps:%d,fs:%d,frd:%d,frn:%d,qd:%lld},a:{ps:%d,fs:%d,"
           "frd:%d,frn:%d,qd:%lld}],wb:{size:%lld,t:%lld,dur:%lld,frs:%d},"
           "p{pb:%d,type:%d}",
           static_cast<unsigned long long>(s.start_us), s.video.packets,
           s.video_frames, s.video_rate.den, s.video_rate.num,
           static_cast<long long>(s.video.duration), s.audio.packets,
           s.audio_frames, s.audio_rate.den, s.audio_rate.num,
           static_cast<long long>(s.audio.duration),
           static_cast<long long>(end.targets.size),
           static_cast<long long>(end.targets.time_limit),
           static_cast<long long>(end.targets.duration_ms), s.min_packets,
           s.rate_tenths, end.type);
  return text;
}

void stream_toggle_buffering(FFPlayer* ffp, int32_t stream) {
  stream_toggle_buffering_at(ffp, stream, av_gettime());
}

void stream_toggle_buffering_at(FFPlayer* ffp, int32_t stream, int64_t now) {
  VideoState* is = &ffp->is;
  // The check and the change of buffering_stream must be one step, or two output threads could
  // both open a period.
  SDL_LockMutex(ffp->buffering_mutex);
  int32_t current = is->buffering_stream;
  if (current >= 0 && current != stream) {
    SDL_UnlockMutex(ffp->buffering_mutex);
    return;
  }
  bool start = current < 0;
  if (start) {
    is->buffering_stream = stream;
    is->buffering_start = now;
  } else {
    is->buffering_stream = -1;
    is->buffering_start = -1;
  }
  // Reports, notices and the pause run outside the lock; the local start keeps what was decided
  // under it.
  SDL_UnlockMutex(ffp->buffering_mutex);
  if (start) {
    ffp_report_info(ffp, ffp->appctx, kReportBuffingStart, __FILE_NAME__,
                    __func__, __LINE__,
                    "[0x%llu]st:[v:{pkts:%d,f:%d},a:{pkts:%d,f:%d}]",
                    static_cast<unsigned long long>(now),
                    is->videoq.nb_packets.load(), undisplayed(is->pictq),
                    is->audioq.nb_packets.load(), undisplayed(is->sampq));
    // Stored so that the playing notice at the end carries the same cause as the waiting notice,
    // whatever seek_start_time holds by then.
    is->buffering_by_seek = is->seek_start_time != 0;
    // Waiting is sent once every existing stream has rendered. waiting_sent records it, so that
    // playing is sent later only as its counterpart.
    if ((!is->video_st || is->video_render_started) &&
        (!is->audio_st || is->audio_render_started)) {
      is->waiting_sent = 1;
      ffp_notify(ffp, kNotifyWaiting, stream + 256 * is->buffering_by_seek);
    }
    // Reason 0 is separate from kPauseUser, so a user pause made meanwhile outlasts the period.
    stream_toggle_pause(is, 0, true);
  } else if (is->input_failed) {
    // What ends the period is the input's end after a failure: nothing
    // plays on, so the page is not told it can.
    is->waiting_sent = 0;
    stream_toggle_pause(is, 0, false);
  } else {
    ffp_notify(ffp, kNotifyCanPlay, 0);
    if (is->waiting_sent) {
      is->waiting_sent = 0;
      ffp_notify(ffp, kNotifyPlaying, stream + 256 * is->buffering_by_seek);
    }
    stream_toggle_pause(is, 0, false);
  }
  av_log(nullptr, AV_LOG_INFO, "to pause current:%s\n",
         is->paused ? "paused" : "playing");
}

bool is_buffering_end(VideoState* is, int32_t stream) {
  return is_buffering_end_at(is, stream, av_gettime());
}

// Leaves buffering_stream alone, so the caller still has to toggle the period closed.
bool is_buffering_end_at(VideoState* is, int32_t stream, int64_t now) {
  FFPlayer* ffp = is->ffp;
  BufferingState s = gather(is);
  BufferingEnd end = buffering_end_decision(s, stream, now);
  if (end.type < 0)
    return false;
  // The exchange lets just one caller see the old 0 and send the error. Later snapshots see the
  // abort and end with type 0.
  if (end.type == 2) {
    ffp_report_info(ffp, ffp->appctx, kReportErrorInfo, __FILE_NAME__, __func__,
                    __LINE__, "buffering time out now : %lld",
                    static_cast<long long>(now));
    // Both outputs may time out together: one of them tells the page.
    if (!is->abort_request.exchange(1)) {
      is->completed = 0;
      ffp_notify(ffp, kNotifyError, kBufferingTimeoutError);
    }
  }
  // Set for every kind of end; the next period's targets are raised according to the time since
  // then.
  is->last_buffering_end = now;
  ffp_report_info(ffp, ffp->appctx, kReportBuffing, __FILE_NAME__, __func__,
                  __LINE__, "%s", buffering_end_report(s, end).c_str());
  return true;
}

// Index 0 is audio and 1 is video; another index gets rate 0, so a single packet passes the count
// test.
bool stream_has_enough_packets(FFPlayer* ffp,
                               AVStream* st,
                               const PacketQueue* q,
                               int32_t index,
                               int64_t duration_ms) {
  AVRational rate = index == 0   ? ffp->audio_packet_rate
                    : index == 1 ? ffp->video_packet_rate
                                 : AVRational{0, 1};
  return queue_has_enough_packets(ffp->playback_rate, duration_ms, rate,
                                  queue_view(st, q));
}

bool stream_has_max_packets(FFPlayer* ffp,
                            AVStream* st,
                            const PacketQueue* q,
                            int32_t index) {
  AVRational rate = index == 0   ? ffp->audio_packet_rate
                    : index == 1 ? ffp->video_packet_rate
                                 : AVRational{0, 1};
  return queue_has_max_packets(ffp->playback_rate, ffp->max_buffer_seconds,
                               rate, queue_view(st, q));
}

// Needs the format context and streams in place. The resolved sizes overwrite the option values
// they came from, so a second call would start from the resolved ones.
void buffering_start_playback(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  AVFormatContext* ic = is->ic;
  int64_t estimate = buffering_sizing_byte_rate(
      ic ? ic->bit_rate : 0, ffp->input_size, ic ? ic->duration : 0);
  BufferSizing sizing =
      buffering_sizing(ffp->format_kind, estimate, ffp->buffer_size_seconds,
                       ffp->buffer_duration_seconds);
  ffp->max_buffer_seconds = sizing.max_buffer_seconds;
  ffp->buffer_size_seconds = sizing.size_seconds;
  ffp->buffer_duration_seconds = sizing.duration_seconds;
  ffp->audio_packet_rate = buffering_packet_rate(ic, is->audio_st);
  ffp->video_packet_rate = buffering_packet_rate(ic, is->video_st);
}
