/*
 * Wraps libavformat's demux calls so that the framework still does the work while failures and
 * seek steps are also reported. Opening does the most: it opens the byte stream, picks a format
 * from a fixed list, with separate demuxers put in for flv and dafh, and passes both to
 * avformat_open_input. The format context and the record from mx_format_record carry state between
 * calls: open stores the app context and the stream in the record, and reads stop on the error
 * kept there. Seeking by range is built from single seeks, and these work out afterwards what to
 * report. The seek, play and pause calls need a context whose input format is already set.
 */
#include "media_ext/mx_demux.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include "media_ext/mx_avio.h"
#include "media_ext/mx_dafh.h"
#include "media_ext/mx_dafh_manifest.h"
#include "media_ext/mx_flv.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_report.h"

// Listed compares entries whole, so the mov entry has to stay the exact comma-joined name the
// framework gives that demuxer. A bare "mp4" matches nothing there, though it does count as a name
// in the whitelist ListText builds.
const char* const kMxDemuxerNames[] = {
    "aac",  "amr",    "amrnb",     "amrwb", "dafh", "ffmetadata",
    "flac", "flv",    "h264",      "hevc",  "hls",  "mov,mp4,m4a,3gp,3g2,mj2",
    "mp3",  "mpegts", "mpegtsraw",
};
const int kMxDemuxerCount =
    static_cast<int>(sizeof(kMxDemuxerNames) / sizeof(kMxDemuxerNames[0]));

namespace {

constexpr int kProbeBytes = 2048;
constexpr const char* kMovName = "mov,mp4,m4a,3gp,3g2,mj2";
// The code a report of a missing play or pause operation passes.
constexpr int kNoOperationCode = -78;

bool Listed(const char* name) {
  for (int i = 0; i < kMxDemuxerCount; ++i) {
    if (!strcmp(kMxDemuxerNames[i], name))
      return true;
  }
  return false;
}

// The format our build uses for a name; null when it offers none.
const AVInputFormat* Resolve(const AVInputFormat* fmt) {
  if (!fmt || !Listed(fmt->name))
    return nullptr;
  // A framework record named flv or dafh is swapped for ours here, so a caller who passes the
  // framework's own format still gets our demuxer.
  if (!strcmp(fmt->name, "flv"))
    return &mx_flv_demuxer.base;
  if (!strcmp(fmt->name, "dafh"))
    return &mx_dafh_demuxer.base;
  return fmt;
}

// The text is built on the first call and kept for the life of the process, so the returned
// reference stays valid.
const std::string& ListText() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < kMxDemuxerCount; ++i) {
      if (i)
        t += ',';
      // The list takes names, so the one with commas goes in as its parts.
      t += kMxDemuxerNames[i];
    }
    return t;
  }();
  return text;
}

bool IsMov(const AVFormatContext* s) {
  return s && s->iformat && !strcmp(s->iformat->name, kMovName);
}

// The first bytes of a stream, left in its buffer for the reader.
int PeekProbe(AVIOContext* pb, uint8_t* buf, int size) {
  int64_t start = avio_tell(pb);
  // A failed read, end of file included, becomes a count of 0 below, so the framework's probe gets
  // its own try at the stream and its error is the one passed on. Only a failed return to the
  // start is an error here, since later readers would miss the first bytes.
  int got = avio_read(pb, buf, size);
  if (avio_seek(pb, start, SEEK_SET) != start)
    return AVERROR(EIO);
  return got < 0 ? 0 : got;
}

// The framework's choice of format for a stream, or ours in its place.
int ChooseFormat(AVFormatContext* s,
                 AVIOContext* pb,
                 const char* url,
                 const AVInputFormat** out) {
  // Probes may read a little past the data they are given, so the buffer has zeroed padding beyond
  // the bytes that are read.
  uint8_t buf[kProbeBytes + AVPROBE_PADDING_SIZE] = {};
  int got = PeekProbe(pb, buf, kProbeBytes);
  if (got < 0)
    return got;
  // Our two probes run before the framework's and the first positive score wins, dafh ahead of
  // flv; scores are not compared with each other or with the framework's.
  if (dafh_probe(buf, got) > 0) {
    *out = &mx_dafh_demuxer.base;
    return 0;
  }
  if (mx_flv_probe(buf, got) > 0) {
    *out = &mx_flv_demuxer.base;
    return 0;
  }
  const AVInputFormat* fmt = nullptr;
  int ret = av_probe_input_buffer2(pb, &fmt, url, s, 0, s->format_probesize);
  *out = ret < 0 ? nullptr : Resolve(fmt);
  // What no content probe takes goes by its extension, as the framework
  // does for its own formats; a network URL's query does not count.
  std::string path = url ? url : "";
  if (path.find("://") != std::string::npos && path.compare(0, 5, "file:"))
    path = path.substr(0, path.find_first_of("?#"));
  // An extension match also overrides a probe that returned an error, which is why ret is looked
  // at only afterwards.
  if (!*out && av_match_ext(path.c_str(), mx_dafh_demuxer.base.extensions)) {
    *out = &mx_dafh_demuxer.base;
    return 0;
  }
  if (ret < 0)
    return ret;
  // A format the framework recognised but the list lacks was turned to null by Resolve and ends
  // here as an invalid argument.
  return *out ? 0 : AVERROR(EINVAL);
}

}  // namespace

// Compares addresses, not names: only these two records have the extra operations behind their
// base, so a framework format that is also called flv must not be taken for an MxInputFormat.
const MxInputFormat* mx_input_format_of(const AVFormatContext* s) {
  if (s && s->iformat == &mx_flv_demuxer.base)
    return &mx_flv_demuxer;
  if (s && s->iformat == &mx_dafh_demuxer.base)
    return &mx_dafh_demuxer;
  return nullptr;
}

int mx_add_index_entry(AVStream* st,
                       int64_t pos,
                       int64_t timestamp,
                       int size,
                       int distance,
                       int flags) {
  int ret = av_add_index_entry(st, pos, timestamp, size, distance, flags);
  if (ret == AVERROR(EINVAL))
    MX_TRACE_AS("ff_add_index_entry", nullptr, "AVERROR(EINVAL)");
  else if (ret < 0)
    MX_REPORT_AS("ff_add_index_entry", nullptr, AV_LOG_TRACE, -1, "-1");
  return ret;
}

int mx_set_extradata(AVCodecParameters* par, const uint8_t* data, int size) {
  // The old buffer goes first, so each failure below leaves null extradata with size 0. For the
  // same reason data must not point into the extradata being replaced.
  av_freep(&par->extradata);
  par->extradata_size = 0;
  // The upper bound keeps size plus padding within an int. With a padding of 64, 2147483582 is the
  // largest size accepted and the sum is 2147483646.
  if (size < 0 || size >= INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
    MX_TRACE_AS("ff_alloc_extradata", nullptr, "AVERROR(EINVAL)");
    return AVERROR(EINVAL);
  }
  par->extradata =
      static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) {
    MX_TRACE_AS("ff_alloc_extradata", nullptr, "AVERROR(ENOMEM)");
    return AVERROR(ENOMEM);
  }
  // Null data leaves a zeroed buffer of the full size for the caller to fill, as mx_get_extradata
  // does. Size 0 still allocates the padding, so extradata is then non-null.
  if (data && size)
    memcpy(par->extradata, data, size);
  par->extradata_size = size;
  return 0;
}

int mx_get_extradata(AVFormatContext* s,
                     AVCodecParameters* par,
                     AVIOContext* pb,
                     int size) {
  int ret = mx_set_extradata(par, nullptr, size);
  if (ret < 0) {
    MX_TRACE_AS("ff_get_extradata", s, "ret:%d", ret);
    return ret;
  }
  ret = avio_read(pb, par->extradata, size);
  // A short read counts as failure, and the partly filled buffer is dropped so that no decoder
  // sees it. A read error is returned as it is; a merely short count becomes invalid data.
  if (ret != size) {
    av_freep(&par->extradata);
    par->extradata_size = 0;
    av_log(s, AV_LOG_ERROR, "Failed to read extradata of size %d\n", size);
    return ret < 0 ? ret : AVERROR_INVALIDDATA;
  }
  return 0;
}

int mx_add_param_change(AVPacket* pkt,
                        int32_t channels,
                        uint64_t channel_layout,
                        int32_t sample_rate,
                        int32_t width,
                        int32_t height) {
  if (!pkt) {
    MX_TRACE_AS("ff_add_param_change", nullptr, "AVERROR(EINVAL)");
    return AVERROR(EINVAL);
  }
  // The side data's flag values (channel count 1, layout 2, rate 4,
  // dimensions 8), then each present value little-endian.
  uint32_t flags = 0;
  // The size must be the sum of exactly what is written below. Channels 2 and rate 44100 give 4 +
  // 4 + 4 = 12 bytes and flags 1 | 4 = 5; all fields together give 28 bytes and flags 15. A zero
  // argument means the value is absent, but width and height go as a pair once either is set.
  int size = 4;
  if (channels) {
    size += 4;
    flags |= 1;
  }
  if (channel_layout) {
    size += 8;
    flags |= 2;
  }
  if (sample_rate) {
    size += 4;
    flags |= 4;
  }
  if (width || height) {
    size += 8;
    flags |= 8;
  }
  // The packet owns this block, so nothing here frees it.
  uint8_t* d = av_packet_new_side_data(pkt, AV_PKT_DATA_PARAM_CHANGE, size);
  if (!d) {
    MX_TRACE_AS("ff_add_param_change", nullptr, "AVERROR(ENOMEM)");
    return AVERROR(ENOMEM);
  }
  AV_WL32(d, flags);
  d += 4;
  if (channels) {
    AV_WL32(d, channels);
    d += 4;
  }
  if (channel_layout) {
    AV_WL64(d, channel_layout);
    d += 8;
  }
  if (sample_rate) {
    AV_WL32(d, sample_rate);
    d += 4;
  }
  if (width || height) {
    AV_WL32(d, width);
    AV_WL32(d + 4, height);
  }
  return 0;
}

extern "C" {

int mx_avformat_open_input(AVFormatContext** ps,
                           const char* url,
                           const AVInputFormat* fmt,
                           AVDictionary** options) {
  APPCtx* app = get_appctx_from_dict(options);
  // Reports before the format context is usable go through this one.
  NullCtx substitute = {&nul_class.base, app};
  // A context passed in is taken over: the caller's pointer is cleared at once and set again only
  // on success, so after a failure it is null and the context is gone.
  AVFormatContext* s = *ps ? *ps : mx_avformat_alloc_context();
  *ps = nullptr;
  if (!s) {
    MX_TRACE_AS("avformat_open_input", &substitute, "AVERROR(ENOMEM)");
    return AVERROR(ENOMEM);
  }
  MxFormatRecord* rec = mx_format_record(s);
  if (rec && !rec->app_ctx)
    rec->app_ctx = app;
  if (!rec) {  // the caller's own context: nested opens still go through us
    s->io_open = mx_io_open;
    s->io_close2 = mx_io_close2;
  }
  // Work is done on a copy, so a failure before avformat_open_input is reached frees the copy and
  // leaves the caller's dictionary in place.
  AVDictionary* tmp = nullptr;
  if (options)
    av_dict_copy(&tmp, *options, 0);
  bool had_appctx =
      app || (options && av_dict_get(*options, "appctx", nullptr, 0));
  std::string appctx_text;
  if (had_appctx)
    appctx_text = av_dict_get(*options, "appctx", nullptr, 0)->value;

  int ret = 0;
  AVIOContext* own_pb = nullptr;
  const AVInputFormat* chosen = nullptr;
  // Only for failures before avformat_open_input, which frees the context itself when it fails.
  // own_pb holds just the stream opened here, so a stream the caller supplied is not closed.
  auto fail = [&](int err) {
    MX_TRACE_AS("avformat_open_input", &substitute, "ret:%d", err);
    av_dict_free(&tmp);
    mx_avio_closep(&own_pb);
    mx_avformat_free_context(s);
    return err;
  };

  if (fmt) {
    chosen = Resolve(fmt);
    if (!chosen)
      return fail(AVERROR(EINVAL));
  }
  // Set only when the caller gave no whitelist, either in the context or as an option.
  if (!s->format_whitelist && !av_dict_get(tmp, "format_whitelist", nullptr, 0))
    s->format_whitelist = av_strdup(ListText().c_str());
  // The stream is opened here and not by the framework because ChooseFormat has to read it before
  // a format is settled. A stream from the caller, or a chosen format that needs no file, skips
  // this.
  if (!s->pb && !(chosen && (chosen->flags & AVFMT_NOFILE))) {
    // The framework's own open reads the context's URL, which its open sets
    // later.
    bool lent_url = !s->url;
    if (lent_url)
      s->url = av_strdup(url ? url : "");
    ret = mx_io_open(s, &own_pb, url, AVIO_FLAG_READ | s->avio_flags, &tmp);
    if (lent_url)
      av_freep(&s->url);
    if (ret < 0) {
      MX_TRACE_AS("init_input", s, "ret:%d", ret);
      return fail(ret);
    }
    // A context that already has a stream is treated by the framework as using custom I/O, which
    // it does not close. Whoever opened it must, hence own_pb is kept in the record below and
    // closed here on failure.
    s->pb = own_pb;
    // A null value deletes the entry, so this option reaches mx_io_open but not the framework's
    // open or the leftover options.
    av_dict_set(&tmp, "plh", nullptr, 0);
  }
  if (!chosen && s->pb) {
    ret = ChooseFormat(s, s->pb, url, &chosen);
    if (ret < 0)
      return fail(ret);
  }
  // hls keeps one connection of its own http for every segment when
  // persistent, whatever the caller asks, so its segments would leave our
  // layer; the caller's value is not taken and stays in the leftover.
  const bool hls = chosen && !strcmp(chosen->name, "hls");
  const AVDictionaryEntry* given =
      hls ? av_dict_get(tmp, "http_persistent", nullptr, 0) : nullptr;
  const bool persistent = given;
  // The value is copied because the entry belongs to tmp and is replaced by the next av_dict_set.
  // The separate flag tells an empty value from an absent one.
  const std::string callers_persistent = given ? given->value : "";
  if (hls)
    av_dict_set(&tmp, "http_persistent", "0", 0);
  if (rec)
    rec->own_pb = own_pb;
  ret = avformat_open_input(&s, url, chosen, &tmp);
  // Puts the caller's view back, on failure too: a caller who passed "1" finds "1" again, and one
  // who passed nothing finds no entry, as null removes the "0".
  if (hls)
    av_dict_set(&tmp, "http_persistent",
                persistent ? callers_persistent.c_str() : nullptr, 0);
  // Our demuxer took its copy of the context; the caller still sees it.
  if (had_appctx && !av_dict_get(tmp, "appctx", nullptr, 0))
    av_dict_set(&tmp, "appctx", appctx_text.c_str(), 0);
  // From here on the caller's dictionary is replaced by the leftover options whether or not the
  // open succeeded.
  if (options) {
    av_dict_free(options);
    *options = tmp;
  } else {
    av_dict_free(&tmp);
  }
  if (ret < 0) {
    MX_TRACE_AS("avformat_open_input", &substitute, "ret:%d", ret);
    // The framework freed the context but leaves custom streams alone.
    mx_avio_closep(&own_pb);
    // The context was freed by the framework and not by mx_avformat_free_context, so the record
    // has to be released separately. The trace above uses the substitute because the context no
    // longer exists.
    av_free(rec);
    return ret;
  }
  if (rec)
    rec->header_read = 1;
  *ps = s;
  return 0;
}

int mx_avformat_find_stream_info(AVFormatContext* s, AVDictionary** options) {
  // Analysis is skipped only if there is at least one stream and each carries fpts or fdts in its
  // metadata. If one of two streams lacks both, the full analysis runs.
  if (av_dict_get(s->metadata, "hasFastInfo", nullptr, 0)) {
    bool all = s->nb_streams > 0;
    for (unsigned i = 0; i < s->nb_streams && all; ++i) {
      AVDictionary* m = s->streams[i]->metadata;
      all = av_dict_get(m, "fpts", nullptr, 0) ||
            av_dict_get(m, "fdts", nullptr, 0);
    }
    if (all)
      return 0;
  }
  // Five seconds for every format: the framework gives FLV ninety.
  if (!s->max_analyze_duration && s->iformat &&
      !strcmp(s->iformat->name, "flv"))
    s->max_analyze_duration = 5 * AV_TIME_BASE;
  return avformat_find_stream_info(s, options);
}

int mx_input_failure(const AVFormatContext* s) {
  const MxFormatRecord* rec = mx_format_record(s);
  return rec ? rec->nested_error : 0;
}

int mx_av_read_frame(AVFormatContext* s, AVPacket* pkt) {
  // Checked before the framework is called, so once the record holds an error no further packet is
  // delivered, even if the stream could still be read.
  const int failed = mx_input_failure(s);
  if (failed < 0)
    return failed;
  int ret = av_read_frame(s, pkt);
  if (ret < 0 && ret != AVERROR_EOF) {
    MX_TRACE_AS("ff_read_packet", s, "ret:%d", ret);
    if (ret == AVERROR(EAGAIN))
      MX_REPORT_AS("read_frame_internal", s, AV_LOG_TRACE, -35, "ret:%d", ret);
    if (IsMov(s))
      MX_TRACE_AS("mov_read_packet", s, "ret:%d, error:%d", ret,
                  s->pb ? s->pb->error : 0);
  }
  return ret;
}

int mx_av_seek_frame(AVFormatContext* s,
                     int stream_index,
                     int64_t timestamp,
                     int flags) {
  // The seek is finished at this point; what follows only gathers values for the report rows and
  // returns ret unchanged.
  int ret = av_seek_frame(s, stream_index, timestamp, flags);
  // In byte and frame seeks the target is not a time, so it cannot be looked up in the index by
  // timestamp.
  if (flags & (AVSEEK_FLAG_BYTE | AVSEEK_FLAG_FRAME))
    return ret;
  int index = stream_index;
  int64_t ts = timestamp;
  if (index < 0 && s->nb_streams) {
    // Without a stream index the timestamp is in AV_TIME_BASE units and is converted for the
    // default stream: 2500000 with a time base of 1/1000 becomes 2500. The 64-bit cast keeps the
    // product with the numerator from overflowing an int.
    index = av_find_default_stream_index(s);
    AVStream* st = s->streams[index];
    ts = av_rescale(ts, st->time_base.den,
                    AV_TIME_BASE * static_cast<int64_t>(st->time_base.num));
  }
  if (index < 0 || index >= static_cast<int>(s->nb_streams)) {
    if (IsMov(s))
      MX_REPORT_AS("mov_read_seek", s, kMxLevelTrack, AVERROR_INVALIDDATA,
                   "AVERROR_INVALIDDATA");
    return ret;
  }
  AVStream* st = s->streams[index];
  // Finds the byte position of the index entry that fits the time, or -1 if there is none. For mov
  // a time the search cannot place falls back to the first entry.
  auto pos_at = [&](AVStream* at, int64_t t) -> int64_t {
    int i = av_index_search_timestamp(at, t, flags);
    if (i < 0 && IsMov(s) && avformat_index_get_entries_count(at))
      i = 0;
    const AVIndexEntry* e = i >= 0 ? avformat_index_get_entry(at, i) : nullptr;
    return e ? e->pos : -1;
  };
  if (IsMov(s)) {
    if (ret >= 0) {
      MX_REPORT_AS("mov_seek_stream", s, kMxLevelTrack, -1, "pos:%lld",
                   static_cast<long long>(pos_at(st, ts)));
      MX_REPORT_AS("mov_read_seek", s, kMxLevelTrack, -1, "mov seek success");
    } else {
      MX_REPORT_AS("mov_read_seek", s, kMxLevelTrack, -1, "ret:%d", ret);
    }
    return ret;
  }
  const AVInputFormat* f = s->iformat;
  // av_seek_frame does not say which method it used, so this infers it from the format: binary
  // search needs read_timestamp, and the generic index search comes next unless flagged off. A
  // format with its own read_seek counts as generic only when mx_flv_seek_was_generic says so.
  bool binary = f->read_timestamp && !(f->flags & AVFMT_NOBINSEARCH);
  bool generic = !binary && !(f->flags & AVFMT_NOGENSEARCH) &&
                 (!f->read_seek || mx_flv_seek_was_generic(s));
  if (generic)
    MX_REPORT_AS("seek_frame_generic", s, kMxLevelTrack, -1,
                 "timestamp:%lld,pos:%lld", static_cast<long long>(ts),
                 static_cast<long long>(pos_at(st, ts)));
  return ret;
}

int mx_avformat_seek_file(AVFormatContext* s,
                          int stream_index,
                          int64_t min_ts,
                          int64_t ts,
                          int64_t max_ts,
                          int flags) {
  if (min_ts > ts || max_ts < ts)
    return -1;
  if (stream_index < -1 || stream_index >= static_cast<int>(s->nb_streams)) {
    MX_TRACE_AS("avformat_seek_file", s, "AVERROR(EINVAL)");
    return AVERROR(EINVAL);
  }
  int ret;
  int dir = 0;
  // Formats with the newer seek handle the range themselves; dir then stays 0 in the final row.
  if (s->iformat->read_seek2) {
    ret = avformat_seek_file(s, stream_index, min_ts, ts, max_ts, flags);
  } else {
    // The framework's fallback onto the older seek, run here so the seeks
    // it makes raise their rows.
    if (s->seek2any > 0)
      flags |= AVSEEK_FLAG_ANY;
    // The caller's direction is dropped and chosen again from the window.
    flags &= ~AVSEEK_FLAG_BACKWARD;
    // Seeks towards the side with more room: min 0, ts 900 and max 1000 compare 900 with 100 and
    // give backward, while a tie gives forward. The unsigned subtraction keeps limits such as
    // INT64_MIN from overflowing.
    dir = static_cast<uint64_t>(ts) - static_cast<uint64_t>(min_ts) >
                  static_cast<uint64_t>(max_ts) - static_cast<uint64_t>(ts)
              ? AVSEEK_FLAG_BACKWARD
              : 0;
    ret = mx_av_seek_frame(s, stream_index, ts, flags | dir);
    // Runs only if ts lies strictly inside the window. In the example above, a failed backward
    // seek to 900 is followed by a backward seek to 1000 and, if that works, a forward seek to
    // 900.
    if (ret < 0 && ts != min_ts && max_ts != ts) {
      ret =
          mx_av_seek_frame(s, stream_index, dir ? max_ts : min_ts, flags | dir);
      if (ret >= 0) {
        ret = mx_av_seek_frame(s, stream_index, ts,
                               flags | (dir ^ AVSEEK_FLAG_BACKWARD));
        MX_REPORT_AS("avformat_seek_file", s, kMxLevelTrack, -1,
                     "ts:%lld,dir:%d,ret:%d", static_cast<long long>(ts), dir,
                     ret);
      }
      // Catches a failure of either the seek to the edge or the second try at ts.
      if (ret < 0)
        MX_REPORT_AS("avformat_seek_file", s, kMxLevelTrack, -1,
                     "max_ts:%lld,min_ts:%lld, dir:%d,ret:%d",
                     static_cast<long long>(max_ts),
                     static_cast<long long>(min_ts), dir, ret);
    }
  }
  MX_REPORT_AS("avformat_seek_file", s, kMxLevelTrack, -1,
               "ts:%lld,dir:%d,ret:%d", static_cast<long long>(ts), dir, ret);
  return ret;
}

int mx_av_find_best_stream(AVFormatContext* ic,
                           enum AVMediaType type,
                           int wanted_stream_nb,
                           int related_stream,
                           const AVCodec** decoder_ret,
                           int flags) {
  int ret = av_find_best_stream(ic, type, wanted_stream_nb, related_stream,
                                decoder_ret, flags);
  if (ret == AVERROR_DECODER_NOT_FOUND && decoder_ret)
    MX_REPORT_AS("av_find_best_stream", ic, AV_LOG_TRACE,
                 AVERROR_DECODER_NOT_FOUND, "AVERROR_DECODER_NOT_FOUND");
  return ret;
}

int mx_av_read_play(AVFormatContext* s) {
  // With neither an operation in the format nor a stream to resume, the framework has nothing to
  // call, so the row is raised beforehand; the result still comes from the framework.
  if (!s->iformat->read_play && !s->pb)
    MX_REPORT_AS("av_read_play", s, AV_LOG_TRACE, kNoOperationCode, "AVERROR");
  return av_read_play(s);
}

int mx_av_read_pause(AVFormatContext* s) {
  if (!s->iformat->read_pause && !s->pb)
    MX_REPORT_AS("av_read_pause", s, AV_LOG_TRACE, kNoOperationCode, "AVERROR");
  return av_read_pause(s);
}

int mx_avformat_network_init(void) {
  int ret = avformat_network_init();
  if (ret < 0)
    MX_TRACE_AS("avformat_network_init", nullptr, "ret:%d", ret);
  return ret;
}

int avformat_dynamin_set(AVFormatContext* s, int code, int value) {
  const MxInputFormat* f = mx_input_format_of(s);
  // The result is -1 both for a framework format, which has no record of ours, and for a record of
  // ours whose operation is null.
  return f && f->dynamin_set ? f->dynamin_set(s, code, value) : -1;
}

int avformat_get_info(AVFormatContext* s) {
  return 0;
}

}  // extern "C"
