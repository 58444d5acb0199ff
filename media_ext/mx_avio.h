// The bridge between our URL layer and the framework: a byte stream
// (avio_alloc_context) whose callbacks call a URL context, and the format
// context's io_open/io_close2 hooks that route nested opens into it.
#ifndef LORVAN_MEDIA_EXT_MX_AVIO_H_
#define LORVAN_MEDIA_EXT_MX_AVIO_H_

extern "C" {
#include <libavformat/avformat.h>
}

#include "media_ext/mx_url.h"

constexpr int kMxIoBufferSize = 32768;

extern const MxClass mx_avio_class;

// Opens a URL of our layer as a byte stream.
int ffio_open_whitelist(AVIOContext** s,
                        const char* url,
                        int flags,
                        const AVIOInterruptCB* int_cb,
                        AVDictionary** options,
                        const char* whitelist,
                        const char* blacklist);
// Wraps a connected URL context (owned by the stream from then on).
int ffio_fdopen(AVIOContext** s, URLContext* h);
// Whether a stream is one of ours.
bool mx_avio_is_ours(const AVIOContext* s);
// Closes one of our streams with its URL context, any other with avio_closep.
int mx_avio_closep(AVIOContext** s);

extern "C" {
APPCtx* ff_avio_get_app_ctx(void* s);
// avio_feof, then the source is asked whether it is really at its end.
int mx_avio_feof(AVIOContext* s);
// avio_read, with the same end test when nothing was read.
int mx_avio_read(AVIOContext* s, unsigned char* buf, int size);
// Bytes received so far (our streams ask their source; the framework's
// answer their own count).
int64_t avio_readed_size(AVIOContext* s);
int mx_io_open(AVFormatContext* s,
               AVIOContext** pb,
               const char* url,
               int flags,
               AVDictionary** options);
int mx_io_close2(AVFormatContext* s, AVIOContext* pb);
// avformat_open_input for a context from mx_avformat_alloc_context (made
// when *ps is null), defined with the other demux entry points
// (mx_demux.h): a URL of our layer is opened as our stream, the app context
// comes from the options' "appctx", the format is chosen among the build's
// demuxers (ours for "flv"), and the hls demuxer is kept off persistent
// http, which would take our stream for its own.
int mx_avformat_open_input(AVFormatContext** ps,
                           const char* url,
                           const AVInputFormat* fmt,
                           AVDictionary** options);
}

#endif  // LORVAN_MEDIA_EXT_MX_AVIO_H_
