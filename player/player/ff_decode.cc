// The decoders: one request for a frame (or subtitle) from the codec and
// the packet queue, and the audio, video and subtitle decoder threads that
// put what comes out through the filter graphs into the frame queues.
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "player/player/ff_decode.h"
#include "player/player/ff_decode_internal.h"
#include "player/player/ff_options.h"
#include "player/player/ff_output.h"

namespace {

const char* media_name(AVMediaType type) {
  return type == AVMEDIA_TYPE_AUDIO ? "audio" : "video";
}

// Counts one codec error of a decode request: false while tolerated.
bool decode_failed(FFPlayer* ffp, Decoder* d, int* count, int ret) {
  if (*count <= d->max_failures) {
    ++*count;
    return false;
  }
  ffp_report_info(ffp, ffp->appctx, kReportTracEnd, __FILE_NAME__, __func__,
                  __LINE__, "type:%d,count:%d,ret:%d", d->avctx->codec_type,
                  *count, ret);
  return true;
}

// Ends a decoder thread on a filter or allocation error.
void decoder_thread_error(FFPlayer* ffp, int ret, bool nomem) {
  VideoState* is = &ffp->is;
  if (nomem) {
    ffp_report_info(ffp, ffp->appctx, kReportTracEnd, __FILE_NAME__, __func__,
                    __LINE__, "AVERROR(ENOMEM)");
  } else {
    ffp_report_info(ffp, ffp->appctx, kReportTracEnd, __FILE_NAME__, __func__,
                    __LINE__, "%d", ret);
  }
  // An abort already under way makes the error a side effect of stopping, so no notification goes
  // out. Otherwise the app is told first, and the abort flag set here keeps a second failing
  // decoder thread from notifying again.
  if (!is->abort_request) {
    ffp_notify(ffp, kNotifyError, ret);
    is->completed = 0;
    is->abort_request = 1;
  }
}

int queue_picture(VideoState* is,
                  AVFrame* src_frame,
                  double pts,
                  double duration,
                  int64_t pos,
                  int serial) {
  // Waits for a free slot, so a full picture queue holds the decoder thread back; null means the
  // queue was aborted, and src_frame then still belongs to the caller.
  Frame* vp = frame_queue_peek_writable(&is->pictq);
  if (!vp)
    return -1;
  vp->sar = src_frame->sample_aspect_ratio;
  vp->uploaded = 0;
  vp->flip_v = 0;
  vp->width = src_frame->width;
  vp->height = src_frame->height;
  vp->format = src_frame->format;
  vp->pts = pts;
  vp->duration = duration;
  vp->pos = pos;
  vp->serial = serial;
  // The move leaves src_frame blank, so its size, format and aspect ratio have to be copied before
  // it. The push comes last because the refresh thread may read the slot from then on.
  av_frame_move_ref(vp->frame, src_frame);
  frame_queue_push(&is->pictq);
  // The refresh thread found nothing to show and sleeps out its step: the
  // first picture after the open or a seek is shown at once.
  if (frame_queue_nb_remaining(&is->pictq) == 1)
    refresh_wake(is);
  return 0;
}

// 1 with a picture in `frame`, 0 when there is none to show (end of stream, or dropped as late),
// -1 when the thread should end. A codec error past the limit also becomes -1; decode_failed has
// reported it by then.
int get_video_frame(FFPlayer* ffp, AVFrame* frame) {
  VideoState* is = &ffp->is;
  int got_picture = decoder_decode_frame(ffp, &is->viddec, frame, nullptr);
  if (got_picture < 0)
    return -1;
  if (got_picture) {
    double dpts = NAN;
    // Without a timestamp dpts stays NAN, which fails the isnan tests below, so such a picture is
    // not dropped here.
    if (frame->pts != AV_NOPTS_VALUE)
      dpts = av_q2d(is->video_st->time_base) * frame->pts;
    frame->sample_aspect_ratio =
        av_guess_sample_aspect_ratio(is->ic, is->video_st, frame);
    // Pictures past a jump of their timestamps are not late against a
    // master clock still before it.
    if (is->decoder_timeline.serial != is->viddec.pkt_serial)
      is->decoder_unsynced = 0;
    if (is_timestamp_jump(
            timeline_step(&is->decoder_timeline, dpts, is->viddec.pkt_serial)))
      is->decoder_unsynced = 1;
    // Above 0 drops whatever the master clock is, below 0 only when video is not the master, and 0
    // turns early dropping off.
    if (ffp->framedrop > 0 ||
        (ffp->framedrop && get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER)) {
      if (frame->pts != AV_NOPTS_VALUE) {
        // Negative when the picture is behind the master clock. After a timestamp jump the
        // difference has no meaning until it falls under kResyncS, which ends the unsynced state.
        double diff = dpts - get_master_clock(is);
        if (is->decoder_unsynced && !std::isnan(diff) && fabs(diff) < kResyncS)
          is->decoder_unsynced = 0;
        // Late is judged by when the picture would leave the filters: 5 ms ahead with a filter
        // delay of 10 ms gives -0.005 and is dropped. The video clock must be of the same serial,
        // so pictures right after a seek are kept, and packets must be waiting, so the last
        // picture at hand is not thrown away.
        if (!is->decoder_unsynced && !std::isnan(diff) &&
            fabs(diff) < AV_NOSYNC_THRESHOLD &&
            diff - is->frame_last_filter_delay < 0 &&
            is->viddec.pkt_serial == is->vidclk.serial &&
            is->videoq.nb_packets) {
          is->frame_drops_early++;
          av_frame_unref(frame);
          got_picture = 0;
        }
      }
    }
  }
  return got_picture;
}

// A decoder thread's body between its start and end announcements.
int run_announced(void* arg, const char* name, int (*body)(FFPlayer*)) {
  auto* ffp = static_cast<FFPlayer*>(arg);
  ffp_thread_hook(ffp, true, name);
  int ret = body(ffp);
  ffp_thread_hook(ffp, false, name);
  return ret;
}

}  // namespace

int decoder_init(Decoder* d,
                 AVCodecContext* avctx,
                 PacketQueue* queue,
                 SDL_cond* empty_queue_cond) {
  *d = Decoder{};
  // Allocated before anything else is stored, so a failure leaves avctx out of the decoder and
  // decoder_destroy would not free it.
  d->pkt = av_packet_alloc();
  if (!d->pkt)
    return AVERROR(ENOMEM);
  d->avctx = avctx;
  d->queue = queue;
  d->empty_queue_cond = empty_queue_cond;
  d->start_pts = AV_NOPTS_VALUE;
  // Matches no started queue's serial, so the first decode request fetches a packet before it asks
  // the codec for a frame.
  d->pkt_serial = -1;
  d->max_failures = avctx && avctx->codec_type == AVMEDIA_TYPE_AUDIO
                        ? kAudioDecodeFailures
                        : kOtherDecodeFailures;
  return 0;
}

int decoder_start(Decoder* d,
                  int (*fn)(void*),
                  const char* thread_name,
                  void* arg) {
  // Has to come before the thread is created: a queue starts out aborted, and a thread that found
  // it so would end at once.
  packet_queue_start(d->queue);
  d->decoder_tid = SDL_CreateThread(fn, thread_name, arg);
  if (!d->decoder_tid) {
    av_log(nullptr, AV_LOG_ERROR, "SDL_CreateThread(): %s\n", SDL_GetError());
    return AVERROR(ENOMEM);
  }
  return 0;
}

// Each round first takes what the codec has ready, then feeds it one packet, until a frame, the
// end of the stream, an abort or too many errors ends the request. Blocks while the packet queue
// is empty.
int decoder_decode_frame(FFPlayer* ffp,
                         Decoder* d,
                         AVFrame* frame,
                         AVSubtitle* sub) {
  int ret = AVERROR(EAGAIN);
  // Receive and send errors share this count. It lives for one request, so a frame that comes out
  // starts the next request at zero.
  int failures = 0;
  for (;;) {
    // After a seek the queue's serial is ahead, and frames still in the codec belong to the old
    // position. They are not taken; the flush packet further on clears them.
    if (d->queue->serial == d->pkt_serial) {
      do {
        if (d->queue->abort_request)
          return -1;
        switch (d->avctx->codec_type) {
          case AVMEDIA_TYPE_VIDEO:
            ret = avcodec_receive_frame(d->avctx, frame);
            if (ret >= 0) {
              // -1 uses FFmpeg's best guess and 0 the packet's decoding time; other values keep
              // the pts the codec gave.
              if (ffp->decoder_reorder_pts == -1)
                frame->pts = frame->best_effort_timestamp;
              else if (!ffp->decoder_reorder_pts)
                frame->pts = frame->pkt_dts;
            }
            break;
          case AVMEDIA_TYPE_AUDIO:
            ret = avcodec_receive_frame(d->avctx, frame);
            if (ret >= 0) {
              // Audio time is counted in samples, so adding nb_samples gives the next frame's pts:
              // at 48000 Hz a frame at 1 s has pts 48000, and with 1024 samples the next is
              // expected at 49024. That value stands in when a frame has no pts of its own.
              AVRational tb = {1, frame->sample_rate};
              if (frame->pts != AV_NOPTS_VALUE)
                frame->pts =
                    av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
              else if (d->next_pts != AV_NOPTS_VALUE)
                frame->pts = av_rescale_q(d->next_pts, d->next_pts_tb, tb);
              if (frame->pts != AV_NOPTS_VALUE) {
                d->next_pts = frame->pts + frame->nb_samples;
                d->next_pts_tb = tb;
              }
            }
            break;
          // Subtitles have no receive step. ret is still AVERROR(EAGAIN) here, so the inner loop
          // ends and a packet is fetched.
          default:
            break;
        }
        // The serial in `finished` tells others that this stretch of the stream is fully decoded.
        // A drained codec refuses packets until it is flushed, so the flush makes it usable after
        // a later seek.
        if (ret == AVERROR_EOF) {
          d->finished = d->pkt_serial;
          avcodec_flush_buffers(d->avctx);
          return 0;
        }
        if (ret >= 0)
          return 1;
        if (ret != AVERROR(EAGAIN) && decode_failed(ffp, d, &failures, ret))
          return ret;
      } while (ret != AVERROR(EAGAIN));
    }

    for (;;) {
      // The read thread may be sleeping on this condition because the queues were full enough;
      // waking it avoids waiting here for packets nobody is reading.
      if (d->queue->nb_packets == 0)
        SDL_CondSignal(d->empty_queue_cond);
      // A packet held back by an earlier round is used again before a new one is taken, with
      // pkt_serial unchanged.
      if (d->packet_pending) {
        d->packet_pending = 0;
      } else {
        if (packet_queue_get(d->queue, d->pkt, 1, &d->pkt_serial) < 0)
          return -1;
      }
      // Packets of an older serial are skipped. Serial -2 marks the extradata packet that
      // packet_queue_flush kept, which is let through whatever the current serial is.
      if (d->queue->serial == d->pkt_serial || d->pkt_serial == -2)
        break;
      // A stale packet with new extradata is not lost either: its payload is replaced by the
      // configuration, which the codec still needs for the packets that follow.
      if (copy_exterdata_data(d->pkt))
        break;
      av_packet_unref(d->pkt);
    }

    // Marks the start of a new serial. Old references in the codec are dropped, and the audio pts
    // estimate goes back to the start value, since counting on from before the seek would give
    // wrong times.
    if (is_flush_pkt(d->pkt)) {
      avcodec_flush_buffers(d->avctx);
      d->finished = 0;
      d->next_pts = d->start_pts;
      d->next_pts_tb = d->start_pts_tb;
      av_log(nullptr, AV_LOG_INFO, "%s recv flush frame",
             media_name(d->avctx->codec_type));
      av_packet_unref(d->pkt);
      continue;
    }
    if (d->avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      int got_frame = 0;
      ret = avcodec_decode_subtitle2(d->avctx, sub, &got_frame, d->pkt);
      if (ret < 0) {
        if (decode_failed(ffp, d, &failures, ret)) {
          av_packet_unref(d->pkt);
          return ret;
        }
        ret = AVERROR(EAGAIN);
      } else {
        // An empty packet drains the decoder, which may hold several subtitles. It stays pending
        // while subtitles come out, and the first call that yields none counts as the end of the
        // stream.
        if (got_frame && !d->pkt->data)
          d->packet_pending = 1;
        ret = got_frame ? 0 : (d->pkt->data ? AVERROR(EAGAIN) : AVERROR_EOF);
      }
      if (!d->packet_pending)
        av_packet_unref(d->pkt);
      if (ret == 0)
        return 1;
      if (ret == AVERROR_EOF) {
        d->finished = d->pkt_serial;
        return 0;
      }
      continue;
    }
    if (d->avctx->codec_type == AVMEDIA_TYPE_VIDEO && d->pkt->side_data_elems)
      av_log(nullptr, AV_LOG_DEBUG,
             "Receive_frame and send_packet and side.data:%p\n",
             static_cast<void*>(d->pkt->side_data));
    // The packet is kept on EAGAIN, as the codec took nothing of it. AVERROR_EOF is not counted as
    // a failure: the codec is already draining.
    int sent = avcodec_send_packet(d->avctx, d->pkt);
    if (sent == AVERROR(EAGAIN)) {
      av_log(d->avctx, AV_LOG_ERROR,
             "Receive_frame and send_packet both returned EAGAIN, which is "
             "an API violation.\n");
      d->packet_pending = 1;
    } else {
      av_packet_unref(d->pkt);
      if (sent < 0 && sent != AVERROR_EOF &&
          decode_failed(ffp, d, &failures, sent))
        return sent;
    }
  }
}

// The thread can be blocked on the packet queue or on a full frame queue, so both are woken before
// the join; otherwise the join could hang. The flush waits until the thread no longer reads the
// queue. Null members are skipped, so a partly set up decoder can be passed.
void decoder_abort(Decoder* d, FrameQueue* fq) {
  if (d->queue)
    packet_queue_abort(d->queue);
  if (fq && fq->mutex)
    frame_queue_signal(fq);
  if (d->decoder_tid)
    SDL_WaitThread(d->decoder_tid, nullptr);
  d->decoder_tid = nullptr;
  if (d->queue)
    packet_queue_flush(d->queue);
}

// Call it after decoder_abort, since the running thread uses both the packet and the codec
// context.
void decoder_destroy(Decoder* d) {
  av_packet_free(&d->pkt);
  avcodec_free_context(&d->avctx);
}

static int audio_thread_body(FFPlayer* ffp);

int audio_thread(void* arg) {
  return run_announced(arg, "audio_decoder", audio_thread_body);
}

static int audio_thread_body(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  AVFrame* frame = av_frame_alloc();
  // No frame has this serial, so the first one always sets up the filter graph.
  int last_serial = -1;
  int got_frame = 0;
  int ret = 0;
  if (!frame) {
    decoder_thread_error(ffp, AVERROR(ENOMEM), true);
    return AVERROR(ENOMEM);
  }
  do {
    if ((got_frame = decoder_decode_frame(ffp, &is->auddec, frame, nullptr)) <
        0) {
      // Aborted, or the decode failures passed their limit (reported):
      // the thread just ends.
      ret = 0;
      break;
    }
    // In a do-while this goes on to the condition, so ret has to keep the value of the last round
    // that was allowed to continue.
    if (!got_frame)
      continue;
    {
      AudioParams& fs = is->audio_filter_src;
      const int volume = ffp->volume;
      bool volume_changed = volume != is->agraph_volume;
      // The graph is built for one input format and one volume. A new serial rebuilds it too, so
      // samples from before a seek do not remain inside the filters.
      bool reconfigure =
          fs.fmt != frame->format ||
          fs.channels != frame->ch_layout.nb_channels ||
          av_channel_layout_compare(&fs.ch_layout, &frame->ch_layout) != 0 ||
          fs.freq != frame->sample_rate ||
          is->auddec.pkt_serial != last_serial || volume_changed;
      if (reconfigure) {
        fs.fmt = static_cast<AVSampleFormat>(frame->format);
        fs.channels = frame->ch_layout.nb_channels;
        keep_layout(&fs.ch_layout, &frame->ch_layout);
        fs.freq = frame->sample_rate;
        last_serial = is->auddec.pkt_serial;
        if ((ret = configure_audio_filters(ffp, ffp->afilters, 1)) < 0)
          break;
        if (volume_changed)
          ffp_notify(ffp, kNotifyVolumeChange, is->agraph_volume);
      }
    }
    // The graph takes over the frame's data and leaves `frame` blank, which is why the same frame
    // can receive the output below. One input may give none, one or several outputs.
    if ((ret = av_buffersrc_add_frame(is->in_audio_filter, frame)) < 0)
      break;
    while ((ret = av_buffersink_get_frame_flags(is->out_audio_filter, frame,
                                                0)) >= 0) {
      AVRational tb = av_buffersink_get_time_base(is->out_audio_filter);
      Frame* af = frame_queue_peek_writable(&is->sampq);
      if (!af) {
        ret = -1;
        break;
      }
      af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
      af->pos = frame->pkt_pos;
      af->serial = is->auddec.pkt_serial;
      // Length in seconds: 1024 samples at 48000 Hz last about 0.0213. FFMAX avoids a division by
      // zero when the rate is missing.
      af->duration =
          static_cast<double>(frame->nb_samples) / FFMAX(frame->sample_rate, 1);
      av_frame_move_ref(af->frame, frame);
      frame_queue_push(&is->sampq);
      // A seek happened while draining, so the remaining output is outdated and the next frame
      // rebuilds the graph.
      if (is->audioq.serial != is->auddec.pkt_serial)
        break;
    }
    if (ret == -1 && is->audioq.abort_request)
      break;
    if (ret == AVERROR_EOF)
      is->auddec.finished = is->auddec.pkt_serial;
  } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
  if (ret < 0 && ret != AVERROR_EOF && !is->abort_request)
    decoder_thread_error(ffp, ret, false);
  av_frame_free(&frame);
  return ret;
}

static int video_thread_body(FFPlayer* ffp);

int video_thread(void* arg) {
  return run_announced(arg, "video_decoder", video_thread_body);
}

static int video_thread_body(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  AVFrame* frame = av_frame_alloc();
  AVFilterGraph* graph = nullptr;
  int ret = 0;
  // Format -2 and serial -1 match no decoded frame (AV_PIX_FMT_NONE is -1), so the first picture
  // builds the graph.
  int last_w = 0, last_h = 0, last_format = -2, last_serial = -1;
  int last_vfilter_idx = 0;
  if (!frame) {
    decoder_thread_error(ffp, AVERROR(ENOMEM), true);
    return AVERROR(ENOMEM);
  }
  AVRational frame_rate = av_guess_frame_rate(is->ic, is->video_st, nullptr);
  for (;;) {
    ret = get_video_frame(ffp, frame);
    if (ret < 0)
      break;
    if (!ret)
      continue;
    if (last_w != frame->width || last_h != frame->height ||
        last_format != frame->format || last_serial != is->viddec.pkt_serial ||
        last_vfilter_idx != is->vfilter_idx || !graph) {
      avfilter_graph_free(&graph);
      graph = avfilter_graph_alloc();
      if (!graph) {
        ret = AVERROR(ENOMEM);
        break;
      }
      // An index past the list, or no list, means no page filter.
      const char* vf = ffp->vfilters_list && is->vfilter_idx < ffp->nb_vfilters
                           ? ffp->vfilters_list[is->vfilter_idx]
                           : nullptr;
      // Has to be set before filters are added, because the graph reads it when it sets up its
      // threads.
      graph->nb_threads = filter_graph_threads(
          ffp,
          vf || (ffp->autorotate && fabs(get_rotation(is->video_st)) > 1.0));
      if ((ret = configure_video_filters(ffp, graph, vf, frame)) < 0)
        break;
      last_w = frame->width;
      last_h = frame->height;
      last_format = frame->format;
      last_serial = is->viddec.pkt_serial;
      last_vfilter_idx = is->vfilter_idx;
      // Filters may change the frame rate, so durations follow the graph's output and not the
      // stream.
      frame_rate = av_buffersink_get_frame_rate(is->out_video_filter);
    }
    ret = av_buffersrc_add_frame(is->in_video_filter, frame);
    if (ret < 0)
      break;
    while (ret >= 0) {
      // The time spent waiting for the sink is kept as the filter delay, which get_video_frame
      // uses to judge lateness. Outliers are set to 0 so that one slow step does not make it drop
      // pictures.
      is->frame_last_returned_time = ffp_time_s();
      ret = av_buffersink_get_frame_flags(is->out_video_filter, frame, 0);
      if (ret < 0) {
        if (ret == AVERROR_EOF)
          is->viddec.finished = is->viddec.pkt_serial;
        // Having no more output is the normal end of this loop; clearing ret lets the thread go on
        // to the next frame.
        ret = 0;
        break;
      }
      is->frame_last_filter_delay = ffp_time_s() - is->frame_last_returned_time;
      if (fabs(is->frame_last_filter_delay) > AV_NOSYNC_THRESHOLD / 10.0)
        is->frame_last_filter_delay = 0;
      AVRational tb = av_buffersink_get_time_base(is->out_video_filter);
      // The inverse of the frame rate: 25/1 gives 1/25 = 0.04 s, and an unknown rate gives 0.
      double duration = frame_rate.num && frame_rate.den
                            ? av_q2d(AVRational{frame_rate.den, frame_rate.num})
                            : 0;
      double pts = frame->pts == AV_NOPTS_VALUE ? NAN : frame->pts * av_q2d(tb);
      if (!picture_for_device(frame)) {
        av_log(nullptr, AV_LOG_WARNING, "drop picture %dx%d format %d\n",
               frame->width, frame->height, frame->format);
        av_frame_unref(frame);
        continue;
      }
      ret = queue_picture(is, frame, pts, duration, frame->pkt_pos,
                          is->viddec.pkt_serial);
      // Does nothing after a successful move; when queue_picture found no slot it frees the
      // picture.
      av_frame_unref(frame);
      if (is->videoq.serial != is->viddec.pkt_serial)
        break;
    }
    if (ret < 0)
      break;
  }
  // -1 stands for an abort or a codec error that was already reported, so only filter and
  // allocation errors are raised here.
  if (ret < 0 && ret != -1 && !is->abort_request)
    decoder_thread_error(ffp, ret, false);
  avfilter_graph_free(&graph);
  av_frame_free(&frame);
  return 0;
}

static int subtitle_thread_body(FFPlayer* ffp);

int subtitle_thread(void* arg) {
  return run_announced(arg, "subtitle_decoder", subtitle_thread_body);
}

static int subtitle_thread_body(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  for (;;) {
    // The slot is taken first because the subtitle is decoded straight into it. Without a push the
    // same slot is handed out again in the next round.
    Frame* sp = frame_queue_peek_writable(&is->subpq);
    if (!sp)
      return 0;
    int got = decoder_decode_frame(ffp, &is->subdec, nullptr, &sp->sub);
    if (got < 0)
      break;
    // Format 0 is a bitmap subtitle, the kind that gets queued; text subtitles are freed at once.
    // The pts is in microseconds, so 1500000 becomes 1.5.
    if (got && sp->sub.format == 0) {
      sp->pts = sp->sub.pts != AV_NOPTS_VALUE
                    ? sp->sub.pts / static_cast<double>(AV_TIME_BASE)
                    : 0;
      sp->serial = is->subdec.pkt_serial;
      sp->width = is->subdec.avctx->width;
      sp->height = is->subdec.avctx->height;
      sp->uploaded = 0;
      frame_queue_push(&is->subpq);
    } else if (got) {
      avsubtitle_free(&sp->sub);
    }
  }
  return 0;
}
