#include "player/player/ff_decode.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "player/cef/ff_device.h"
#include "player/player/atempo.h"
#include "player/player/ff_input.h"
#include "player/player/ff_options.h"
#include "player/player/ff_output.h"

namespace {

constexpr int kPadding = 64;

// Threads of a filter graph. Left automatic (0), the framework starts one
// per core for every graph, and the graphs are built before the first
// frame and again at it: starting those threads, and joining them when a
// graph is replaced, costs more than conversions and sinks, which run on no
// slices, ever gain (under a loaded machine tens of milliseconds before the
// first frame). Graphs with the page's filters or a rotation keep the
// automatic count; a count the option gives is kept.
int filter_graph_threads(const FFPlayer* ffp, bool sliced_filters) {
  if (ffp->filter_nbthreads > 0 || sliced_filters)
    return ffp->filter_nbthreads;
  return 1;
}
constexpr int kMaxSide = 16384;

bool has_new_extradata(const AVPacket* pkt) {
  size_t size = 0;
  return av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &size) &&
         size > 0;
}

// Caller holds the queue's lock.
int packet_queue_put_private(PacketQueue* q, AVPacket* pkt) {
  if (q->abort_request)
    return -1;
  auto* node = static_cast<MyAVPacketList*>(av_mallocz(sizeof(MyAVPacketList)));
  if (!node)
    return -1;
  if (is_flush_pkt(pkt)) {
    node->pkt = ffp_flush_pkt();
    q->serial = q->serial + 1;
  } else {
    node->pkt = av_packet_alloc();
    if (!node->pkt) {
      av_free(node);
      return -1;
    }
    av_packet_move_ref(node->pkt, pkt);
  }
  node->serial = q->serial;
  if (!q->last_pkt)
    q->first_pkt = node;
  else
    q->last_pkt->next = node;
  q->last_pkt = node;
  q->nb_packets += 1;
  q->size += node->pkt->size + static_cast<int32_t>(sizeof(*node));
  q->duration += node->pkt->duration;
  SDL_CondSignal(q->cond);
  return 0;
}

void free_node(MyAVPacketList* node) {
  if (!is_flush_pkt(node->pkt))
    av_packet_free(&node->pkt);
  av_free(node);
}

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
  if (!is->abort_request) {
    ffp_notify(ffp, kNotifyError, ret);
    is->completed = 0;
    is->abort_request = 1;
  }
}

bool native_layout(const AVChannelLayout* layout) {
  return layout->order == AV_CHANNEL_ORDER_NATIVE;
}

// The layout as AudioParams keep it: native order, else the default of its
// channel count.
void keep_layout(AVChannelLayout* out, const AVChannelLayout* in) {
  if (native_layout(in))
    *out = *in;
  else
    av_channel_layout_default(out, in->nb_channels);
}

int configure_filtergraph(AVFilterGraph* graph,
                          const char* filtergraph,
                          AVFilterContext* source_ctx,
                          AVFilterContext* sink_ctx) {
  int ret;
  unsigned nb_filters = graph->nb_filters;
  AVFilterInOut* outputs = nullptr;
  AVFilterInOut* inputs = nullptr;
  if (filtergraph) {
    outputs = avfilter_inout_alloc();
    inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
      ret = AVERROR(ENOMEM);
      goto fail;
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_ctx;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_ctx;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    if ((ret = avfilter_graph_parse_ptr(graph, filtergraph, &inputs, &outputs,
                                        nullptr)) < 0)
      goto fail;
  } else {
    if ((ret = avfilter_link(source_ctx, 0, sink_ctx, 0)) < 0)
      goto fail;
  }
  // The parsed filters go first, so the graph's order stays stable.
  for (unsigned i = 0; i < graph->nb_filters - nb_filters; ++i)
    FFSWAP(AVFilterContext*, graph->filters[i], graph->filters[i + nb_filters]);
  ret = avfilter_graph_config(graph, nullptr);
fail:
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  return ret;
}

// "%s=%s:" pairs of `dict`, the last colon removed; `rename` maps one key.
void dict_args(AVBPrint* bp,
               AVDictionary* dict,
               const char* from,
               const char* to) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    const char* key = from && !strcmp(e->key, from) ? to : e->key;
    av_bprintf(bp, "%s=%s:", key, e->value);
  }
  if (bp->len && bp->len < bp->size)
    bp->str[--bp->len] = '\0';
}

int queue_picture(VideoState* is,
                  AVFrame* src_frame,
                  double pts,
                  double duration,
                  int64_t pos,
                  int serial) {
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
  av_frame_move_ref(vp->frame, src_frame);
  frame_queue_push(&is->pictq);
  return 0;
}

int get_video_frame(FFPlayer* ffp, AVFrame* frame) {
  VideoState* is = &ffp->is;
  int got_picture = decoder_decode_frame(ffp, &is->viddec, frame, nullptr);
  if (got_picture < 0)
    return -1;
  if (got_picture) {
    double dpts = NAN;
    if (frame->pts != AV_NOPTS_VALUE)
      dpts = av_q2d(is->video_st->time_base) * frame->pts;
    frame->sample_aspect_ratio =
        av_guess_sample_aspect_ratio(is->ic, is->video_st, frame);
    if (ffp->framedrop > 0 ||
        (ffp->framedrop && get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER)) {
      if (frame->pts != AV_NOPTS_VALUE) {
        double diff = dpts - get_master_clock(is);
        if (!std::isnan(diff) && fabs(diff) < AV_NOSYNC_THRESHOLD &&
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

AVPacket* ffp_flush_pkt() {
  static AVPacket* pkt;
  static std::once_flag once;
  std::call_once(once, [] {
    pkt = av_packet_alloc();
    if (pkt)
      pkt->data = reinterpret_cast<uint8_t*>(pkt);
  });
  return pkt;
}

bool is_flush_pkt(const AVPacket* pkt) {
  const AVPacket* flush = ffp_flush_pkt();
  return pkt && flush && (pkt == flush || pkt->data == flush->data);
}

size_t packet_node_size() {
  return sizeof(MyAVPacketList);
}

bool copy_exterdata_data(AVPacket* pkt) {
  size_t size = 0;
  uint8_t* side =
      av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
  if (!side || size == 0 || size >= static_cast<size_t>(INT_MAX - kPadding))
    return false;
  const size_t need = size + kPadding;
  if (pkt->buf && av_buffer_is_writable(pkt->buf) && pkt->data &&
      pkt->data >= pkt->buf->data &&
      static_cast<size_t>(pkt->buf->data + pkt->buf->size - pkt->data) >=
          need) {
    memmove(pkt->data, side, size);
    memset(pkt->data + size, 0, kPadding);
  } else {
    AVBufferRef* buf = av_buffer_allocz(need);
    if (!buf)
      return false;
    memcpy(buf->data, side, size);
    av_buffer_unref(&pkt->buf);
    pkt->buf = buf;
    pkt->data = buf->data;
  }
  pkt->size = static_cast<int>(size);
  // The side data is gone from here on: shrinking to nothing drops it.
  av_packet_shrink_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, 0);
  return true;
}

int packet_queue_init(PacketQueue* q) {
  *q = PacketQueue{};
  q->mutex = SDL_CreateMutex();
  q->cond = SDL_CreateCond();
  if (!q->mutex || !q->cond) {
    packet_queue_destroy(q);
    return AVERROR(ENOMEM);
  }
  q->abort_request = 1;
  return 0;
}

void packet_queue_flush(PacketQueue* q) {
  SDL_LockMutex(q->mutex);
  MyAVPacketList* keep = nullptr;
  for (MyAVPacketList* n = q->first_pkt; n; n = n->next) {
    if (!is_flush_pkt(n->pkt) && has_new_extradata(n->pkt))
      keep = n;
  }
  MyAVPacketList* node = q->first_pkt;
  while (node) {
    MyAVPacketList* next = node->next;
    if (node != keep)
      free_node(node);
    node = next;
  }
  q->first_pkt = q->last_pkt = nullptr;
  q->nb_packets = 0;
  q->size = 0;
  q->duration = 0;
  if (keep && !copy_exterdata_data(keep->pkt)) {
    free_node(keep);
    keep = nullptr;
  }
  if (keep) {
    // Counted like any packet: the decoder takes it from the queue.
    keep->next = nullptr;
    keep->serial = -2;
    q->first_pkt = q->last_pkt = keep;
    q->nb_packets = 1;
    q->size = keep->pkt->size + static_cast<int32_t>(sizeof(*keep));
    q->duration = keep->pkt->duration;
  }
  SDL_UnlockMutex(q->mutex);
}

void packet_queue_destroy(PacketQueue* q) {
  if (q->mutex)
    packet_queue_flush(q);
  if (q->first_pkt)
    free_node(q->first_pkt);
  q->first_pkt = q->last_pkt = nullptr;
  if (q->mutex)
    SDL_DestroyMutex(q->mutex);
  if (q->cond)
    SDL_DestroyCond(q->cond);
  q->mutex = nullptr;
  q->cond = nullptr;
}

void packet_queue_abort(PacketQueue* q) {
  SDL_LockMutex(q->mutex);
  q->abort_request = 1;
  SDL_CondSignal(q->cond);
  SDL_UnlockMutex(q->mutex);
}

void packet_queue_start(PacketQueue* q) {
  SDL_LockMutex(q->mutex);
  q->abort_request = 0;
  packet_queue_put_private(q, ffp_flush_pkt());
  SDL_UnlockMutex(q->mutex);
}

int packet_queue_put(PacketQueue* q, AVPacket* pkt) {
  SDL_LockMutex(q->mutex);
  int ret = packet_queue_put_private(q, pkt);
  SDL_UnlockMutex(q->mutex);
  if (ret < 0 && !is_flush_pkt(pkt))
    av_packet_unref(pkt);
  return ret;
}

int packet_queue_put_nullpacket(PacketQueue* q,
                                AVPacket* pkt,
                                int stream_index) {
  pkt->stream_index = stream_index;
  return packet_queue_put(q, pkt);
}

int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block, int* serial) {
  int ret;
  SDL_LockMutex(q->mutex);
  for (;;) {
    if (q->abort_request) {
      ret = -1;
      break;
    }
    MyAVPacketList* node = q->first_pkt;
    if (node) {
      q->first_pkt = node->next;
      if (!q->first_pkt)
        q->last_pkt = nullptr;
      q->nb_packets -= 1;
      q->size -= node->pkt->size + static_cast<int32_t>(sizeof(*node));
      q->duration -= node->pkt->duration;
      av_packet_unref(pkt);
      if (is_flush_pkt(node->pkt))
        pkt->data = ffp_flush_pkt()->data;
      else
        av_packet_move_ref(pkt, node->pkt);
      if (serial)
        *serial = node->serial;
      free_node(node);
      ret = 1;
      break;
    }
    if (!block) {
      ret = 0;
      break;
    }
    SDL_CondWait(q->cond, q->mutex);
  }
  SDL_UnlockMutex(q->mutex);
  return ret;
}

int frame_queue_init(FrameQueue* f,
                     PacketQueue* pktq,
                     int max_size,
                     int keep_last) {
  *f = FrameQueue{};
  f->mutex = SDL_CreateMutex();
  f->cond = SDL_CreateCond();
  if (!f->mutex || !f->cond) {
    frame_queue_destory(f);
    return AVERROR(ENOMEM);
  }
  f->pktq = pktq;
  f->max_size = FFMIN(max_size, FRAME_QUEUE_SIZE);
  f->keep_last = !!keep_last;
  for (int i = 0; i < f->max_size; ++i) {
    if (!(f->queue[i].frame = av_frame_alloc())) {
      frame_queue_destory(f);
      return AVERROR(ENOMEM);
    }
  }
  return 0;
}

void frame_queue_unref_item(Frame* vp) {
  if (vp->frame)
    av_frame_unref(vp->frame);
  avsubtitle_free(&vp->sub);
}

void frame_queue_destory(FrameQueue* f) {
  for (Frame& vp : f->queue) {
    frame_queue_unref_item(&vp);
    av_frame_free(&vp.frame);
  }
  if (f->mutex)
    SDL_DestroyMutex(f->mutex);
  if (f->cond)
    SDL_DestroyCond(f->cond);
  f->mutex = nullptr;
  f->cond = nullptr;
}

void frame_queue_signal(FrameQueue* f) {
  SDL_LockMutex(f->mutex);
  SDL_CondSignal(f->cond);
  SDL_UnlockMutex(f->mutex);
}

Frame* frame_queue_peek(FrameQueue* f) {
  return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

Frame* frame_queue_peek_next(FrameQueue* f) {
  return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size];
}

Frame* frame_queue_peek_last(FrameQueue* f) {
  return &f->queue[f->rindex];
}

Frame* frame_queue_peek_writable(FrameQueue* f) {
  SDL_LockMutex(f->mutex);
  while (f->size >= f->max_size && !f->pktq->abort_request)
    SDL_CondWait(f->cond, f->mutex);
  SDL_UnlockMutex(f->mutex);
  if (f->pktq->abort_request)
    return nullptr;
  return &f->queue[f->windex];
}

Frame* frame_queue_peek_readable(FrameQueue* f) {
  SDL_LockMutex(f->mutex);
  while (f->size - f->rindex_shown <= 0 && !f->pktq->abort_request)
    SDL_CondWait(f->cond, f->mutex);
  SDL_UnlockMutex(f->mutex);
  if (f->pktq->abort_request)
    return nullptr;
  return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

void frame_queue_push(FrameQueue* f) {
  if (++f->windex == f->max_size)
    f->windex = 0;
  SDL_LockMutex(f->mutex);
  f->size += 1;
  SDL_CondSignal(f->cond);
  SDL_UnlockMutex(f->mutex);
}

void frame_queue_next(FrameQueue* f) {
  if (f->keep_last && !f->rindex_shown) {
    f->rindex_shown = 1;
    return;
  }
  frame_queue_unref_item(&f->queue[f->rindex]);
  if (++f->rindex == f->max_size)
    f->rindex = 0;
  SDL_LockMutex(f->mutex);
  f->size -= 1;
  SDL_CondSignal(f->cond);
  SDL_UnlockMutex(f->mutex);
}

int frame_queue_nb_remaining(FrameQueue* f) {
  return f->size - f->rindex_shown;
}

int64_t frame_queue_last_pos(FrameQueue* f) {
  Frame* fp = &f->queue[f->rindex];
  if (f->rindex_shown && fp->serial == f->pktq->serial)
    return fp->pos;
  return -1;
}

int decoder_init(Decoder* d,
                 AVCodecContext* avctx,
                 PacketQueue* queue,
                 SDL_cond* empty_queue_cond) {
  *d = Decoder{};
  d->pkt = av_packet_alloc();
  if (!d->pkt)
    return AVERROR(ENOMEM);
  d->avctx = avctx;
  d->queue = queue;
  d->empty_queue_cond = empty_queue_cond;
  d->start_pts = AV_NOPTS_VALUE;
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
  packet_queue_start(d->queue);
  d->decoder_tid = SDL_CreateThread(fn, thread_name, arg);
  if (!d->decoder_tid) {
    av_log(nullptr, AV_LOG_ERROR, "SDL_CreateThread(): %s\n", SDL_GetError());
    return AVERROR(ENOMEM);
  }
  return 0;
}

int decoder_decode_frame(FFPlayer* ffp,
                         Decoder* d,
                         AVFrame* frame,
                         AVSubtitle* sub) {
  int ret = AVERROR(EAGAIN);
  int failures = 0;
  for (;;) {
    if (d->queue->serial == d->pkt_serial) {
      do {
        if (d->queue->abort_request)
          return -1;
        switch (d->avctx->codec_type) {
          case AVMEDIA_TYPE_VIDEO:
            ret = avcodec_receive_frame(d->avctx, frame);
            if (ret >= 0) {
              if (ffp->decoder_reorder_pts == -1)
                frame->pts = frame->best_effort_timestamp;
              else if (!ffp->decoder_reorder_pts)
                frame->pts = frame->pkt_dts;
            }
            break;
          case AVMEDIA_TYPE_AUDIO:
            ret = avcodec_receive_frame(d->avctx, frame);
            if (ret >= 0) {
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
          default:
            break;
        }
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
      if (d->queue->nb_packets == 0)
        SDL_CondSignal(d->empty_queue_cond);
      if (d->packet_pending) {
        d->packet_pending = 0;
      } else {
        if (packet_queue_get(d->queue, d->pkt, 1, &d->pkt_serial) < 0)
          return -1;
      }
      if (d->queue->serial == d->pkt_serial || d->pkt_serial == -2)
        break;
      if (copy_exterdata_data(d->pkt))
        break;
      av_packet_unref(d->pkt);
    }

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

void decoder_destroy(Decoder* d) {
  av_packet_free(&d->pkt);
  avcodec_free_context(&d->avctx);
}

bool picture_for_device(AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_YUV420P &&
      frame->format != AV_PIX_FMT_YUVJ420P)
    return false;
  if (frame->width < 1 || frame->width > kMaxSide || frame->height < 1 ||
      frame->height > kMaxSide)
    return false;
  if (frame->linesize[0] >= 0 && frame->linesize[1] >= 0 &&
      frame->linesize[2] >= 0)
    return true;
  AVFrame* copy = av_frame_alloc();
  if (!copy)
    return false;
  copy->format = frame->format;
  copy->width = frame->width;
  copy->height = frame->height;
  bool ok = av_frame_get_buffer(copy, 0) >= 0 &&
            av_frame_copy(copy, frame) >= 0 &&
            av_frame_copy_props(copy, frame) >= 0;
  if (ok) {
    av_frame_unref(frame);
    av_frame_move_ref(frame, copy);
  }
  av_frame_free(&copy);
  return ok;
}

int configure_audio_filters(FFPlayer* ffp,
                            const char* afilters,
                            int force_output_format) {
  VideoState* is = &ffp->is;
  static const AVSampleFormat sample_fmts[] = {AV_SAMPLE_FMT_S16,
                                               AV_SAMPLE_FMT_NONE};
  AVFilterContext* filt_asrc = nullptr;
  AVFilterContext* filt_asink = nullptr;
  AVFilterContext* last = nullptr;
  char asrc_args[256];
  int ret;
  AVBPrint bp;
  const int32_t volume = ffp->volume;

  avfilter_graph_free(&is->agraph);
  if (!(is->agraph = avfilter_graph_alloc()))
    return AVERROR(ENOMEM);
  is->agraph->nb_threads = filter_graph_threads(ffp, afilters != nullptr);

  av_bprint_init(&bp, 0, AV_BPRINT_SIZE_AUTOMATIC);
  dict_args(&bp, ffp->opt.swr_opts, nullptr, nullptr);
  if (bp.len)
    av_opt_set(is->agraph, "aresample_swr_opts", bp.str, 0);
  av_bprint_finalize(&bp, nullptr);

  const AudioParams& src = is->audio_filter_src;
  int n = snprintf(asrc_args, sizeof(asrc_args),
                   "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                   src.freq, av_get_sample_fmt_name(src.fmt), src.channels, 1,
                   src.freq);
  if (native_layout(&src.ch_layout) && src.ch_layout.u.mask)
    snprintf(asrc_args + n, sizeof(asrc_args) - n, ":channel_layout=0x%llx",
             static_cast<unsigned long long>(src.ch_layout.u.mask));

  ret = avfilter_graph_create_filter(
      &filt_asrc, avfilter_get_by_name("abuffer"), "ffplay_abuffer", asrc_args,
      nullptr, is->agraph);
  if (ret < 0)
    goto end;
  ret = avfilter_graph_create_filter(
      &filt_asink, avfilter_get_by_name("abuffersink"), "ffplay_abuffersink",
      nullptr, nullptr, is->agraph);
  if (ret < 0)
    goto end;
  if ((ret = av_opt_set_int_list(filt_asink, "sample_fmts", sample_fmts,
                                 AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN)) <
      0)
    goto end;
  if ((ret = av_opt_set_int(filt_asink, "all_channel_counts", 1,
                            AV_OPT_SEARCH_CHILDREN)) < 0)
    goto end;
  if (force_output_format) {
    char layout[128];
    const AudioParams& tgt = is->audio_tgt;
    int rates[] = {tgt.freq, -1};
    if (av_channel_layout_describe(&tgt.ch_layout, layout, sizeof(layout)) <
        0) {
      ret = AVERROR(EINVAL);
      goto end;
    }
    if ((ret = av_opt_set_int(filt_asink, "all_channel_counts", 0,
                              AV_OPT_SEARCH_CHILDREN)) < 0)
      goto end;
    if ((ret = av_opt_set(filt_asink, "ch_layouts", layout,
                          AV_OPT_SEARCH_CHILDREN)) < 0)
      goto end;
    if ((ret = av_opt_set_int_list(filt_asink, "sample_rates", rates, -1,
                                   AV_OPT_SEARCH_CHILDREN)) < 0)
      goto end;
  }
  last = filt_asink;
  if (volume != 100) {
    char value[32];
    AVFilterContext* vol = nullptr;
    snprintf(value, sizeof(value), "%1.2f", volume / 100.0);
    ret = avfilter_graph_create_filter(&vol, avfilter_get_by_name("volume"),
                                       "ffplay_volume", value, nullptr,
                                       is->agraph);
    if (ret < 0)
      goto end;
    if ((ret = avfilter_link(vol, 0, filt_asink, 0)) < 0)
      goto end;
    last = vol;
  }
  if ((ret = configure_filtergraph(is->agraph, afilters, filt_asrc, last)) < 0)
    goto end;
  is->in_audio_filter = filt_asrc;
  is->out_audio_filter = filt_asink;
  is->agraph_volume = volume;
end:
  if (ret < 0) {
    avfilter_graph_free(&is->agraph);
    is->in_audio_filter = is->out_audio_filter = nullptr;
  }
  return ret;
}

int configure_video_filters(FFPlayer* ffp,
                            AVFilterGraph* graph,
                            const char* vfilters,
                            AVFrame* frame) {
  VideoState* is = &ffp->is;
  static const AVPixelFormat pix_fmts[] = {
      AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NONE};
  char buffersrc_args[256];
  int ret;
  AVFilterContext* filt_src = nullptr;
  AVFilterContext* filt_out = nullptr;
  AVFilterContext* last_filter = nullptr;
  AVCodecParameters* codecpar = is->video_st->codecpar;
  AVRational fr = av_guess_frame_rate(is->ic, is->video_st, nullptr);
  AVBPrint bp;

  av_bprint_init(&bp, 0, AV_BPRINT_SIZE_AUTOMATIC);
  dict_args(&bp, ffp->opt.sws_dict, "sws_flags", "flags");
  if (bp.len)
    graph->scale_sws_opts = av_strdup(bp.str);
  av_bprint_finalize(&bp, nullptr);

  int n = snprintf(
      buffersrc_args, sizeof(buffersrc_args),
      "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
      frame->width, frame->height, frame->format, is->video_st->time_base.num,
      is->video_st->time_base.den, codecpar->sample_aspect_ratio.num,
      FFMAX(codecpar->sample_aspect_ratio.den, 1));
  if (fr.num && fr.den)
    snprintf(buffersrc_args + n, sizeof(buffersrc_args) - n,
             ":frame_rate=%d/%d", fr.num, fr.den);

  if ((ret = avfilter_graph_create_filter(
           &filt_src, avfilter_get_by_name("buffer"), "ffplay_buffer",
           buffersrc_args, nullptr, graph)) < 0)
    return ret;
  if ((ret = avfilter_graph_create_filter(
           &filt_out, avfilter_get_by_name("buffersink"), "ffplay_buffersink",
           nullptr, nullptr, graph)) < 0)
    return ret;
  // The devices read three 8-bit 4:2:0 planes: anything else is converted.
  if ((ret = av_opt_set_int_list(filt_out, "pix_fmts", pix_fmts,
                                 AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN)) < 0)
    return ret;

  last_filter = filt_out;
  auto insert = [&](const char* name, const char* label,
                    const char* arg) -> int {
    AVFilterContext* filt_ctx = nullptr;
    int r = avfilter_graph_create_filter(&filt_ctx, avfilter_get_by_name(name),
                                         label, arg, nullptr, graph);
    if (r < 0)
      return r;
    r = avfilter_link(filt_ctx, 0, last_filter, 0);
    if (r < 0)
      return r;
    last_filter = filt_ctx;
    return 0;
  };
  if (ffp->autorotate) {
    double theta = get_rotation(is->video_st);
    if (fabs(theta - 90) < 1.0) {
      ret = insert("transpose", "ffplay_transpose", "clock");
    } else if (fabs(theta - 180) < 1.0) {
      ret = insert("hflip", "ffplay_hflip", nullptr);
      if (ret >= 0)
        ret = insert("vflip", "ffplay_vflip", nullptr);
    } else if (fabs(theta - 270) < 1.0) {
      ret = insert("transpose", "ffplay_transpose", "cclock");
    } else if (fabs(theta) > 1.0) {
      char rotate_buf[64];
      snprintf(rotate_buf, sizeof(rotate_buf), "%f*PI/180", theta);
      ret = insert("rotate", "ffplay_rotate", rotate_buf);
    }
    if (ret < 0)
      return ret;
  }
  if ((ret = configure_filtergraph(graph, vfilters, filt_src, last_filter)) < 0)
    return ret;
  is->in_video_filter = filt_src;
  is->out_video_filter = filt_out;
  return ret;
}

static int audio_thread_body(FFPlayer* ffp);

int audio_thread(void* arg) {
  return run_announced(arg, "audio_decoder", audio_thread_body);
}

static int audio_thread_body(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  AVFrame* frame = av_frame_alloc();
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
    if (!got_frame)
      continue;
    {
      AudioParams& fs = is->audio_filter_src;
      const int volume = ffp->volume;
      bool volume_changed = volume != is->agraph_volume;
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
      af->duration =
          static_cast<double>(frame->nb_samples) / FFMAX(frame->sample_rate, 1);
      av_frame_move_ref(af->frame, frame);
      frame_queue_push(&is->sampq);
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
      const char* vf = ffp->vfilters_list && is->vfilter_idx < ffp->nb_vfilters
                           ? ffp->vfilters_list[is->vfilter_idx]
                           : nullptr;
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
      frame_rate = av_buffersink_get_frame_rate(is->out_video_filter);
    }
    ret = av_buffersrc_add_frame(is->in_video_filter, frame);
    if (ret < 0)
      break;
    while (ret >= 0) {
      is->frame_last_returned_time = ffp_time_s();
      ret = av_buffersink_get_frame_flags(is->out_video_filter, frame, 0);
      if (ret < 0) {
        if (ret == AVERROR_EOF)
          is->viddec.finished = is->viddec.pkt_serial;
        ret = 0;
        break;
      }
      is->frame_last_filter_delay = ffp_time_s() - is->frame_last_returned_time;
      if (fabs(is->frame_last_filter_delay) > AV_NOSYNC_THRESHOLD / 10.0)
        is->frame_last_filter_delay = 0;
      AVRational tb = av_buffersink_get_time_base(is->out_video_filter);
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
      av_frame_unref(frame);
      if (is->videoq.serial != is->viddec.pkt_serial)
        break;
    }
    if (ret < 0)
      break;
  }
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
    Frame* sp = frame_queue_peek_writable(&is->subpq);
    if (!sp)
      return 0;
    int got = decoder_decode_frame(ffp, &is->subdec, nullptr, &sp->sub);
    if (got < 0)
      break;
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

int stream_state_init(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  if (packet_queue_init(&is->videoq) < 0 ||
      packet_queue_init(&is->audioq) < 0 ||
      packet_queue_init(&is->subtitleq) < 0)
    return -1;
  if (frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1) <
          0 ||
      frame_queue_init(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0) <
          0 ||
      frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1) < 0)
    return -1;
  if (!(is->continue_read_thread = SDL_CreateCond()))
    return -1;
  if (!is->pause_mutex && !(is->pause_mutex = SDL_CreateMutex()))
    return -1;
  init_clock(&is->vidclk, &is->videoq.serial);
  init_clock(&is->audclk, &is->audioq.serial);
  init_clock(&is->extclk, nullptr);
  is->audio_clock_serial = -1;
  is->av_sync_type = ffp->av_sync_type;
  is->audio_volume = ffp->startup_volume;
  return 0;
}

int stream_component_open(FFPlayer* ffp, int stream_index) {
  VideoState* is = &ffp->is;
  AVFormatContext* ic = is->ic;
  AVCodecContext* avctx = nullptr;
  const AVCodec* codec = nullptr;
  const char* forced_codec_name = nullptr;
  AVDictionary* opts = nullptr;
  const AVDictionaryEntry* t = nullptr;
  int ret = 0;
  int stream_lowres = ffp->lowres;
  AVChannelLayout ch_layout{};
  int sample_rate = 0;

  if (!ic || stream_index < 0 ||
      stream_index >= static_cast<int>(ic->nb_streams))
    return -1;
  AVStream* st = ic->streams[stream_index];

  avctx = avcodec_alloc_context3(nullptr);
  if (!avctx)
    return AVERROR(ENOMEM);
  ret = avcodec_parameters_to_context(avctx, st->codecpar);
  if (ret < 0)
    goto fail;
  avctx->pkt_timebase = st->time_base;

  codec = avcodec_find_decoder(avctx->codec_id);
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      is->last_audio_stream = stream_index;
      forced_codec_name = ffp->audio_codec_name;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->last_subtitle_stream = stream_index;
      forced_codec_name = ffp->subtitle_codec_name;
      break;
    case AVMEDIA_TYPE_VIDEO:
      is->last_video_stream = stream_index;
      forced_codec_name = ffp->video_codec_name;
      break;
    default:
      break;
  }
  if (forced_codec_name)
    codec = avcodec_find_decoder_by_name(forced_codec_name);
  if (!codec) {
    if (forced_codec_name)
      av_log(nullptr, AV_LOG_WARNING,
             "No codec could be found with name '%s'\n", forced_codec_name);
    else
      av_log(nullptr, AV_LOG_WARNING,
             "No decoder could be found for codec %s\n",
             avcodec_get_name(avctx->codec_id));
    ret = AVERROR(EINVAL);
    goto fail;
  }
  avctx->codec_id = codec->id;
  if (stream_lowres > codec->max_lowres) {
    av_log(avctx, AV_LOG_WARNING,
           "The maximum value for lowres supported by the decoder is %d\n",
           codec->max_lowres);
    stream_lowres = codec->max_lowres;
  }
  avctx->lowres = stream_lowres;
  if (ffp->fast)
    avctx->flags2 |= AV_CODEC_FLAG2_FAST;

  // No "refcounted_frames": libavcodec 59 has no such option, so it would
  // stay unused and fail every open; frames are reference-counted anyway.
  opts = filter_codec_opts(ffp->opt.codec_opts, avctx->codec_id, ic, st, codec);
  if (!av_dict_get(opts, "threads", nullptr, 0))
    av_dict_set(&opts, "threads", "auto", 0);
  if (stream_lowres)
    av_dict_set_int(&opts, "lowres", stream_lowres, 0);
  if ((ret = avcodec_open2(avctx, codec, &opts)) < 0)
    goto fail;
  if ((t = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))) {
    av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
    ret = AVERROR_OPTION_NOT_FOUND;
    goto fail;
  }

  is->eof = 0;
  st->discard = AVDISCARD_DEFAULT;
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      if (!is->agraph) {
        AudioParams& fs = is->audio_filter_src;
        fs.freq = avctx->sample_rate;
        keep_layout(&fs.ch_layout, &avctx->ch_layout);
        fs.channels = fs.ch_layout.nb_channels;
        fs.fmt = avctx->sample_fmt;
        if ((ret = configure_audio_filters(ffp, ffp->afilters, 0)) < 0)
          goto fail;
      }
      sample_rate = av_buffersink_get_sample_rate(is->out_audio_filter);
      av_channel_layout_default(&ch_layout, 2);
      if ((ret = audio_open(ffp, &ch_layout, sample_rate, &is->audio_tgt)) < 0)
        goto fail;
      is->audio_hw_buf_size = ret;
      is->audio_src = is->audio_tgt;
      is->audio_buf_size = 0;
      is->audio_buf_index = 0;
      is->audio_diff_avg_coef = exp(log(0.01) / AUDIO_DIFF_AVG_NB);
      is->audio_diff_avg_count = 0;
      is->audio_diff_threshold = static_cast<double>(is->audio_hw_buf_size) /
                                 is->audio_tgt.bytes_per_sec;
      is->audio_stream = stream_index;
      is->audio_st = st;
      ffp_report_info(ffp, ffp->appctx, kReportACodec, __FILE_NAME__, __func__,
                      __LINE__, "%s", codec->name);
      if ((ret = decoder_init(&is->auddec, avctx, &is->audioq,
                              is->continue_read_thread)) < 0)
        goto fail;
      avctx = nullptr;
      if ((ic->iformat->flags &
           (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
          !ic->iformat->read_seek) {
        is->auddec.start_pts = st->start_time;
        is->auddec.start_pts_tb = st->time_base;
      }
      if ((ret = decoder_start(&is->auddec, audio_thread, "audio_decoder",
                               ffp)) < 0)
        goto out;
      ff_device_set(is->audio_device, kFFOptionPause, nullptr);
      if (start_voice_thread(ffp) < 0)
        ret = -1;
      break;
    }
    case AVMEDIA_TYPE_VIDEO:
      is->video_stream = stream_index;
      is->video_st = st;
      ffp_report_info(ffp, ffp->appctx, kReportVCodec, __FILE_NAME__, __func__,
                      __LINE__, "%s", codec->name);
      if ((ret = decoder_init(&is->viddec, avctx, &is->videoq,
                              is->continue_read_thread)) < 0)
        goto fail;
      avctx = nullptr;
      if ((ret = decoder_start(&is->viddec, video_thread, "video_decoder",
                               ffp)) < 0)
        goto out;
      is->queue_attachments_req = 1;
      ffp->video_width = st->codecpar->width;
      ffp->video_height = st->codecpar->height;
      ffp_notify(
          ffp, kNotifyVideoSize,
          ffp->video_width + static_cast<int64_t>(ffp->video_height) * 65536);
      if (start_refresh_thread(ffp) < 0)
        ret = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->subtitle_stream = stream_index;
      is->subtitle_st = st;
      if ((ret = decoder_init(&is->subdec, avctx, &is->subtitleq,
                              is->continue_read_thread)) < 0)
        goto fail;
      avctx = nullptr;
      if ((ret = decoder_start(&is->subdec, subtitle_thread, "subtitle_decoder",
                               ffp)) < 0)
        goto out;
      break;
    default:
      break;
  }
  goto out;

fail:
  avcodec_free_context(&avctx);
out:
  av_dict_free(&opts);
  return ret;
}

void stream_component_close(FFPlayer* ffp, int stream_index) {
  VideoState* is = &ffp->is;
  AVFormatContext* ic = is->ic;
  if (!ic || stream_index < 0 ||
      stream_index >= static_cast<int>(ic->nb_streams))
    return;
  AVCodecParameters* codecpar = ic->streams[stream_index]->codecpar;
  switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      decoder_abort(&is->auddec, &is->sampq);
      if (ffp->audio_tid) {
        SDL_WaitThread(ffp->audio_tid, nullptr);
        ffp->audio_tid = nullptr;
      }
      ff_device_close(&is->audio_device);
      decoder_destroy(&is->auddec);
      swr_free(&is->swr_ctx);
      av_freep(&is->audio_buf1);
      is->audio_buf1_size = 0;
      is->audio_buf = nullptr;
      atempo_close(&is->tempo);
      avfilter_graph_free(&is->agraph);
      is->in_audio_filter = is->out_audio_filter = nullptr;
      break;
    case AVMEDIA_TYPE_VIDEO:
      decoder_abort(&is->viddec, &is->pictq);
      decoder_destroy(&is->viddec);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      decoder_abort(&is->subdec, &is->subpq);
      decoder_destroy(&is->subdec);
      break;
    default:
      break;
  }
  ic->streams[stream_index]->discard = AVDISCARD_ALL;
  switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      is->audio_st = nullptr;
      is->audio_stream = -1;
      break;
    case AVMEDIA_TYPE_VIDEO:
      is->video_st = nullptr;
      is->video_stream = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->subtitle_st = nullptr;
      is->subtitle_stream = -1;
      break;
    default:
      break;
  }
}

void stream_close(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  is->abort_request = 1;
  if (is->read_tid) {
    SDL_WaitThread(is->read_tid, nullptr);
    is->read_tid = nullptr;
  }
  if (is->audio_stream >= 0)
    stream_component_close(ffp, is->audio_stream);
  if (is->video_stream >= 0)
    stream_component_close(ffp, is->video_stream);
  if (is->subtitle_stream >= 0)
    stream_component_close(ffp, is->subtitle_stream);
  // The output threads read the queues: they end before these go.
  for (SDL_Thread** t : {&ffp->refresh_tid, &ffp->audio_tid}) {
    if (*t)
      SDL_WaitThread(*t, nullptr);
    *t = nullptr;
  }
  ffi_close_input(&is->ic);
  avfilter_graph_free(&is->agraph);
  packet_queue_destroy(&is->videoq);
  packet_queue_destroy(&is->audioq);
  packet_queue_destroy(&is->subtitleq);
  frame_queue_destory(&is->pictq);
  frame_queue_destory(&is->sampq);
  frame_queue_destory(&is->subpq);
  if (is->continue_read_thread)
    SDL_DestroyCond(is->continue_read_thread);
  is->continue_read_thread = nullptr;
  if (is->pause_mutex)
    SDL_DestroyMutex(is->pause_mutex);
  is->pause_mutex = nullptr;
  sws_freeContext(is->img_convert_ctx);
  sws_freeContext(is->sub_convert_ctx);
  is->img_convert_ctx = is->sub_convert_ctx = nullptr;
  av_freep(&is->filename);
}
