// Our demuxer records and the demux entry points the player calls in place
// of the framework's: the same arguments and results, plus the app context
// taken at open, our demuxers chosen for their names, the stream-analysis
// fast path and the reports of the failure and seek paths.
#ifndef LORVAN_MEDIA_EXT_MX_DEMUX_H_
#define LORVAN_MEDIA_EXT_MX_DEMUX_H_

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

// An input format of ours: the framework's record and two operations of our
// own, which no format of the framework has.
struct MxInputFormat {
  AVInputFormat base;  // first: the framework holds &base
  int (*read_info)(AVFormatContext* s);
  int (*dynamin_set)(AVFormatContext* s, int code, int value);
};

// The demuxers the build offers, in order; the framework's are asked for by
// these names only.
extern const char* const kMxDemuxerNames[];
extern const int kMxDemuxerCount;

// Our record behind a context's input format, or null.
const MxInputFormat* mx_input_format_of(const AVFormatContext* s);

// The framework's helpers our demuxers use, with their report rows.
int mx_add_index_entry(AVStream* st,
                       int64_t pos,
                       int64_t timestamp,
                       int size,
                       int distance,
                       int flags);
// Replaces the extradata with `size` bytes of `pb`, zero-padded.
int mx_get_extradata(AVFormatContext* s,
                     AVCodecParameters* par,
                     AVIOContext* pb,
                     int size);
// Copies `size` bytes as the extradata, zero-padded.
int mx_set_extradata(AVCodecParameters* par, const uint8_t* data, int size);
int mx_add_param_change(AVPacket* pkt,
                        int32_t channels,
                        uint64_t channel_layout,
                        int32_t sample_rate,
                        int32_t width,
                        int32_t height);

extern "C" {
int mx_avformat_find_stream_info(AVFormatContext* s, AVDictionary** options);
int mx_av_read_frame(AVFormatContext* s, AVPacket* pkt);
// The error that ended the input for good though its own stream did not
// fail (a playlist segment that could not be read whole), or 0; every read
// returns it from then on.
int mx_input_failure(const AVFormatContext* s);
int mx_av_seek_frame(AVFormatContext* s,
                     int stream_index,
                     int64_t timestamp,
                     int flags);
int mx_avformat_seek_file(AVFormatContext* s,
                          int stream_index,
                          int64_t min_ts,
                          int64_t ts,
                          int64_t max_ts,
                          int flags);
int mx_av_find_best_stream(AVFormatContext* ic,
                           enum AVMediaType type,
                           int wanted_stream_nb,
                           int related_stream,
                           const AVCodec** decoder_ret,
                           int flags);
int mx_av_read_play(AVFormatContext* s);
int mx_av_read_pause(AVFormatContext* s);
int mx_avformat_network_init(void);
// The input format's representation switch; -1 for formats without one.
int avformat_dynamin_set(AVFormatContext* s, int code, int value);
int avformat_get_info(AVFormatContext* s);
}

#endif  // LORVAN_MEDIA_EXT_MX_DEMUX_H_
