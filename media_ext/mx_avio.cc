/*
 * Joins the URL layer to the framework's byte streams in both directions. ffio_open_whitelist
 * connects a URL context and ffio_fdopen wraps it in an AVIOContext whose callbacks lead back to
 * it through opaque. The class pointer set there marks a stream as ours, and closing, end tests
 * and byte counts branch on that mark. The format hooks mx_io_open and mx_io_close2 send nested
 * opens either to this path or to the framework's own hooks, and note hls failures in the format
 * record.
 */
#include "media_ext/mx_avio.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "media_ext/mx_http.h"
#include "media_ext/mx_options.h"

namespace {

int BridgeRead(void* opaque, uint8_t* buf, int size) {
  auto* h = static_cast<URLContext*>(opaque);
  int ret = ffurl_read(h, buf, size);
  // The framework's buffer refill reports nothing itself.
  if (ret == AVERROR_EOF)
    MX_TRACE_AS("fill_buffer", h, "AVERROR_EOF");
  return ret;
}

int BridgeWrite(void* opaque, uint8_t* buf, int size) {
  return ffurl_write(static_cast<URLContext*>(opaque), buf, size);
}

int64_t BridgeSeek(void* opaque, int64_t pos, int whence) {
  return ffurl_seek(static_cast<URLContext*>(opaque), pos, whence);
}

const AVOption kAvioOptions[] = {
    {"protocol_whitelist",
     "List of protocols that are allowed to be used",
     offsetof(AVIOContext, protocol_whitelist),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

// The single child of a stream is the URL context it wraps, so option searches that include
// children go on into it.
void* AvioChildNext(void* obj, void* prev) {
  return prev ? nullptr : static_cast<AVIOContext*>(obj)->opaque;
}

// The iterator only needs to turn non-null: the first call gives the class, the second ends the
// iteration.
const AVClass* AvioChildClassIterate(void** iter) {
  const AVClass* c = *iter ? nullptr : &ffurl_context_class.base;
  *iter = reinterpret_cast<void*>(1);
  return c;
}

// The URL context a stream's reports are raised on.
URLContext* UrlOf(AVIOContext* s) {
  // A foreign stream's opaque is some other type, so the cast must wait for the class check.
  return mx_avio_is_ours(s) ? static_cast<URLContext*>(s->opaque) : nullptr;
}

// The framework's own default hooks, for contexts that carry no record.
struct DefaultHooks {
  decltype(AVFormatContext::io_open) io_open;
  decltype(AVFormatContext::io_close2) io_close2;
};
// Taken once from a throwaway context of the library's own allocator. A context that already
// carries our hooks would send mx_io_open back into itself.
const DefaultHooks& Defaults() {
  static const DefaultHooks hooks = [] {
    DefaultHooks h{};
    if (AVFormatContext* s = avformat_alloc_context()) {
      h.io_open = s->io_open;
      h.io_close2 = s->io_close2;
      avformat_free_context(s);
    }
    return h;
  }();
  return hooks;
}

}  // namespace

const MxClass mx_avio_class = {
    {
        .class_name = "AVIOContext",
        .item_name = av_default_item_name,
        .option = kAvioOptions,
        .version = LIBAVUTIL_VERSION_INT,
        .child_next = AvioChildNext,
        .child_class_iterate = AvioChildClassIterate,
    },
    ff_avio_get_app_ctx,
    nullptr,
};

// Compares the address of the class, not its name, since the framework's streams may use the same
// name.
bool mx_avio_is_ours(const AVIOContext* s) {
  return s && s->av_class == &mx_avio_class.base;
}

// On failure h still belongs to the caller. A packet size sets the buffer size, so 1316 gives a
// 1316-byte buffer, while 0 gives kMxIoBufferSize.
int ffio_fdopen(AVIOContext** s, URLContext* h) {
  int buffer_size = h->max_packet_size ? h->max_packet_size : kMxIoBufferSize;
  auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
  if (!buffer)
    return AVERROR(ENOMEM);
  *s = avio_alloc_context(buffer, buffer_size, h->flags & AVIO_FLAG_WRITE, h,
                          BridgeRead, BridgeWrite, BridgeSeek);
  if (!*s) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  AVIOContext* pb = *s;
  pb->protocol_whitelist = av_strdup(h->protocol_whitelist);
  pb->protocol_blacklist = av_strdup(h->protocol_blacklist);
  // Copying a null list gives null, so a null copy is a failure only where the source had a list.
  if ((h->protocol_whitelist && !pb->protocol_whitelist) ||
      (h->protocol_blacklist && !pb->protocol_blacklist)) {
    // avio_context_free does not free the buffer, so it goes first.
    av_freep(&pb->buffer);
    avio_context_free(s);
    return AVERROR(ENOMEM);
  }
  pb->direct = h->flags & AVIO_FLAG_DIRECT;
  pb->seekable = h->is_streamed ? 0 : AVIO_SEEKABLE_NORMAL;
  pb->max_packet_size = h->max_packet_size;
  pb->min_packet_size = h->min_packet_size;
  // The protocol's pause and seek functions are called with opaque, which is h, hence the casts to
  // a void pointer argument.
  if (h->prot) {
    pb->read_pause =
        reinterpret_cast<int (*)(void*, int)>(h->prot->url_read_pause);
    pb->read_seek = reinterpret_cast<int64_t (*)(void*, int, int64_t, int)>(
        h->prot->url_read_seek);
    if (h->prot->url_read_seek)
      pb->seekable |= AVIO_SEEKABLE_TIME;
  }
  // From here on mx_avio_is_ours accepts the stream; mx_avio_closep then closes the URL context
  // too.
  pb->av_class = &mx_avio_class.base;
  return 0;
}

int ffio_open_whitelist(AVIOContext** s,
                        const char* url,
                        int flags,
                        const AVIOInterruptCB* int_cb,
                        AVDictionary** options,
                        const char* whitelist,
                        const char* blacklist) {
  URLContext* h = nullptr;
  *s = nullptr;
  int err = ffurl_open_whitelist(&h, url, flags, int_cb, options, whitelist,
                                 blacklist, nullptr);
  if (err < 0) {
    MX_TRACE(nullptr, "err:%d", err);
    return err;
  }
  // Ownership of h passes on success alone, so a failed wrap has to close it here.
  err = ffio_fdopen(s, h);
  if (err < 0) {
    MX_TRACE(h, "err:%d", err);
    ffurl_closep(&h);
    return err;
  }
  return 0;
}

// The order matters: the flush needs the URL context open, and opaque must be read before the
// stream is freed. The result is that of closing the URL context; a null stream counts as closed.
int mx_avio_closep(AVIOContext** ps) {
  if (!ps || !*ps)
    return 0;
  if (!mx_avio_is_ours(*ps))
    return avio_closep(ps);
  AVIOContext* s = *ps;
  avio_flush(s);
  auto* h = static_cast<URLContext*>(s->opaque);
  av_freep(&s->buffer);
  av_opt_free(s);
  avio_context_free(ps);
  return ffurl_closep(&h);
}

extern "C" {

// The stream stores no app context itself; the question goes on to the object in opaque.
APPCtx* ff_avio_get_app_ctx(void* ptr) {
  auto* s = static_cast<AVIOContext*>(ptr);
  return s && s->opaque ? mx_ctx_get_app_ctx(s->opaque) : nullptr;
}

// Reports an end only after three steps agree: the flag is set, a refill brings nothing, and the
// source does not answer 0 to AVSEEK_IS_EOF. A negative answer or a missing seek callback leaves
// the end standing.
int mx_avio_feof(AVIOContext* s) {
  if (!s || !s->eof_reached)
    return 0;
  int eof = s->eof_reached;
  if (!avio_feof(s))  // clears the flag and refills once
    return 0;
  // Never avio_seek: it would take the query for something else.
  if (s->seek && s->seek(s->opaque, 0, AVSEEK_IS_EOF) == 0)
    return 0;
  MX_TRACE_AS("avio_feof", UrlOf(s), "AVERROR_EOF, eof:%d", eof);
  return 1;
}

// A result of 0 for a nonzero size means nothing is there now but the source is not at its end, so
// the caller may ask again. AVERROR_EOF is returned once mx_avio_feof has confirmed it.
int mx_avio_read(AVIOContext* s, unsigned char* buf, int size) {
  int ret = avio_read(s, buf, size);
  // After an end the library's own end test refills the buffer but answers
  // 0 for this read.
  if (ret == 0 && size > 0 && s->buf_ptr < s->buf_end)
    ret = avio_read(s, buf, size);
  if (ret != AVERROR_EOF)
    return ret;
  // Nothing read: the end test clears the end flag and refills once, which
  // may bring what the source has gained since.
  if (!mx_avio_feof(s))
    return s->buf_ptr < s->buf_end ? avio_read(s, buf, size) : 0;
  MX_TRACE_AS("avio_read", UrlOf(s), "AVERROR_EOF");
  return AVERROR_EOF;
}

int64_t avio_readed_size(AVIOContext* s) {
  if (!s)
    return AVERROR(EINVAL);
  // The framework's streams count for themselves; their seek would take
  // the query for something else.
  if (s->av_class && !mx_avio_is_ours(s))
    return s->bytes_read;
  if (!s->seek)
    return AVERROR(ENOSYS);
  // Goes through BridgeSeek to the URL context, so the count is the source's and includes bytes
  // still waiting in the buffer.
  int64_t ret = s->seek(s->opaque, 0, AVSEEK_READED_SIZE);
  if (ret < 0) {
    MX_LOG(s, AV_LOG_ERROR, "seek funcion is not support AVSEEEK_READED_SIZE");
  }
  return ret;
}

// Picks the opener by scheme. When the caller passes no options, a temporary dictionary holds the
// additions and is freed here; otherwise they go into the caller's own dictionary, where entries
// that were not consumed stay.
int mx_io_open(AVFormatContext* s,
               AVIOContext** pb,
               const char* url,
               int flags,
               AVDictionary** options) {
  MxFormatRecord* rec = mx_format_record(s);
  char scheme[128];
  mx_url_scheme(url, scheme, sizeof(scheme));
  if (mx_url_is_framework_protocol(scheme)) {
    AVDictionary* tmp = nullptr;
    AVDictionary** opts = options ? options : &tmp;
    // The framework's TLS does not verify unless told to.
    if (!av_dict_get(*opts, "tls_verify", nullptr, 0))
      av_dict_set(opts, "tls_verify", "1", 0);
    auto io_open = rec && rec->io_open ? rec->io_open : Defaults().io_open;
    int ret = io_open(s, pb, url, flags, opts);
    av_dict_free(&tmp);
    return ret;
  }
  AVDictionary* tmp = nullptr;
  AVDictionary** opts = options ? options : &tmp;
  if (rec) {
    char text[32];
    // The pointer travels as decimal text, so 0x1000 becomes "4096". An "appctx" the caller set is
    // kept, whereas "plh" below is replaced.
    if (rec->app_ctx && !av_dict_get(*opts, "appctx", nullptr, 0)) {
      snprintf(text, sizeof(text), "%llu",
               static_cast<unsigned long long>(
                   reinterpret_cast<uintptr_t>(rec->app_ctx)));
      av_dict_set(opts, "appctx", text, 0);
    }
    snprintf(text, sizeof(text), "%llu",
             static_cast<unsigned long long>(rec->log_handle));
    av_dict_set(opts, "plh", text, 0);
  }
  // s->pb may be null during an open; mx_avio_is_ours answers false for that.
  if (mx_avio_is_ours(s->pb))
    mx_http_copy_options(static_cast<URLContext*>(s->pb->opaque), opts);
  int ret = ffio_open_whitelist(pb, url, flags, &s->interrupt_callback, opts,
                                s->protocol_whitelist, s->protocol_blacklist);
  av_dict_free(&tmp);
  // The framework's hls demuxer skips a segment it cannot open without a
  // word; once our tries are spent, the input ends in the error instead.
  if (ret < 0 && rec && !rec->nested_error && ret != AVERROR_EXIT &&
      s->iformat && !strcmp(s->iformat->name, "hls"))
    rec->nested_error = ret;
  return ret;
}

int mx_io_close2(AVFormatContext* s, AVIOContext* pb) {
  if (mx_avio_is_ours(pb)) {
    MxFormatRecord* rec = mx_format_record(s);
    // Read before the close, which frees pb. The first hls error stays in the record; a normal end
    // or a requested exit is not counted as one.
    const int error = pb->error;
    if (rec && !rec->nested_error && error < 0 && error != AVERROR_EOF &&
        error != AVERROR_EXIT && s->iformat && !strcmp(s->iformat->name, "hls"))
      rec->nested_error = error;
    return mx_avio_closep(&pb);
  }
  MxFormatRecord* rec = mx_format_record(s);
  // A stream that is not ours goes back to the framework's side, with the record's saved hook
  // preferred as in mx_io_open.
  auto io_close2 =
      rec && rec->io_close2 ? rec->io_close2 : Defaults().io_close2;
  return io_close2(s, pb);
}

}  // extern "C"
