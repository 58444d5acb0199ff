// Reports and log lines of the media extensions.
//
// Every context the extensions create starts with an AVClass pointer that
// points into an MxClass record, which adds the two questions a report asks
// (which application context, which log handle). Of any other class only the
// AVClass itself is read; the format context is recognised by
// avformat_get_class() and answers from the record media_ext keeps in its
// opaque field.
#ifndef LORVAN_MEDIA_EXT_MX_REPORT_H_
#define LORVAN_MEDIA_EXT_MX_REPORT_H_

#include <cstdarg>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "media_ext/mx_app_ctx.h"

// Levels that only reports use; they never reach the log filter.
constexpr int kMxLevelTracEnd = 36;
constexpr int kMxLevelTrack = 64;
// Longest message and report text, without the terminating zero.
constexpr int kMxTextMax = 511;

struct MxClass {
  AVClass base;  // first, so a context's class pointer points here
  APPCtx* (*get_app_ctx)(void* ctx);
  uint64_t (*get_log_handle)(void* ctx);
};

// The class of one of our contexts: its name and options, the framework's
// item name and version, and its two answers (either may be null).
constexpr MxClass MxContextClass(const char* name,
                                 const AVOption* options,
                                 APPCtx* (*get_app_ctx)(void* ctx),
                                 uint64_t (*get_log_handle)(void* ctx)) {
  MxClass c{};
  c.base.class_name = name;
  c.base.item_name = av_default_item_name;
  c.base.option = options;
  c.base.version = LIBAVUTIL_VERSION_INT;
  c.get_app_ctx = get_app_ctx;
  c.get_log_handle = get_log_handle;
  return c;
}

// The record a report is raised on before any URL context exists.
struct NullCtx {
  const AVClass* av_class;  // &nul_class.base
  APPCtx* app_ctx;
};
extern const MxClass nul_class;

// A connected socket's peer.
struct AddInfo {
  int32_t family;  // AF_INET or AF_INET6
  char ip[96];
  int32_t port;  // host byte order
  int32_t fd;
};

// The MxClass behind a class pointer, or null for any class not ours.
const MxClass* mx_class_of(const AVClass* cls);
// Adds a class to the table (tests: their own protocol classes).
void mx_class_register_for_testing(const MxClass* cls);

// The application context and log handle any context names (null/0 when it
// names none).
APPCtx* mx_ctx_get_app_ctx(void* ctx);
uint64_t mx_ctx_get_log_handle(void* ctx);

// Monotonic microseconds: a new context's log handle.
uint64_t mx_new_log_handle();

// The time of day of a fixed clock eight hours ahead of UTC:
// out = {hour, minute, second, millisecond}.
void mx_time_of_day(int64_t unix_us, long out[4]);

extern "C" {
void av_log_ext(void* avcl, int level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void av_log_general(void* avcl,
                    int level,
                    const char* file,
                    const char* func,
                    int line,
                    const char* fmt,
                    ...) __attribute__((format(printf, 6, 7)));
void av_log_fatal(void* avcl,
                  int level,
                  int code,
                  const char* file,
                  const char* func,
                  int line,
                  const char* fmt,
                  ...) __attribute__((format(printf, 7, 8)));
void av_fatal_set_callback(void);

// Format contexts from mx_avformat_alloc_context carry media_ext's record.
AVFormatContext* mx_avformat_alloc_context(void);
void mx_avformat_free_context(AVFormatContext* s);
void mx_avformat_close_input(AVFormatContext** ps);
APPCtx* av_format_context_get_app_ctx(void* s);
uint64_t av_format_comtext_get_log_handle(void* s);
}

// The record in a format context's opaque field.
struct MxFormatRecord {
  uint64_t tag;
  uint64_t log_handle;
  APPCtx* app_ctx;
  int header_read;      // the mov demuxer's context counts only after this
  AVIOContext* own_pb;  // opened by mx_avformat_open_input, closed with it
  int (*io_open)(AVFormatContext* s,
                 AVIOContext** pb,
                 const char* url,
                 int flags,
                 AVDictionary** options);
  int (*io_close2)(AVFormatContext* s, AVIOContext* pb);
  // The error a playlist's segment ended with: the hls demuxer would go on
  // with the next segment without a word, so the next read returns it.
  int nested_error;
};
MxFormatRecord* mx_format_record(const AVFormatContext* s);

#define MX_LOG(ctx, level, ...) \
  av_log_general(ctx, level, __FILE_NAME__, __func__, __LINE__, __VA_ARGS__)
// A report; MX_REPORT_AS names the function the report is raised for.
#define MX_REPORT(ctx, level, code, ...) \
  av_log_fatal(ctx, level, code, __FILE_NAME__, __func__, __LINE__, __VA_ARGS__)
#define MX_REPORT_AS(func, ctx, level, code, ...) \
  av_log_fatal(ctx, level, code, __FILE_NAME__, func, __LINE__, __VA_ARGS__)
// The trace report (code 35) that every failure of the I/O layers raises.
#define MX_TRACE(ctx, ...) \
  MX_REPORT(ctx, AV_LOG_TRACE, kReportTrace, __VA_ARGS__)
#define MX_TRACE_AS(func, ctx, ...) \
  MX_REPORT_AS(func, ctx, AV_LOG_TRACE, kReportTrace, __VA_ARGS__)

#endif  // LORVAN_MEDIA_EXT_MX_REPORT_H_
