/*
 * Forwards the player's demux calls to the media_ext wrappers and hands their results back
 * unchanged. Nothing is kept here between calls, so the order is up to the caller: a context is
 * opened before it is read or seeked, and closed last. The byte count and end queries look into
 * the context themselves, and the trace call formats its text first.
 */
#include "player/player/ff_input.h"

#include <cstdarg>
#include <cstdio>

#include "media_ext/mx_avio.h"
#include "media_ext/mx_demux.h"
#include "media_ext/mx_report.h"

AVFormatContext* ffi_alloc_context() {
  return mx_avformat_alloc_context();
}

uint64_t ffi_log_handle(AVFormatContext* ic) {
  return av_format_comtext_get_log_handle(ic);
}

int ffi_open_input(AVFormatContext** ps,
                   const char* url,
                   const AVInputFormat* fmt,
                   AVDictionary** options) {
  return mx_avformat_open_input(ps, url, fmt, options);
}

int ffi_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
  return mx_avformat_find_stream_info(ic, options);
}

int ffi_find_best_stream(AVFormatContext* ic,
                         AVMediaType type,
                         int wanted,
                         int related) {
  // The null pointer means that no decoder is asked for along with the stream.
  return mx_av_find_best_stream(ic, type, wanted, related, nullptr, 0);
}

int ffi_input_failure(AVFormatContext* ic) {
  return mx_input_failure(ic);
}

int ffi_read_frame(AVFormatContext* ic, AVPacket* pkt) {
  return mx_av_read_frame(ic, pkt);
}

int ffi_seek_file(AVFormatContext* ic,
                  int stream_index,
                  int64_t min_ts,
                  int64_t ts,
                  int64_t max_ts,
                  int flags) {
  return mx_avformat_seek_file(ic, stream_index, min_ts, ts, max_ts, flags);
}

int ffi_read_play(AVFormatContext* ic) {
  return mx_av_read_play(ic);
}

int ffi_read_pause(AVFormatContext* ic) {
  return mx_av_read_pause(ic);
}

void ffi_close_input(AVFormatContext** ps) {
  mx_avformat_close_input(ps);
}

// A context that is null or has no byte stream gives -1.
int64_t ffi_readed_size(AVFormatContext* ic) {
  return ic && ic->pb ? avio_readed_size(ic->pb) : -1;
}

int ffi_dynamin_set(AVFormatContext* ic, int what, int value) {
  return avformat_dynamin_set(ic, what, value);
}

// Without a byte stream the answer is 0, not an end.
int ffi_feof(AVFormatContext* ic) {
  return ic && ic->pb ? mx_avio_feof(ic->pb) : 0;
}

void ffi_trace(AVFormatContext* ic, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  // Longer text is cut to 511 characters. It goes on as an argument of "%s", so percent signs in
  // it are not read as a format again.
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  MX_TRACE_AS("read_thread", ic, "%s", text);
}
