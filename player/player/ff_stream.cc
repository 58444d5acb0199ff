// One stream's decoder opened (codec, options, filter graph, device and
// threads) and closed, and the player state's queues, clocks and locks made
// and undone around them.
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "player/cef/ff_device.h"
#include "player/player/atempo.h"
#include "player/player/ff_decode.h"
#include "player/player/ff_decode_internal.h"
#include "player/player/ff_input.h"
#include "player/player/ff_options.h"
#include "player/player/ff_output.h"

// Each frame thread holds back one picture before the first comes out and
// starts with its own copy of the decoder: the automatic count, a thread per
// core, put some 30 ms before the first picture after the open and every
// seek, and tens more on a busy machine, where the threads wait for cores.
// Two decode pictures up to 1080p in real time with room; larger ones get
// four.
int video_decoder_threads(int width, int height, int cores) {
  // The product is taken in 64 bits so that large sizes cannot overflow. The limit uses 1088
  // because 1080 lines are often coded as 1088: such a picture still gets 2 threads, while
  // 3840x2160 gets 4.
  const int wanted = static_cast<int64_t>(width) * height > 1920 * 1088 ? 4 : 2;
  // A machine with fewer cores gets fewer threads, but at least one, even if the count comes in as
  // 0.
  return std::clamp(cores, 1, wanted);
}

// Returns -1 at the first failure and leaves in place what was already made; stream_close tests
// these handles before it frees them.
int stream_state_init(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  if (packet_queue_init(&is->videoq) < 0 ||
      packet_queue_init(&is->audioq) < 0 ||
      packet_queue_init(&is->subtitleq) < 0)
    return -1;
  // Each frame queue is tied to the packet queue of its own stream, whose abort flag ends its
  // waits. Pictures and samples keep the last frame shown; subtitles do not.
  if (frame_queue_init(&is->pictq, &is->videoq, VIDEO_PICTURE_QUEUE_SIZE, 1) <
          0 ||
      frame_queue_init(&is->subpq, &is->subtitleq, SUBPICTURE_QUEUE_SIZE, 0) <
          0 ||
      frame_queue_init(&is->sampq, &is->audioq, SAMPLE_QUEUE_SIZE, 1) < 0)
    return -1;
  if (!(is->continue_read_thread = SDL_CreateCond()))
    return -1;
  // This lock and the refresh pair are made only when missing, so ones that already exist stay in
  // use.
  if (!is->pause_mutex && !(is->pause_mutex = SDL_CreateMutex()))
    return -1;
  if (!is->refresh_mutex && !(is->refresh_mutex = SDL_CreateMutex()))
    return -1;
  if (!is->refresh_cond && !(is->refresh_cond = SDL_CreateCond()))
    return -1;
  // The clocks get the address of the queue's serial rather than its value, so a later flush is
  // visible through it. The external clock belongs to no queue.
  init_clock(&is->vidclk, &is->videoq.serial);
  init_clock(&is->audclk, &is->audioq.serial);
  init_clock(&is->extclk, nullptr);
  is->audio_clock_serial = -1;
  is->av_sync_type = ffp->av_sync_type;
  is->audio_volume = ffp->startup_volume;
  return 0;
}

// Until decoder_init succeeds, this function owns the codec context and errors leave through fail,
// which frees it. After that the decoder owns it, avctx is cleared and errors leave through out.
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
  // The decoder needs the stream's time base to interpret packet timestamps.
  avctx->pkt_timebase = st->time_base;

  codec = avcodec_find_decoder(avctx->codec_id);
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // Remembered before the open can fail, so the last choice is kept even if this stream does
      // not open.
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
  // A forced name replaces the default decoder outright: if it is unknown, codec becomes null and
  // the open fails without falling back.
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
  // A forced decoder may have another id than the stream, and avcodec_open2 rejects a context
  // whose id does not match the codec.
  avctx->codec_id = codec->id;
  // Too high a value is lowered, not refused: a request for 3 on a decoder whose maximum is 0
  // decodes at full size.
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
  // A thread count among the codec options wins. Otherwise video gets the small count worked out
  // above, and other streams leave it to libavcodec.
  if (!av_dict_get(opts, "threads", nullptr, 0)) {
    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO)
      av_dict_set_int(
          &opts, "threads",
          video_decoder_threads(avctx->width, avctx->height, av_cpu_count()),
          0);
    else
      av_dict_set(&opts, "threads", "auto", 0);
  }
  if (stream_lowres)
    av_dict_set_int(&opts, "lowres", stream_lowres, 0);
  if ((ret = avcodec_open2(avctx, codec, &opts)) < 0)
    goto fail;
  // avcodec_open2 removes the options it used, so an entry still present was not recognised, and
  // the open fails rather than ignore it.
  if ((t = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))) {
    av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
    ret = AVERROR_OPTION_NOT_FOUND;
    goto fail;
  }

  is->eof = 0;
  // Undoes the AVDISCARD_ALL that stream_component_close sets, without which a reopened stream
  // would deliver no packets.
  st->discard = AVDISCARD_DEFAULT;
  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      // An existing graph is kept. A new one takes its input format from the opened codec context
      // and must be ready before the sink is asked for its rate.
      if (!is->agraph) {
        AudioParams& fs = is->audio_filter_src;
        fs.freq = avctx->sample_rate;
        keep_layout(&fs.ch_layout, &avctx->ch_layout);
        fs.channels = fs.ch_layout.nb_channels;
        fs.fmt = avctx->sample_fmt;
        if ((ret = configure_audio_filters(ffp, ffp->afilters, 0)) < 0)
          goto fail;
      }
      // The rate comes from the end of the filter graph, not from the codec, because filters may
      // change it. The device is asked for two channels whatever the source has.
      sample_rate = av_buffersink_get_sample_rate(is->out_audio_filter);
      av_channel_layout_default(&ch_layout, 2);
      if ((ret = audio_open(ffp, &ch_layout, sample_rate, &is->audio_tgt)) < 0)
        goto fail;
      // On success audio_open returns the device's buffer size in bytes.
      is->audio_hw_buf_size = ret;
      is->audio_src = is->audio_tgt;
      is->audio_buf_size = 0;
      is->audio_buf_index = 0;
      // Raised to the power AUDIO_DIFF_AVG_NB this gives 0.01, so a difference that many updates
      // old has only 1% of its weight left in the running average.
      is->audio_diff_avg_coef = exp(log(0.01) / AUDIO_DIFF_AVG_NB);
      is->audio_diff_avg_count = 0;
      // The buffer's length in seconds: 8192 bytes at 192000 bytes per second, which is 48 kHz
      // 16-bit stereo, give about 0.043. Differences between the clocks finer than one buffer
      // cannot be measured reliably.
      is->audio_diff_threshold = static_cast<double>(is->audio_hw_buf_size) /
                                 is->audio_tgt.bytes_per_sec;
      is->audio_stream = stream_index;
      is->audio_st = st;
      ffp_report_info(ffp, ffp->appctx, kReportACodec, __FILE_NAME__, __func__,
                      __LINE__, "%s", codec->name);
      if ((ret = decoder_init(&is->auddec, avctx, &is->audioq,
                              is->continue_read_thread)) < 0)
        goto fail;
      // The decoder owns the context now; clearing the pointer keeps the fail path from freeing it
      // a second time.
      avctx = nullptr;
      // Applies to containers that have at least one of these flags and no read_seek of their own:
      // the decoder is given the stream's start time to count from.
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
      // If this fails, the decoder thread keeps running and only the result reports it;
      // stream_component_close takes the stream down.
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
      // Both sizes travel in one number, width in the low 16 bits and height above: 1920x1080
      // becomes 1080 * 65536 + 1920 = 70780800. The product is taken in 64 bits so that it cannot
      // overflow an int.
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

// avctx is null here if it was never made or already handed over, which avcodec_free_context
// accepts. Control then runs on into out, so the options are freed on success and failure alike.
fail:
  avcodec_free_context(&avctx);
out:
  av_dict_free(&opts);
  return ret;
}

// Needs the input still open, since the stream's type is read from it. An index out of range is
// ignored.
void stream_component_close(FFPlayer* ffp, int stream_index) {
  VideoState* is = &ffp->is;
  AVFormatContext* ic = is->ic;
  if (!ic || stream_index < 0 ||
      stream_index >= static_cast<int>(ic->nb_streams))
    return;
  AVCodecParameters* codecpar = ic->streams[stream_index]->codecpar;
  switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // The abort comes before the join: the audio thread may be waiting for a frame that will no
      // longer come.
      decoder_abort(&is->auddec, &is->sampq);
      if (ffp->audio_tid) {
        SDL_WaitThread(ffp->audio_tid, nullptr);
        ffp->audio_tid = nullptr;
      }
      // Closed only after the thread that feeds it has ended.
      ff_device_close(&is->audio_device);
      decoder_destroy(&is->auddec);
      swr_free(&is->swr_ctx);
      av_freep(&is->audio_buf1);
      is->audio_buf1_size = 0;
      // Cleared with the buffer above, so that it cannot go on pointing at freed memory.
      is->audio_buf = nullptr;
      atempo_close(&is->tempo);
      // Freeing the graph frees its filters too, hence the two cleared pointers. With agraph null,
      // the next audio open builds a new graph.
      avfilter_graph_free(&is->agraph);
      is->in_audio_filter = is->out_audio_filter = nullptr;
      break;
    // Ends the decoder only; the refresh thread is joined in stream_close.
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
  // Tells the demuxer to drop this stream's packets while no decoder takes them.
  ic->streams[stream_index]->discard = AVDISCARD_ALL;
  switch (codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // The stream pointer and index are reset only after the threads above have ended.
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

// Takes the player down in order of use: the reader first, then decoders and output threads, then
// the input, and last the queues and locks they shared.
void stream_close(FFPlayer* ffp) {
  VideoState* is = &ffp->is;
  // Set before the join, so that the read thread is told to stop before it is waited for.
  is->abort_request = 1;
  if (is->read_tid) {
    SDL_WaitThread(is->read_tid, nullptr);
    is->read_tid = nullptr;
  }
  // The components close while the input is still open, because stream_component_close returns at
  // once without it.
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
  join_prepare_thread(ffp);
  ff_device_close(&is->prepared_video_device);
  ffi_close_input(&is->ic);
  // Does nothing if closing the audio stream already freed the graph; otherwise it frees one left
  // over, for example by an open that failed after building it.
  avfilter_graph_free(&is->agraph);
  // No thread uses the queues by now, so they can go without further waiting.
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
  if (is->refresh_cond)
    SDL_DestroyCond(is->refresh_cond);
  is->refresh_cond = nullptr;
  if (is->refresh_mutex)
    SDL_DestroyMutex(is->refresh_mutex);
  is->refresh_mutex = nullptr;
  // sws_freeContext accepts null but does not clear the caller's pointer, so both are reset by
  // hand.
  sws_freeContext(is->img_convert_ctx);
  sws_freeContext(is->sub_convert_ctx);
  is->img_convert_ctx = is->sub_convert_ctx = nullptr;
  av_freep(&is->filename);
}
