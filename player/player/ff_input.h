// The player's one way into the media framework's demux layer: every open,
// read, seek and close of an input goes through here, onto media_ext's
// wrappers (which keep the format context's opaque for themselves).
#ifndef LORVAN_PLAYER_PLAYER_FF_INPUT_H_
#define LORVAN_PLAYER_PLAYER_FF_INPUT_H_

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

AVFormatContext* ffi_alloc_context();
// The log handle of a context from ffi_alloc_context (0 for others).
uint64_t ffi_log_handle(AVFormatContext* ic);
int ffi_open_input(AVFormatContext** ps,
                   const char* url,
                   const AVInputFormat* fmt,
                   AVDictionary** options);
int ffi_find_stream_info(AVFormatContext* ic, AVDictionary** options);
int ffi_find_best_stream(AVFormatContext* ic,
                         AVMediaType type,
                         int wanted,
                         int related);
int ffi_read_frame(AVFormatContext* ic, AVPacket* pkt);
// The error that ended the input for good beside its stream's own (a
// playlist segment that failed), or 0.
int ffi_input_failure(AVFormatContext* ic);
int ffi_seek_file(AVFormatContext* ic,
                  int stream_index,
                  int64_t min_ts,
                  int64_t ts,
                  int64_t max_ts,
                  int flags);
int ffi_read_play(AVFormatContext* ic);
int ffi_read_pause(AVFormatContext* ic);
void ffi_close_input(AVFormatContext** ps);
// Bytes received so far; negative when the source cannot tell.
int64_t ffi_readed_size(AVFormatContext* ic);
// The adaptive-FLV representation switch; -1 for other formats.
int ffi_dynamin_set(AVFormatContext* ic, int what, int value);
// Whether the byte stream reached its end.
int ffi_feof(AVFormatContext* ic);
// The framework's trace report (code 35) on the input's context.
void ffi_trace(AVFormatContext* ic, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

#endif  // LORVAN_PLAYER_PLAYER_FF_INPUT_H_
