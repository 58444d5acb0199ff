// The audio and video filter graphs between the decoders and the output
// queues, and the check that a picture suits the devices.
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "player/player/ff_decode.h"
#include "player/player/ff_decode_internal.h"
#include "player/player/ff_options.h"

namespace {

// The bound is inclusive and holds for each side alone: a width of 16384 passes
// picture_for_device, 16385 is refused.
constexpr int kMaxSide = 16384;

// Only in native order is the mask in the layout's union meaningful, and only then does the layout
// surely own no heap memory. Callers rely on this before reading u.mask or copying the struct by
// assignment.
bool native_layout(const AVChannelLayout* layout) {
  return layout->order == AV_CHANNEL_ORDER_NATIVE;
}

// Joins source to sink, through the filters of the text if there is one, then configures the whole
// graph. sink_ctx need not be the real sink: callers pass the head of a chain already linked to
// it, so the text's filters run before volume or rotation. On failure the graph is left for the
// caller to free.
int configure_filtergraph(AVFilterGraph* graph,
                          const char* filtergraph,
                          AVFilterContext* source_ctx,
                          AVFilterContext* sink_ctx) {
  int ret;
  // Counted before parsing, to tell older filters from parsed ones. With 3 older and 2 parsed, the
  // swap loop below trades slots 0 and 3, then 1 and 4. Without a text the difference is 0 and
  // nothing moves.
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
    // The names are seen from the text's side: the source's open output feeds the label "in", and
    // the sink's open input takes the label "out". These are also the parser's defaults for
    // unlabelled ends.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_ctx;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_ctx;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // The parser takes both lists and hands back what stays unconnected, so they are freed at the
    // end on success too.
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
  // Formats are negotiated here, and converters are inserted where two neighbours disagree.
  // Options for those converters must therefore be on the graph before this call.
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
    // A null `from` turns renaming off. With "sws_flags" and "flags", an entry sws_flags=bicubic
    // is written as "flags=bicubic:".
    const char* key = from && !strcmp(e->key, from) ? to : e->key;
    av_bprintf(bp, "%s=%s:", key, e->value);
  }
  // len counts the full text even when the buffer had to cut it, so the test against size keeps
  // the write inside the buffer. An empty dictionary leaves len at 0 and nothing to trim.
  if (bp->len && bp->len < bp->size)
    bp->str[--bp->len] = '\0';
}

}  // namespace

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

// The layout as AudioParams keep it: native order, else the default of its
// channel count.
void keep_layout(AVChannelLayout* out, const AVChannelLayout* in) {
  // Plain assignment is enough for a native layout, which has no allocated channel map to
  // duplicate. A two-channel layout of another order becomes stereo.
  if (native_layout(in))
    *out = *in;
  else
    av_channel_layout_default(out, in->nb_channels);
}

// May replace the frame's contents, not just test them: a picture with a negative line size is
// copied into fresh buffers. When the result is false the frame is as it was.
bool picture_for_device(AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_YUV420P &&
      frame->format != AV_PIX_FMT_YUVJ420P)
    return false;
  if (frame->width < 1 || frame->width > kMaxSide || frame->height < 1 ||
      frame->height > kMaxSide)
    return false;
  // A negative line size means rows stored bottom up, as a vertical flip filter can produce by
  // moving pointers alone. The copy below lays them top down.
  if (frame->linesize[0] >= 0 && frame->linesize[1] >= 0 &&
      frame->linesize[2] >= 0)
    return true;
  AVFrame* copy = av_frame_alloc();
  if (!copy)
    return false;
  // av_frame_get_buffer sizes the planes from these three fields, so they must be set first.
  copy->format = frame->format;
  copy->width = frame->width;
  copy->height = frame->height;
  bool ok = av_frame_get_buffer(copy, 0) >= 0 &&
            av_frame_copy(copy, frame) >= 0 &&
            av_frame_copy_props(copy, frame) >= 0;
  if (ok) {
    // av_frame_move_ref overwrites its destination without releasing it, so the old buffers would
    // leak without this unref.
    av_frame_unref(frame);
    av_frame_move_ref(frame, copy);
  }
  av_frame_free(&copy);
  return ok;
}

// Rebuilds is->agraph as source, afilters, volume, sink, with audio_filter_src as input and signed
// 16-bit samples as output. With force_output_format the sink is also pinned to the rate and
// layout of audio_tgt, otherwise both follow from the filters.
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
  // Read once, so the filter built below and agraph_volume agree even if ffp->volume changes
  // meanwhile.
  const int32_t volume = ffp->volume;

  avfilter_graph_free(&is->agraph);
  if (!(is->agraph = avfilter_graph_alloc()))
    return AVERROR(ENOMEM);
  // The thread count has to be set before the first filter is added to the graph.
  is->agraph->nb_threads = filter_graph_threads(ffp, afilters != nullptr);

  av_bprint_init(&bp, 0, AV_BPRINT_SIZE_AUTOMATIC);
  dict_args(&bp, ffp->opt.swr_opts, nullptr, nullptr);
  if (bp.len)
    av_opt_set(is->agraph, "aresample_swr_opts", bp.str, 0);
  av_bprint_finalize(&bp, nullptr);

  const AudioParams& src = is->audio_filter_src;
  // The time base is one sample, so timestamps entering the graph count samples: at 48000 Hz it is
  // 1/48000.
  int n = snprintf(asrc_args, sizeof(asrc_args),
                   "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                   src.freq, av_get_sample_fmt_name(src.fmt), src.channels, 1,
                   src.freq);
  // Native stereo adds ":channel_layout=0x3". Without a known mask the source goes by its channel
  // count alone.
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
  // Lets the sink take any channel count, even one without a known layout. The forced case
  // withdraws this, or the layout list would not bind.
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
  // The chain grows backwards from the sink; `last` is the filter whose input is still open.
  last = filt_asink;
  // At 100 the gain would be 1, so no filter is added. A volume of 55 gives "0.55".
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
  // Both pointers belong to the graph and die with it, hence the reset on failure below.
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

// Builds source, vfilters, rotation, sink in the caller's graph. Errors return at once without
// freeing that graph, and the filter pointers in `is` change only on success.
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
  // The text becomes the options of scalers the graph inserts by itself, where the flags option
  // has no prefix.
  dict_args(&bp, ffp->opt.sws_dict, "sws_flags", "flags");
  if (bp.len)
    graph->scale_sws_opts = av_strdup(bp.str);
  av_bprint_finalize(&bp, nullptr);

  // Size and format come from the frame itself, while timestamps are taken in the stream's time
  // base. An unset aspect of 0/0 is passed as 0/1, avoiding a zero denominator.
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
  // Puts a new filter in front of last_filter, so the one inserted last is the first to see the
  // picture.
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
  // Angles within one degree of a quarter turn use exact flips or transposes. Others above one
  // degree go to rotate, which wants radians: 45 gives "45.000000*PI/180". Smaller ones are
  // ignored.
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
    // If nothing was inserted, ret still holds the non-negative result of setting the pixel
    // formats.
    if (ret < 0)
      return ret;
  }
  if ((ret = configure_filtergraph(graph, vfilters, filt_src, last_filter)) < 0)
    return ret;
  is->in_video_filter = filt_src;
  is->out_video_filter = filt_out;
  return ret;
}
