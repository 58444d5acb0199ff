#include "player/player/read_thread.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "player/player/ff_buffering.h"
#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"
#include "player/player/ff_input.h"
#include "player/player/ff_options.h"
#include "player/player/ff_output.h"

bool decoded_to_the_end(VideoState* is) {
  bool audio_done =
      !is->audio_st || (is->auddec.finished == is->audioq.serial &&
                        frame_queue_nb_remaining(&is->sampq) == 0 &&
                        !is->tempo_held && !is->audio_unplayed);
  bool video_done =
      !is->video_st || (is->viddec.finished == is->videoq.serial &&
                        frame_queue_nb_remaining(&is->pictq) == 0);
  return audio_done && video_done;
}

namespace {

constexpr int64_t kTailUs = 3000000;
constexpr int64_t kSeekSettleUs = 8000000;
constexpr int kSeekSettlePackets = 9;

#define REPORT(ffp, code, ...)                                                 \
  ffp_report_info(ffp, (ffp)->appctx, code, __FILE_NAME__, __func__, __LINE__, \
                  __VA_ARGS__)

void thread_hook(FFPlayer* ffp, bool start) {
  APPCtx* ctx = ffp->appctx;
  auto hook = !ctx ? nullptr : start ? ctx->onThreadStart : ctx->onThreadEnd;
  if (hook)
    hook(ctx->owner, "read_thread");
}

// A report that must reach the page even while the player is suspended.
void report_always(FFPlayer* ffp, int32_t code, const char* message) {
  APPCtx* ctx = ffp->appctx;
  if (!ctx || !ctx->postInfo)
    return;
  char text[512];
  snprintf(text, sizeof(text), "[%p]%s", static_cast<void*>(ctx), message);
  ctx->postInfo(ctx->owner, code, text, static_cast<int32_t>(strlen(text)));
}

void report_time(FFPlayer* ffp) {
  REPORT(ffp, kReportTracEnd, "time:%lld",
         static_cast<long long>(av_gettime()));
}

bool is_realtime(AVFormatContext* s) {
  const char* name = s->iformat->name;
  if (!strcmp(name, "rtp") || !strcmp(name, "rtsp") || !strcmp(name, "sdp"))
    return true;
  return s->url && (!strncmp(s->url, "rtp:", 4) || !strncmp(s->url, "udp:", 4));
}

int32_t format_kind_of(FFPlayer* ffp, const char* name) {
  if (ffp->fast_find_flv_stream_info)
    return !strcmp(name, "dafh") ? 4 : 3;
  if (!strcmp(name, "flv"))
    return 1;
  if (!strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2"))
    return 2;
  if (!strcmp(name, "dafh"))
    return 4;
  return 0;
}

void wait_for_more(VideoState* is, SDL_mutex* wait_mutex, int ms) {
  SDL_LockMutex(wait_mutex);
  SDL_CondWaitTimeout(is->continue_read_thread, wait_mutex, ms);
  SDL_UnlockMutex(wait_mutex);
}

bool in_play_range(FFPlayer* ffp, AVStream* st, const AVPacket* pkt) {
  if (ffp->duration == AV_NOPTS_VALUE)
    return true;
  int64_t ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  int64_t st_start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  double start = ffp->start_time == AV_NOPTS_VALUE ? 0 : ffp->start_time;
  return (ts - st_start) * av_q2d(st->time_base) - start / 1000000.0 <=
         ffp->duration / 1000000.0;
}

// The state one run of the thread keeps.
struct ReadRun {
  FFPlayer* ffp;
  VideoState* is;
  AVFormatContext* ic = nullptr;  // opened, not yet installed
  SDL_mutex* wait_mutex = nullptr;
  AVPacket* pkt = nullptr;
  int last_error = AVERROR_EXIT;
  int64_t last_sample_us = 0;
  bool failure_posted = false;  // the page was told of a failed read
  // After a seek: sound before this time (seconds) is dropped; NAN none.
  double audio_cut = NAN;
};

// A packet's time in seconds of the input; NAN without one.
double packet_time(const AVFormatContext* ic, const AVPacket* pkt) {
  const int64_t ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  return ts == AV_NOPTS_VALUE
             ? NAN
             : ts * av_q2d(ic->streams[pkt->stream_index]->time_base);
}

// Queues a packet read from the input on its stream's queue, when it is in
// the play range, and drops it otherwise. After a seek, sound from before
// the point playback resumes from is dropped too, until the first packet
// at or after it.
// Every open stream's queue gets its end, so its decoder drains it.
void put_end_packets(VideoState* is, AVPacket* pkt) {
  if (is->video_stream >= 0)
    packet_queue_put_nullpacket(&is->videoq, pkt, is->video_stream);
  if (is->audio_stream >= 0)
    packet_queue_put_nullpacket(&is->audioq, pkt, is->audio_stream);
  if (is->subtitle_stream >= 0)
    packet_queue_put_nullpacket(&is->subtitleq, pkt, is->subtitle_stream);
}

void queue_packet(ReadRun* r, AVPacket* pkt) {
  FFPlayer* ffp = r->ffp;
  VideoState* is = r->is;
  AVStream* st = is->ic->streams[pkt->stream_index];
  if (pkt->stream_index == is->audio_stream && !std::isnan(r->audio_cut)) {
    const double at = packet_time(is->ic, pkt);
    if (!std::isnan(at) && at < r->audio_cut) {
      av_packet_unref(pkt);
      return;
    }
    r->audio_cut = NAN;
  }
  if (in_play_range(ffp, st, pkt)) {
    if (pkt->stream_index == is->audio_stream) {
      packet_queue_put(&is->audioq, pkt);
    } else if (pkt->stream_index == is->video_stream &&
               !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      if (std::isnan(is->video_first_pts))
        is->video_first_pts = packet_time(is->ic, pkt);
      packet_queue_put(&is->videoq, pkt);
    } else if (pkt->stream_index == is->subtitle_stream) {
      packet_queue_put(&is->subtitleq, pkt);
    }
  }
  av_packet_unref(pkt);
}

constexpr int kLandingPackets = 64;
constexpr double kSameTimeS = 0.001;

// Where a seek to `target` (seconds) landed, which is where the master
// clock resumes from. A seek goes back to a keyframe: when the picture
// lands at or before the target, playback resumes at it and sound from
// before it is dropped; when it lands after the target (a track whose
// sound starts before its picture) or none comes, sound resumes at the
// target and the first picture waits for its time. The landing is then
// the earlier of the first sound kept and the first picture. Reading
// stops once both streams have shown their first packet or after 64
// packets, which are queued; *landing is the target when none tells. The
// result is 0, or the error of a failed read (an end of input or a tag to
// be read again is left to the loop).
int read_landing_point(ReadRun* r, double target, double* landing) {
  VideoState* is = r->is;
  AVFormatContext* ic = is->ic;
  *landing = NAN;
  const bool picture_only =
      is->video_st && (is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC);
  const int video = picture_only ? -1 : is->video_stream;
  const int audio = is->audio_stream;
  if (video < 0 && audio < 0)
    return 0;
  // Sound before the target is not played until the picture tells better.
  r->audio_cut = target;
  double first_video = NAN, first_audio = NAN;
  bool video_seen = video < 0, audio_seen = audio < 0;
  int result = 0;
  for (int i = 0; i < kLandingPackets && !is->abort_request; ++i) {
    AVPacket* pkt = r->pkt;
    const int err = ffi_read_frame(ic, pkt);
    if (err < 0) {
      r->last_error = err;
      if (ffi_input_failure(ic) < 0) {
        result = err;
      } else if (ic->pb && ic->pb->error && err != AVERROR_EOF &&
                 !ffi_feof(ic)) {
        result = ic->pb->error;
      }
      break;
    }
    const double at = packet_time(ic, pkt);
    if (!std::isnan(at) && pkt->stream_index == video && !video_seen) {
      video_seen = true;
      first_video = at;
      if (at <= target + kSameTimeS)
        r->audio_cut = at;
    }
    if (!std::isnan(at) && pkt->stream_index == audio && !audio_seen &&
        !(at < r->audio_cut)) {
      audio_seen = true;
      first_audio = at;
    }
    queue_packet(r, pkt);
    if (video_seen && audio_seen)
      break;
  }
  if (!std::isnan(first_video) && first_video <= target + kSameTimeS)
    *landing = first_video;
  else if (!std::isnan(first_audio) || !std::isnan(first_video))
    *landing = std::fmin(std::isnan(first_audio) ? INFINITY : first_audio,
                         std::isnan(first_video) ? INFINITY : first_video);
  else
    *landing = target;
  return result;
}

// Steps after the open up to playing. 0 to go on reading, 1 to end with
// *ret.
bool prepare_streams(ReadRun* r, int* ret) {
  FFPlayer* ffp = r->ffp;
  VideoState* is = r->is;
  AVFormatContext* ic = r->ic;
  is->ic = ic;
  r->ic = nullptr;
  if (ffp->genpts)
    ic->flags |= AVFMT_FLAG_GENPTS;
  av_format_inject_global_side_data(ic);

  AVDictionary** opts = setup_find_stream_info_opts(ic, ffp->opt.codec_opts);
  int orig = static_cast<int>(ic->nb_streams);
  int err = ffi_find_stream_info(ic, opts);
  for (int i = 0; opts && i < orig; ++i)
    av_dict_free(&opts[i]);
  av_freep(&opts);
  if (err < 0) {
    ffi_trace(ic, "%s: could not find codec parameters\n", is->filename);
    report_time(ffp);
    *ret = -1;
    return false;
  }
  ffp->input_duration = ic->duration;

  ffp->format_kind = format_kind_of(ffp, ic->iformat->name);
  if (ffp->fast_find_flv_stream_info) {
    REPORT(ffp, kReportFormat, "%d", 3);
  } else if (ffp->format_kind) {
    REPORT(ffp, kReportFormat, "%d", ffp->format_kind);
    av_log(nullptr, AV_LOG_INFO, "---- video format is : %d \n",
           ffp->format_kind);
  }

  if (ic->pb)
    ic->pb->eof_reached = 0;
  bool discont = ic->iformat->flags & AVFMT_TS_DISCONT;
  if (ffp->seek_by_bytes < 0)
    ffp->seek_by_bytes = discont && strcmp("ogg", ic->iformat->name);
  ffp->stream_start_offset = ic->start_time;
  is->max_frame_duration = discont ? 10.0 : 3600.0;
  ffp_notify(ffp, kNotifyLoadedMetadata, ffp->format_kind);

  if (ffp->start_time != AV_NOPTS_VALUE) {
    REPORT(ffp, kReportStartPosition, "%lld",
           static_cast<long long>(ffp->start_time));
    int64_t origin = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    // The duration counts from the input's start, as the option does.
    int64_t target = ffp->start_time + origin;
    if (ic->duration > 0 &&
        ffp->start_time / 1000 >= (ic->duration - kTailUs) / 1000)
      target = origin;
    err = ffi_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, 0);
    if (err < 0) {
      ffi_trace(ic, "%s: could not seek to position %0.3f\n", is->filename,
                target / 1000000.0);
      report_time(ffp);
      *ret = err;
      return false;
    }
  }

  is->realtime = is_realtime(ic);
  if (ffp->show_status)
    av_dump_format(ic, 0, is->filename, 0);

  int st_index[AVMEDIA_TYPE_NB];
  for (int& i : st_index)
    i = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    int type = st->codecpar->codec_type;
    st->discard = AVDISCARD_ALL;
    if (type >= 0 && ffp->wanted_stream_spec[type] && st_index[type] == -1 &&
        avformat_match_stream_specifier(ic, st, ffp->wanted_stream_spec[type]) >
            0)
      st_index[type] = static_cast<int>(i);
  }
  for (int i = 0; i < AVMEDIA_TYPE_NB; ++i) {
    if (ffp->wanted_stream_spec[i] && st_index[i] == -1) {
      av_log(nullptr, AV_LOG_ERROR,
             "Stream specifier %s does not match any %s stream\n",
             ffp->wanted_stream_spec[i],
             av_get_media_type_string(static_cast<AVMediaType>(i)));
      st_index[i] = INT_MAX;
    }
  }
  int& v = st_index[AVMEDIA_TYPE_VIDEO];
  int& a = st_index[AVMEDIA_TYPE_AUDIO];
  int& s = st_index[AVMEDIA_TYPE_SUBTITLE];
  if (!ffp->video_disable)
    v = ffi_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, v, -1);
  if (!ffp->audio_disable)
    a = ffi_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, a, v);
  if (!ffp->video_disable && !ffp->subtitle_disable)
    s = ffi_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, s, a >= 0 ? a : v);

  ffp_notify(ffp, kNotifyDurationChange, 0);
  int video_ret = -1;
  if (v >= 0)
    video_ret = stream_component_open(ffp, v);
  if (a >= 0)
    stream_component_open(ffp, a);
  if (s >= 0)
    stream_component_open(ffp, s);
  is->show_mode = ffp->show_mode;
  if (is->show_mode < 0)
    is->show_mode = video_ret >= 0 ? 0 : 2;

  if (is->video_stream < 0 && is->audio_stream < 0) {
    av_log(nullptr, AV_LOG_FATAL,
           "Failed to open file '%s' or configure filtergraph\n", is->filename);
    ffi_trace(ic, "Failed to open file '%s' or configure filtergraph\n",
              is->filename);
    report_time(ffp);
    *ret = -1;
    return false;
  }
  ffp_notify(ffp, kNotifyLoadedData, 0);
  if (ffp->infinite_buffer < 0 && is->realtime)
    ffp->infinite_buffer = 1;
  ffp->status = kStatusPrepared;
  ffp_report_event(ffp, ffp->appctx, kReportPrepare);

  SDL_LockMutex(ffp->start_mutex);
  if (!ffp->suspended) {
    if (ffp->start_state == 2) {
      ffp_notify(ffp, kNotifyCanPlayStart, 0);
    } else if (ffp->start_state == 0) {
      ffp->start_state = 1;
      ffp_notify(ffp, kNotifyCanPlayStart, 0);
      while (ffp->start_state == 1 && !ffp->suspended && !is->abort_request)
        SDL_CondWaitTimeout(ffp->start_cond, ffp->start_mutex, 100);
    }
  }
  SDL_UnlockMutex(ffp->start_mutex);
  if (ffp->suspended || is->abort_request) {
    report_always(ffp, kReportErrorInfo, "user exited or abort");
    *ret = 0;
    return false;
  }

  ffp->status = kStatusPlaying;
  ffp_notify(ffp, kNotifyPlay, 0);
  ffp->input_size = ic->pb ? avio_size(ic->pb) : 0;
  buffering_start_playback(ffp);
  ffp_report_event(ffp, ffp->appctx, kReportStartPlay);
  if (is->abort_request) {
    ffp->status = kStatusAborted;
    *ret = 0;
    return false;
  }
  return true;
}

// A seek that did not land: the report, then "seeked" with the error.
// `clock` is the master clock's microseconds when the seek began (0 when
// unknown).
void answer_failed_seek(FFPlayer* ffp,
                        long long clock,
                        int64_t target,
                        int err) {
  ffp->is.seek_req = 0;
  REPORT(ffp, kReportSeekFail, "%lld|%lld|%d", clock,
         static_cast<long long>(target), err);
  ffp_notify(ffp, kNotifySeeked, err);
}

// The report goes first: it is raised here, the notice on the loop thread.
void report_completion(FFPlayer* ffp, int32_t point, int result) {
  REPORT(ffp, kReportComplete, "%d,ret:%d", point, result);
  ffp_notify(ffp, kNotifyEnded, result);
}

// One pass of the main loop: true to go on, false to end with *ret.
bool read_once(ReadRun* r, int* ret) {
  FFPlayer* ffp = r->ffp;
  VideoState* is = r->is;
  AVFormatContext* ic = is->ic;
  if (is->abort_request) {
    ffp->status = kStatusAborted;
    *ret = 0;
    return false;
  }
  if (is->paused != is->last_paused) {
    is->last_paused = is->paused;
    if (is->paused)
      is->read_pause_return = ffi_read_pause(ic);
    else
      ffi_read_play(ic);
  }
  int index = ffp->dafh_index_request;
  if (index >= 0) {
    r->last_error = ffi_dynamin_set(ic, 1, index);
    ffp->dafh_index_request = -1;
  }
  if (is->seek_req) {
    int64_t target = is->seek_pos;
    int64_t lo = is->seek_rel > 0 ? target - is->seek_rel + 2 : INT64_MIN;
    int64_t hi = is->seek_rel < 0 ? target - is->seek_rel - 2 : INT64_MAX;
    av_log(nullptr, AV_LOG_INFO, "seek pos:%lld\n",
           static_cast<long long>(target));
    is->seek_start_time = av_gettime();
    double master = get_master_clock(is);
    long long clock = std::isnan(master) ? 0 : llround(master * 1000000);
    int err = ffi_seek_file(ic, -1, lo, target, hi, is->seek_flags);
    if (err < 0) {
      answer_failed_seek(ffp, clock, target, err);
      av_log(nullptr, AV_LOG_ERROR, "seek fail\n");
      is->completed = 0;
      *ret = err;
      return false;
    }
    for (int i : {is->audio_stream, is->subtitle_stream, is->video_stream}) {
      PacketQueue* q = i == is->audio_stream   ? &is->audioq
                       : i == is->video_stream ? &is->videoq
                                               : &is->subtitleq;
      if (i >= 0) {
        packet_queue_flush(q);
        packet_queue_put(q, ffp_flush_pkt());
      }
    }
    // The flush took any end the queues had: a failure from here on must
    // give them theirs again.
    is->eof = 0;
    r->audio_cut = NAN;
    is->video_first_pts = NAN;
    const bool by_bytes = is->seek_flags & AVSEEK_FLAG_BYTE;
    set_clock(&is->extclk, by_bytes ? NAN : target / 1000000.0, 0);
    av_log(nullptr, AV_LOG_INFO, "seek success\n");
    is->seek_req = 0;
    if (!by_bytes) {
      // Until a stream plays again the position is this clock's: the
      // landing point, which the first picture shows and playback goes on
      // from, not the target. (A seek asked for meanwhile is taken.)
      double landing;
      err = read_landing_point(r, target / 1000000.0, &landing);
      if (err < 0) {
        // The seek did not land: the page hears so, then the error. The
        // time is the one before the seek, not its target.
        set_clock(&is->extclk, std::isnan(master) ? NAN : master, 0);
        answer_failed_seek(ffp, clock, target, err);
        REPORT(ffp, kReportErrorInfo, "read frame fail.ret:%d", err);
        *ret = err;
        return false;
      }
      if (!std::isnan(landing))
        set_clock(&is->extclk, landing, 0);
    }
    is->queue_attachments_req = 1;
    is->eof = 0;
    if (is->completed > 0 && ffp->status != kStatusPlaying)
      ffp_notify(ffp, kNotifyPlay, 0);
    is->completed = 0;
    ffp->status = kStatusPlaying;
    // One picture is shown while the user's pause holds, a buffering
    // period's too (its end keeps that pause); the refresh thread clears
    // the step, so without pictures none is set (it would read as paused).
    // A player paused for buffering alone shows pictures when it resumes.
    if (is->paused && is->pause_reason[kPauseUser] && is->video_st)
      is->step = 1;
    ffp_notify(ffp, kNotifySeeked, 0);
    REPORT(ffp, kReportSeekComplete, "%lld|%lld|0", clock,
           static_cast<long long>(target));
  }
  if (is->queue_attachments_req) {
    if (is->video_st &&
        (is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      int err = av_packet_ref(r->pkt, &is->video_st->attached_pic);
      if (err < 0) {
        *ret = err;
        return false;
      }
      packet_queue_put(&is->videoq, r->pkt);
      packet_queue_put_nullpacket(&is->videoq, r->pkt, is->video_stream);
    }
    is->queue_attachments_req = 0;
  }
  if (ffp->infinite_buffer < 1 &&
      stream_has_max_packets(ffp, is->audio_st, &is->audioq, 0) &&
      stream_has_max_packets(ffp, is->video_st, &is->videoq, 1) &&
      stream_has_max_packets(ffp, is->subtitle_st, &is->subtitleq, 2)) {
    if (!is->canplaythrough_sent) {
      is->canplaythrough_sent = 1;
      ffp_notify(ffp, kNotifyCanPlayThrough, 0);
    }
    is->seek_start_time = 0;
    wait_for_more(is, r->wait_mutex, 5);
    return true;
  }
  if (!is->paused && decoded_to_the_end(is)) {
    if (ffp->loop == 1) {
      if (ffp->autoexit) {
        *ret = AVERROR_EOF;
        return false;
      }
      if (is->completed == 1) {
        if (!is->canplaythrough_sent) {
          is->canplaythrough_sent = 1;
          ffp_notify(ffp, kNotifyCanPlayThrough, 0);
        }
        is->seek_start_time = 0;
        is->completed = 2;
        stream_toggle_pause(is, kPauseUser, true);
        ffp->status = kStatusCompleted;
        report_completion(ffp, kCompletionStopAtEnd, r->last_error);
        ffp_report_event(ffp, ffp->appctx, kReportEndPlay);
      }
    } else if (!ffp->loop || --ffp->loop) {
      if (is->completed == 1) {
        is->completed = 2;
        report_completion(ffp, kCompletionLoop, r->last_error);
        ffp_report_event(ffp, ffp->appctx, kReportEndPlay);
      }
      is->seek_start_time = 0;
      is->audio_render_started = 0;
      is->video_render_started = 0;
      // A start position counts from the input's start, as at the open.
      int64_t origin = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
      stream_seek(
          is, ffp->start_time != AV_NOPTS_VALUE ? ffp->start_time + origin : 0,
          0, kSeekInternal);
    }
  }
  int64_t mono = av_gettime_relative();
  if (mono - r->last_sample_us >= 1000000) {
    int64_t bytes = ffi_readed_size(ic);
    if (bytes >= 0) {
      double secs = (mono - r->last_sample_us) / 1000000.0;
      ffp->speed_samples[ffp->speed_count % ffp->speed_ring_size] =
          (bytes - ffp->last_byte_count) / secs;
      ++ffp->speed_count;
      ffp->last_byte_count = bytes;
    }
    r->last_sample_us = mono;
  }
  if (is->completed > 0) {
    wait_for_more(is, r->wait_mutex, 10);
    return true;
  }
  AVPacket* pkt = r->pkt;
  int err = ffi_read_frame(ic, pkt);
  if (err < 0 && ffi_input_failure(ic) < 0) {
    REPORT(ffp, kReportErrorInfo, "read frame fail.ret:%d", err);
    *ret = err;
    return false;
  }
  if (err < 0) {
    r->last_error = err;
    if ((err == AVERROR_EOF || ffi_feof(ic)) && !is->eof) {
      put_end_packets(is, pkt);
      ffp_notify(ffp, kNotifySuspend, err);
      is->seek_start_time = 0;
      is->eof = 1;
      is->completed = 1;
      av_log(nullptr, AV_LOG_INFO, "av_read_frame complete, ret:%d\n", err);
    }
    REPORT(ffp, kReportErrorCode, "ret:%d", err);
    if (ic->pb && ic->pb->error && !is->eof) {
      REPORT(ffp, kReportErrorInfo, "read frame fail.ret:%d", err);
      *ret = ic->pb->error;
      return false;
    }
    wait_for_more(is, r->wait_mutex, 10);
    if (is->abort_request) {
      ffp->status = kStatusAborted;
      *ret = 0;
      return false;
    }
    return true;
  }
  is->eof = 0;
  queue_packet(r, pkt);
  if (is->seek_start_time &&
      (av_gettime() - is->seek_start_time > kSeekSettleUs ||
       ((!is->audio_st || is->audioq.nb_packets >= kSeekSettlePackets) &&
        (!is->video_st || is->videoq.nb_packets >= kSeekSettlePackets))))
    is->seek_start_time = 0;
  return true;
}

// Stops playback at a failed read: a seek waiting for the read hears the
// error, playback pauses and the page is told.
void post_failure(ReadRun* r, int ret) {
  FFPlayer* ffp = r->ffp;
  VideoState* is = r->is;
  if (is->seek_req)
    answer_failed_seek(ffp, 0, is->seek_pos, ret);
  stream_toggle_pause(is, kPauseUser, true);
  if (!ffp->suspended)
    ffp_notify(ffp, kNotifyError, ret);
}

constexpr int64_t kFirstPictureWaitUs = 3000000;

// The input failed after playback began. What arrived is still the page's:
// the queues get their end, so the decoders drain them and no buffering
// waits for more; the first picture is shown before playback stops; a
// resume plays the rest and ends in the error again; seeks asked for meanwhile
// end in it. Returns once the player is aborted.
void hold_after_failure(ReadRun* r, int ret) {
  FFPlayer* ffp = r->ffp;
  VideoState* is = r->is;
  if (!is->eof) {
    put_end_packets(is, r->pkt);
    is->eof = 1;
  }
  // Nothing more comes: no stall of the outputs waits for it, and no
  // "ended" is raised for an input that failed, nor a buffering end.
  is->completed = 2;
  is->input_failed = 1;
  is->seek_start_time = 0;
  const bool picture_due = is->video_st && !(is->video_st->disposition &
                                             AV_DISPOSITION_ATTACHED_PIC);
  const int64_t give_up = av_gettime_relative() + kFirstPictureWaitUs;
  while (picture_due && !is->abort_request && !is->video_render_started &&
         !is->pause_reason[kPauseUser] && !is->seek_req &&
         !decoded_to_the_end(is) && av_gettime_relative() < give_up)
    wait_for_more(is, r->wait_mutex, 10);
  post_failure(r, ret);
  r->failure_posted = true;
  while (!is->abort_request && !ffp->suspended) {
    if (is->seek_req)
      answer_failed_seek(ffp, 0, is->seek_pos, ret);
    if (!is->paused && decoded_to_the_end(is))
      post_failure(r, ret);
    wait_for_more(is, r->wait_mutex, 10);
  }
}

void end_thread(ReadRun* r, int ret) {
  FFPlayer* ffp = r->ffp;
  VideoState* is = r->is;
  is->seek_start_time = 0;
  if (is->completed == 1) {
    is->completed = 2;
    report_completion(ffp, kCompletionThreadEnd, ret);
  }
  ffp_report_event(ffp, ffp->appctx, kReportEndPlay);
  ffi_close_input(&r->ic);
  if (r->failure_posted) {
    ffp_report_event(ffp, ffp->appctx, kReportEndPlay);
    REPORT(ffp, kReportErrorInfo, "play error:%d", ret);
  } else if (ret != 0 && ret != AVERROR_EOF) {
    // The error ends playback: what was queued before it is not played on
    // under a page that was told it failed.
    stream_toggle_pause(is, kPauseUser, true);
    if (!ffp->suspended)
      ffp_notify(ffp, kNotifyError, ret);
    ffp_report_event(ffp, ffp->appctx, kReportEndPlay);
    REPORT(ffp, kReportErrorInfo, "play error:%d", ret);
  }
  av_packet_free(&r->pkt);
  av_log(nullptr, AV_LOG_INFO, "read_thread exit\n");
  clear_seek_bookkeeping(ffp);
  SDL_DestroyMutex(r->wait_mutex);
  thread_hook(ffp, false);
}

}  // namespace

int read_thread(void* arg) {
  auto* is = static_cast<VideoState*>(arg);
  ReadRun run{is->ffp, is};
  FFPlayer* ffp = run.ffp;
  thread_hook(ffp, true);
  int ret = 0;
  run.wait_mutex = SDL_CreateMutex();
  run.pkt = av_packet_alloc();
  if (!run.wait_mutex || !run.pkt) {
    av_log(nullptr, AV_LOG_FATAL, "SDL_CreateMutex(): %s\n", SDL_GetError());
    report_time(ffp);
    end_thread(&run, AVERROR(ENOMEM));
    return 0;
  }
  ffp->status = kStatusPreparing;
  is->eof = 0;
  int64_t start = av_gettime();
  AVDictionary** fo = &ffp->opt.format_opts;
  bool pmts_ours = !av_dict_get(*fo, "scan_all_pmts", nullptr, 0);
  av_dict_set(fo, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  ffp_notify(ffp, kNotifyLoadStart, 0);
  ffp_report_event(ffp, ffp->appctx, kReportLoadStart);
  if (ffp->suspended ||
      (ffp->time_limit > 0 && av_gettime() - start > ffp->time_limit * 1000)) {
    end_thread(&run, AVERROR_EXIT);
    return 0;
  }
  ret = open_input_with_failover(ffp, start, &run.ic);
  if (pmts_ours)
    av_dict_set(fo, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  if (ret < 0 || !prepare_streams(&run, &ret)) {
    end_thread(&run, ret);
    return 0;
  }
  run.last_sample_us = av_gettime_relative();
  while (read_once(&run, &ret)) {
  }
  if (ret != 0 && ret != AVERROR_EOF && !is->abort_request)
    hold_after_failure(&run, ret);
  end_thread(&run, ret);
  return 0;
}

int stream_open(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  ffp->status = kStatusPreparing;
  if (ffp->display_disable)
    ffp->video_disable = 1;
  is->ffp = ffp;
  is->filename = av_strdup(ffp->input_filename);
  is->iformat = ffp->file_iformat;
  is->xleft = is->ytop = 0;
  is->buffering_stream = -1;
  if (!is->filename || stream_state_init(ffp) < 0)
    return -1;
  int volume = ffp->startup_volume;
  if (volume < 0)
    av_log(nullptr, AV_LOG_WARNING, "-volume=%d < 0, setting to 0\n", volume);
  if (volume > 100)
    av_log(nullptr, AV_LOG_WARNING, "-volume=%d > 100, setting to 100\n",
           volume);
  is->audio_volume = std::clamp(volume, 0, 100);
  // The muted flag stays: the instance toggles it before prepare, and a
  // cleared player record already starts unmuted.
  is->av_sync_type = ffp->av_sync_type;
  // Before the read thread: the refresh thread it starts reads the handle.
  start_prepare_thread(ffp);
  is->read_tid = SDL_CreateThread(read_thread, "read_thread", is);
  if (!is->read_tid) {
    av_log(nullptr, AV_LOG_FATAL, "SDL_CreateThread(): %s\n", SDL_GetError());
    return -1;
  }
  return 0;
}
