// The read thread's open with failover.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "media_ext/mx_http.h"
#include "player/player/ff_input.h"
#include "player/player/ff_options.h"
#include "player/player/read_thread.h"

const char kInputProtocolWhitelist[] =
    "crypto,data,file,hls,http,https,rtmp,rtmps,tcp,tls";
const char kInputFormatWhitelist[] =
    "aac,amr,amrnb,amrwb,dafh,ffmetadata,flac,flv,h264,hevc,hls,mov,mp3,"
    "mpegts,mpegtsraw";

namespace {

constexpr int32_t kNextUrlGiveUp = -19;
constexpr int32_t kPageHttp403 = FFERRTAG(0xF8, '4', '0', '3');
constexpr int32_t kPageHttp404 = FFERRTAG(0xF8, '4', '0', '4');
constexpr int64_t kAttemptPacingUs = 2000000;
constexpr int kPacingStepMs = 20;
constexpr int kPollSteps = 10;
constexpr int kPollStepMs = 10;
constexpr int kUrlBufferSize = 1024;
constexpr int kHostBufferSize = 256;

int64_t real_now() {
  return av_gettime();
}
void real_sleep(int ms) {
  av_usleep(static_cast<unsigned>(ms) * 1000);
}
ReadThreadTiming g_timing = {real_now, real_sleep};

int interrupt_cb(void* arg) {
  return static_cast<VideoState*>(arg)->abort_request;
}

bool is_rtmp(const char* url) {
  return !strncmp(url, "rtmp:", 5) || !strncmp(url, "rtmps:", 6);
}

// The options of one attempt: the player's, its log handle as parent and
// the whitelists.
AVDictionary* attempt_options(FFPlayer* ffp, uint64_t handle) {
  AVDictionary* opts = nullptr;
  av_dict_copy(&opts, ffp->opt.format_opts, 0);
  char text[32];
  snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(handle));
  av_dict_set(&opts, "plh", text, 0);
  av_dict_set(&opts, "protocol_whitelist", kInputProtocolWhitelist, 0);
  av_dict_set(&opts, "format_whitelist", kInputFormatWhitelist, 0);
  // For rtmp "timeout" means listening for a peer: the read time-out is
  // what the player means.
  AVDictionaryEntry* t = av_dict_get(opts, "timeout", nullptr, 0);
  if (t && is_rtmp(ffp->is.filename)) {
    std::string value = t->value;
    av_dict_set(&opts, "timeout", nullptr, 0);
    av_dict_set(&opts, "rw_timeout", value.c_str(), 0);
  }
  return opts;
}

bool limit_passed(FFPlayer* ffp, int64_t since) {
  return ffp->time_limit > 0 &&
         g_timing.now_us() - since > ffp->time_limit * 1000;
}

enum class Ask { kNewUrl, kSameUrl, kGiveUp };

// Asks the page for the URL of the next attempt.
Ask ask_next_url(FFPlayer* ffp, int err) {
  VideoState* is = &ffp->is;
  APPCtx* ctx = ffp->appctx;
  using NextUrlFn = int32_t (*)(void*, NextUrlInfo*);
  auto fn = ctx && ctx->getAppValue
                ? reinterpret_cast<NextUrlFn>(
                      ctx->getAppValue(ctx->owner, kAppValueNextUrlFunc))
                : nullptr;
  if (!fn)
    return Ask::kGiveUp;
  char url[kUrlBufferSize] = {};
  char host[kHostBufferSize] = {};
  NextUrlInfo info{};
  info.url = url;
  info.urlSize = kUrlBufferSize;
  info.host = host;
  info.hostSize = kHostBufferSize;
  info.code = map_open_error(err, &info.param);
  int32_t ret = 0;
  bool aborted = is->abort_request;
  if (!aborted) {
    ret = fn(ctx->owner, &info);
    av_log(nullptr, AV_LOG_INFO, "ret:%d,url_size:%d\n", ret, info.urlSize);
  }
  while (!aborted && ret == kNextUrlPending) {
    for (int i = 0; i < kPollSteps && !aborted; ++i) {
      aborted = is->abort_request;
      if (!aborted)
        g_timing.sleep_ms(kPollStepMs);
    }
    if (aborted)
      break;
    info.code = kNextUrlPending;
    ret = fn(ctx->owner, &info);
    av_log(nullptr, AV_LOG_INFO, "ret:%d,url_size:%d\n", ret, info.urlSize);
  }
  Ask answer = Ask::kGiveUp;
  if (aborted || is->abort_request) {
    answer = Ask::kGiveUp;
  } else if (ret == MX_ERROR_RETR) {
    answer = Ask::kSameUrl;
  } else if (ret != kNextUrlGiveUp && ret >= 0 && info.urlSize >= 0) {
    if (info.hostSize > 0 && info.host) {
      size_t n = strnlen(info.host, info.hostSize);
      // The host goes out as a request header: only a host[:port] passes.
      if (ffp_setStringOption(ffp, 17, info.host, n) == 0)
        av_log(nullptr, AV_LOG_INFO, "s->host_name:%.*s\n", static_cast<int>(n),
               info.host);
      else
        av_log(nullptr, AV_LOG_WARNING, "host_name refused\n");
    }
    size_t n = info.url ? strnlen(info.url, info.urlSize) : 0;
    char* copy = static_cast<char*>(av_malloc(n + 1));
    if (copy) {
      memcpy(copy, info.url, n);
      copy[n] = '\0';
      av_free(is->filename);
      is->filename = copy;
      answer = Ask::kNewUrl;
    }
  }
  // Texts the answer put in place of our buffers are ours to free.
  if (info.url != url)
    av_free(info.url);
  if (info.host != host)
    av_free(info.host);
  return answer;
}

// Waits until two seconds passed since the attempt began; false when the
// wait was cut short by suspension or abort.
bool pace_attempt(FFPlayer* ffp, int64_t attempt_start) {
  while (g_timing.now_us() - attempt_start < kAttemptPacingUs) {
    if (ffp->suspended || ffp->is.abort_request)
      return false;
    g_timing.sleep_ms(kPacingStepMs);
  }
  return true;
}

}  // namespace

void read_thread_set_timing(const ReadThreadTiming* timing) {
  g_timing = timing ? *timing : ReadThreadTiming{real_now, real_sleep};
}

int32_t map_open_error(int err, int64_t* param) {
  *param = 0;
  switch (err) {
    case MX_ERROR_F403:
    case AVERROR_HTTP_FORBIDDEN:
      return kPageHttp403;
    case MX_ERROR_F404:
    case MX_ERROR_F401:
    case MX_ERROR_F400:
    case MX_ERROR_F5XX:
    case MX_ERROR_F4XX:
    case MX_ERROR_TCPC:
    // The framework's own answers and connect failures mean the same.
    case AVERROR_HTTP_NOT_FOUND:
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_SERVER_ERROR:
    case AVERROR_HTTP_OTHER_4XX:
    case AVERROR(ECONNREFUSED):
    case AVERROR(ETIMEDOUT):
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH):
      return kPageHttp404;
    default:
      *param = 3;
      return err;
  }
}

int open_input_with_failover(FFPlayer* ffp,
                             int64_t thread_start_us,
                             AVFormatContext** out) {
  VideoState* is = &ffp->is;
  int err = AVERROR_EXIT;
  *out = nullptr;
  for (;;) {
    if (is->abort_request)
      return err;
    int64_t attempt_start = g_timing.now_us();
    AVFormatContext* ic = ffi_alloc_context();
    if (!ic)
      return AVERROR(ENOMEM);
    uint64_t handle = ffi_log_handle(ic);
    ffp_report_create(ffp, ffp->appctx, handle, ffp->appctx, "muxer");
    ic->interrupt_callback.callback = interrupt_cb;
    ic->interrupt_callback.opaque = is;
    AVDictionary* opts = attempt_options(ffp, handle);
    err = ffi_open_input(&ic, is->filename, is->iformat, &opts);
    if (err >= 0) {
      const AVDictionaryEntry* t = nullptr;
      while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX)))
        av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
      av_dict_free(&opts);
      ffp_report_info(ffp, ffp->appctx, kReportOpenedContext, __FILE_NAME__,
                      __func__, __LINE__, "%d", 0);
      *out = ic;
      return 0;
    }
    av_dict_free(&opts);
    if (ffp->time_limit == 0)
      return err;
    print_error(is->filename, err);
    ffp_report_info(ffp, ffp->appctx, kReportTracEnd, __FILE_NAME__, __func__,
                    __LINE__, "ret: %d", err);
    if (ffp->proxy_set) {
      // Once without the proxy, before the page is asked.
      ffp->proxy_set = 0;
      av_dict_set(&ffp->opt.format_opts, "http_proxy", nullptr, 0);
    } else {
      Ask ask = ask_next_url(ffp, err);
      if (ask == Ask::kGiveUp)
        return err;
    }
    if (!pace_attempt(ffp, attempt_start))
      return err;
    if (ffp->suspended || limit_passed(ffp, thread_start_us))
      return err;
    if (is->abort_request)
      return err;
  }
}
