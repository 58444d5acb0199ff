/*
 * Routes log lines and reports from different kinds of context to the log or to the application.
 * av_log_fatal starts from the AVClass pointer at the head of a context: mx_class_of maps it to an
 * MxClass, whose getters give the application context and the log handle, and the text then goes
 * to postInfo. For format contexts, mx_avformat_alloc_context hangs a tagged record on opaque to
 * hold such values. Contexts made there must be released by mx_avformat_free_context or
 * mx_avformat_close_input, which free the record too.
 */
#include "media_ext/mx_report.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "media_ext/mx_avio.h"

extern "C" {
#include <libavutil/mem.h>
}

// Classes of other files in this library.
extern const MxClass ffurl_context_class;
extern const MxClass mx_avio_class;
extern const MxClass file_class;
extern const MxClass extp_class;
extern const MxClass mds_class;
extern const MxClass tcp_class;
extern const MxClass tls_class;
extern const MxClass http_class;
extern const MxClass https_class;
extern const MxClass flvdec_class;
extern const MxClass dafhdec_class;

namespace {

constexpr uint64_t kFormatRecordTag = 0x6d78666d74726563ULL;  // "mxfmtrec"

constexpr int kMaxTestClasses = 8;
std::atomic<const MxClass*> g_test_classes[kMaxTestClasses];

APPCtx* nctx_get_app_ctx(void* ctx) {
  NullCtx* n = static_cast<NullCtx*>(ctx);
  MX_LOG(nullptr, AV_LOG_INFO, "%p,appctx:%p", ctx,
         static_cast<void*>(n->app_ctx));
  return n->app_ctx;
}

// ctx must be null or begin with its AVClass pointer, as av_log requires of contexts.
const AVClass* ClassOf(void* ctx) {
  return ctx ? *static_cast<const AVClass**>(ctx) : nullptr;
}

// The app-context question a class can be asked, or null.
APPCtx* (*AppCtxGetter(const AVClass* cls))(void*) {
  // The getter is returned, not its answer, so av_log_fatal can tell a class that cannot be asked
  // from a context that has no application.
  if (!cls)
    return nullptr;
  if (cls == avformat_get_class())
    return av_format_context_get_app_ctx;
  const MxClass* mx = mx_class_of(cls);
  return mx ? mx->get_app_ctx : nullptr;
}

void TimeOfDayNow(long out[4]) {
  mx_time_of_day(lorvan::Clock::Get()->NowUnixMs() * 1000, out);
}

}  // namespace

const MxClass nul_class =
    MxContextClass("null ctx", nullptr, nctx_get_app_ctx, nullptr);

const MxClass* mx_class_of(const AVClass* cls) {
  if (!cls)
    return nullptr;
  static const MxClass* const kClasses[] = {
      &ffurl_context_class, &mx_avio_class, &nul_class,    &file_class,
      &extp_class,          &mds_class,     &tcp_class,    &tls_class,
      &http_class,          &https_class,   &flvdec_class, &dafhdec_class,
  };
  // Matched by address: a copy of a class with the same name is not found.
  for (const MxClass* c : kClasses) {
    if (&c->base == cls)
      return c;
  }
  for (auto& slot : g_test_classes) {
    const MxClass* c = slot.load(std::memory_order_acquire);
    if (c && &c->base == cls)
      return c;
  }
  return nullptr;
}

// Claims the first free slot with a compare-and-swap, so parallel calls cannot overwrite each
// other. Slots are not freed again, and with all eight in use a further class is not added.
void mx_class_register_for_testing(const MxClass* cls) {
  for (auto& slot : g_test_classes) {
    const MxClass* expected = nullptr;
    if (slot.load() == cls ||
        slot.compare_exchange_strong(expected, cls, std::memory_order_acq_rel))
      return;
  }
}

APPCtx* mx_ctx_get_app_ctx(void* ctx) {
  auto getter = AppCtxGetter(ClassOf(ctx));
  return getter ? getter(ctx) : nullptr;
}

uint64_t mx_ctx_get_log_handle(void* ctx) {
  const AVClass* cls = ClassOf(ctx);
  if (!cls)
    return 0;
  if (cls == avformat_get_class())
    return av_format_comtext_get_log_handle(ctx);
  const MxClass* mx = mx_class_of(cls);
  return mx && mx->get_log_handle ? mx->get_log_handle(ctx) : 0;
}

uint64_t mx_new_log_handle() {
  return static_cast<uint64_t>(lorvan::Clock::Get()->NowTicksUs());
}

// t is in microseconds since the Unix epoch and the hour is in UTC+8: t = 0 gives 08:00:00.000,
// and 16 hours later the hour is (16 + 8) % 24 = 0.
void mx_time_of_day(int64_t t, long out[4]) {
  out[0] = static_cast<long>((t / 3600000000LL + 8) % 24);
  out[1] = static_cast<long>((t / 60000000LL) % 60);
  out[2] = static_cast<long>((t / 1000000LL) % 60);
  out[3] = static_cast<long>((t / 1000LL) % 1000);
}

extern "C" {

void av_log_ext(void* avcl, int level, const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  av_vlog(avcl, level, fmt, vl);
  va_end(vl);
}

void av_log_general(void* avcl,
                    int level,
                    const char* file,
                    const char* func,
                    int line,
                    const char* fmt,
                    ...) {
  // Only levels numerically below the current one pass: at AV_LOG_INFO (32) a warning (24) is
  // written and an info line is not.
  if (level >= av_log_get_level())
    return;
  char msg[kMxTextMax + 1];
  int print_prefix = 0;  // no context prefix: the callback adds its own
  va_list vl;
  va_start(vl, fmt);
  av_log_format_line2(nullptr, level, fmt, vl, msg, sizeof(msg), &print_prefix);
  va_end(vl);
  long tod[4];
  TimeOfDayNow(tod);
  // msg goes in as an argument, so a percent sign in it is not read as a format again.
  av_log_ext(avcl, level, "%02ld:%02ld:%02ld.%03ld<%s %s %d> %s", tod[0],
             tod[1], tod[2], tod[3], file, func, line, msg);
}

// Builds the text first, then looks for the application through the context's class. Without a
// getter, an application or a postInfo it ends in log lines instead of a report.
void av_log_fatal(void* avcl,
                  int level,
                  int code,
                  const char* file,
                  const char* func,
                  int line,
                  const char* fmt,
                  ...) {
  char msg[kMxTextMax + 1];
  va_list vl;
  va_start(vl, fmt);
  vsnprintf(msg, sizeof(msg), fmt, vl);
  va_end(vl);

  const AVClass* cls = ClassOf(avcl);
  unsigned long long handle = mx_ctx_get_log_handle(avcl);
  long tod[4];
  TimeOfDayNow(tod);
  char text[kMxTextMax + 1];
  if (level == kMxLevelTrack) {
    snprintf(text, sizeof(text), "%02ld:%02ld:%02ld.%03ld<%s,%s,%d>%s\r\n",
             tod[0], tod[1], tod[2], tod[3], file, func, line, msg);
  } else if (level == AV_LOG_INFO) {
    snprintf(text, sizeof(text), "[0x%llu]%s", handle, msg);
  } else {
    snprintf(text, sizeof(text), "[0x%llu]%02ld:%02ld:%02ld.%03ld<%s,%s,%d>%s",
             handle, tod[0], tod[1], tod[2], tod[3], file, func, line, msg);
  }

  auto getter = AppCtxGetter(cls);
  if (!getter) {
    av_log_ext(avcl, AV_LOG_INFO, "<%s %s %d> %s", file, func, line, msg);
    if (!cls) {
      av_log_ext(avcl, AV_LOG_INFO, "<%p,%s>%s,%s", nullptr, text,
                 "avclass is null", "avclass is null");
    } else {
      av_log_ext(avcl, AV_LOG_INFO, "<%p,%s>%s,%s",
                 static_cast<const void*>(cls), text, cls->class_name,
                 "ptr is null");
    }
    return;
  }
  APPCtx* app = getter(avcl);
  if (!app) {
    av_log_general(nullptr, AV_LOG_ERROR, __FILE_NAME__, "av_log_fatal",
                   __LINE__, "do not have ctx");
    return;
  }
  if (!app->postInfo) {
    av_log_general(nullptr, AV_LOG_ERROR, __FILE_NAME__, "av_log_fatal",
                   __LINE__, "do not have ctx->postInfo");
    return;
  }
  // These four levels replace the caller's code by a fixed one; other levels, such as AV_LOG_INFO,
  // pass it on unchanged.
  switch (level) {
    case AV_LOG_FATAL:
      code = kReportFatal;
      break;
    case kMxLevelTracEnd:
      code = kReportTracEnd;
      break;
    case AV_LOG_TRACE:
      code = kReportTrace;
      break;
    case kMxLevelTrack:
      code = kReportTrack;
      break;
    default:
      break;
  }
  app->postInfo(app->owner, code, text, static_cast<int32_t>(strlen(text)));
}

void av_fatal_set_callback(void) {}

AVFormatContext* mx_avformat_alloc_context(void) {
  AVFormatContext* s = avformat_alloc_context();
  if (!s)
    return nullptr;
  // Zeroed, so own_pb, app_ctx and header_read start unset, and av_format_context_get_app_ctx does
  // not use the record too early.
  auto* rec = static_cast<MxFormatRecord*>(av_mallocz(sizeof(MxFormatRecord)));
  if (!rec) {
    avformat_free_context(s);
    return nullptr;
  }
  rec->tag = kFormatRecordTag;
  rec->log_handle = mx_new_log_handle();
  // Saved before the two hooks are replaced below, or the framework's own would be lost.
  rec->io_open = s->io_open;
  rec->io_close2 = s->io_close2;
  s->opaque = rec;
  // Nested opens of the framework's demuxers come through our URL layer.
  s->io_open = mx_io_open;
  s->io_close2 = mx_io_close2;
  return s;
}

void mx_avformat_free_context(AVFormatContext* s) {
  if (!s)
    return;
  // Looked up before the context is freed, since the pointer lives in its opaque. An opaque
  // without our tag is left alone; rec is then null, which av_free accepts.
  MxFormatRecord* rec = mx_format_record(s);
  if (rec)
    s->opaque = nullptr;
  avformat_free_context(s);
  av_free(rec);
}

void mx_avformat_close_input(AVFormatContext** ps) {
  if (!ps || !*ps)
    return;
  // avformat_close_input frees the context, so what is needed later is taken from it first.
  MxFormatRecord* rec = mx_format_record(*ps);
  AVIOContext* own_pb = nullptr;
  if (rec) {
    (*ps)->opaque = nullptr;
    own_pb = rec->own_pb;
    // The framework would close it with its own URL code.
    if (own_pb)
      (*ps)->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // The demuxer's close runs in here and may still use its I/O context, so own_pb is closed only
  // afterwards.
  avformat_close_input(ps);
  mx_avio_closep(&own_pb);
  av_free(rec);
}

APPCtx* av_format_context_get_app_ctx(void* ctx) {
  auto* s = static_cast<AVFormatContext*>(ctx);
  if (!s || !s->iformat)
    return nullptr;
  // Our demuxers keep their own copy; nothing beyond AVClass is read of
  // anyone else's.
  if (s->iformat->priv_class && s->priv_data) {
    const MxClass* mx = mx_class_of(s->iformat->priv_class);
    // Once the class is found its answer is final, null included; the record is not asked.
    if (mx)
      return mx->get_app_ctx ? mx->get_app_ctx(s->priv_data) : nullptr;
  }
  MxFormatRecord* rec = mx_format_record(s);
  // For the framework's MP4 demuxer the record answers, and only once header_read is set.
  if (rec && rec->header_read &&
      !strcmp(s->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2"))
    return rec->app_ctx;
  return nullptr;
}

uint64_t av_format_comtext_get_log_handle(void* ctx) {
  MxFormatRecord* rec = mx_format_record(static_cast<AVFormatContext*>(ctx));
  return rec ? rec->log_handle : 0;
}

}  // extern "C"

MxFormatRecord* mx_format_record(const AVFormatContext* s) {
  if (!s || !s->opaque)
    return nullptr;
  auto* rec = static_cast<MxFormatRecord*>(s->opaque);
  // The tag is read through the pointer, so a foreign opaque has to point at readable memory of at
  // least a record's size.
  return rec->tag == kFormatRecordTag ? rec : nullptr;
}
