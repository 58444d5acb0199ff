// The http and https protocols' records for the URL layer: options, open
// (with the replacement-URL retries and the open's own error tags), close,
// and what other protocols take over from an http parent.
#include "media_ext/mx_http.h"

#include <climits>
#include <cstring>
#include <string>

#include "media_ext/mx_http_internal.h"
#include "media_ext/mx_options.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

using mx_http_internal::AcceptableLocation;
using mx_http_internal::CloseLower;
using mx_http_internal::Ctx;
using mx_http_internal::http_read;
using mx_http_internal::http_seek;
using mx_http_internal::HTTPContext;
using mx_http_internal::InterruptibleWait;
using mx_http_internal::kDefaultUserAgent;
using mx_http_internal::kUnknownSize;
using mx_http_internal::NowUs;
using mx_http_internal::OpenCnx;
using mx_http_internal::ReconnectPause;
using mx_http_internal::RequestTextsValid;
using mx_http_internal::ResetInflate;

namespace {

// The shortest time from the start of one attempt to the start of the next when http_change_url
// has allowed a retry.
constexpr int kRetryPaceMs = 2000;

// The byte offset through which the option code writes straight into HTTPContext, so a field's
// type has to match the type given in its table entry.
#define OFFSET(x) offsetof(HTTPContext, x)
constexpr int kD = AV_OPT_FLAG_DECODING_PARAM;
constexpr int kDE = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM;

// Both protocols share this table, and the null entry ends it. "seekable" starts at -1, which is
// neither yes nor no. "reconnect_delay_max" goes from -1, which rules out any retry in OpenAgain,
// to 4294 with a 32-bit unsigned int. mx_http_copy_options looks several options up by name, so a
// renamed one has to change there too.
const AVOption kHttpOptions[] = {
    {"seekable",
     "control seekability of connection",
     OFFSET(seekable),
     AV_OPT_TYPE_BOOL,
     {.i64 = -1},
     -1,
     1,
     kD},
    {"headers",
     "set custom HTTP headers, can override built in default headers",
     OFFSET(headers),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    {"multiple_requests",
     "use persistent connections",
     OFFSET(multiple_requests),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kDE},
    {"user_agent",
     "override User-Agent header",
     OFFSET(user_agent),
     AV_OPT_TYPE_STRING,
     {.str = kDefaultUserAgent},
     0,
     0,
     kD},
    {"referer",
     "override referer header",
     OFFSET(referer),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kD},
    {"http_proxy",
     "set HTTP proxy to tunnel through",
     OFFSET(http_proxy),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    {"cookies",
     "set cookies to be sent in applicable future requests, use newline "
     "delimited Set-Cookie HTTP field value syntax",
     OFFSET(cookies),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kD},
    {"icy",
     "request ICY metadata",
     OFFSET(icy),
     AV_OPT_TYPE_BOOL,
     {.i64 = 1},
     0,
     1,
     kD},
    {"offset",
     "initial byte offset",
     OFFSET(off),
     AV_OPT_TYPE_INT64,
     {.i64 = 0},
     0,
     static_cast<double>(INT64_MAX),
     kD},
    {"end_offset",
     "try to limit the request to bytes preceding this offset",
     OFFSET(end_off),
     AV_OPT_TYPE_INT64,
     {.i64 = 0},
     0,
     static_cast<double>(INT64_MAX),
     kD},
    {"reconnect",
     "auto reconnect after disconnect before EOF",
     OFFSET(reconnect),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kD},
    {"reconnect_at_eof",
     "auto reconnect at EOF",
     OFFSET(reconnect_at_eof),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kD},
    {"reconnect_streamed",
     "auto reconnect streamed / non seekable streams",
     OFFSET(reconnect_streamed),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kD},
    {"reconnect_open",
     "try a failed open again under the reconnection rules",
     OFFSET(reconnect_open),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kD},
    {"reconnect_delay_max",
     "max reconnect delay in seconds after which to give up",
     OFFSET(reconnect_delay_max),
     AV_OPT_TYPE_INT,
     {.i64 = 120},
     -1,
     UINT_MAX / 1000 / 1000,
     kD},
    {"host_name",
     "set custom HTTP host, can override built in default headers",
     OFFSET(host_name),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    MxAppCtxOption(OFFSET(appctx)),
    MxUint64Option("get_urls_fun",
                   "use more url for one file",
                   OFFSET(get_urls_fun),
                   kDE),
    MxSetApFunOption(OFFSET(set_ap_fun)),
    MxPlhOption(OFFSET(plh)),
    {nullptr},
};
#undef OFFSET

// After a failed open with "reconnect_open" (a playlist's segment): true
// when the reconnection rules allow another try, which then goes at once
// for the first failure and after the back-off for later ones; *ret
// becomes AVERROR_EXIT when the back-off is interrupted.
bool OpenAgain(URLContext* h, int* ret, int* failures) {
  HTTPContext* s = Ctx(h);
  // Both "reconnect_open" and "reconnect" must be on. An interrupt, a bad argument and a lack of
  // memory are final, since another try would not change them.
  if (*ret >= 0 || !s->reconnect_open || !s->reconnect ||
      s->reconnect_delay_max < 0 || *ret == AVERROR_EXIT ||
      *ret == AVERROR(EINVAL) || *ret == AVERROR(ENOMEM) || s->remote_identity)
    return false;
  if ((*failures)++ == 0)
    return true;
  // Counted before the pause, so the back-off already sees this failure. The first failed open
  // returned above and is not counted here.
  ++s->reconnect_failures;
  const int pause = ReconnectPause(h);
  if (pause == AVERROR_EXIT)
    *ret = AVERROR_EXIT;
  // A negative pause other than an interrupt also stops the retries, and *ret then keeps the error
  // of the open itself.
  return pause >= 0;
}

// Sets up the context and calls OpenCnx until it succeeds or no rule grants another try. Two
// things can grant one: a replacement URL from http_change_url, or OpenAgain. The last result is
// reported and then turned into the open's own error code.
int http_open(URLContext* h,
              const char* uri,
              int flags,
              AVDictionary** options) {
  HTTPContext* s = Ctx(h);
  s->log_handle = h->log_handle;
  // The option carries the pointer as a number. It is unpacked, like the log handle, before the
  // first trace that uses the context.
  s->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(s->appctx));
  s->filesize = kUnknownSize;
  s->location = av_strdup(uri);
  if (!s->location) {
    MX_TRACE(s, "c:%p,AVERROR(ENOMEM)", nullptr);
    return AVERROR(ENOMEM);
  }
  mx_report_create(h, "http", s->plh, s->app_ctx, s);
  // Checked before any connection is made, so unusable header texts or a bad address never reach
  // the network.
  if (!RequestTextsValid(s) || !AcceptableLocation(uri)) {
    MX_TRACE(s, "c:%p,AVERROR(EINVAL)", nullptr);
    return AVERROR(EINVAL);
  }
  // A starting value: only an explicit 1 counts as seekable, while both 0 and the default -1 begin
  // as streamed.
  h->is_streamed = s->seekable == 1 ? 0 : 1;
  // A copy, so the caller's dictionary keeps its entries and each attempt can use the same set.
  if (options)
    av_dict_copy(&s->chained_options, *options, 0);

  uint64_t child = 0;
  int redirects = 0;
  int open_failures = 0;
  int ret;
  for (;;) {
    const int64_t began = NowUs();
    ret = OpenCnx(h, &child, &redirects);
    // Changed before the checks below, so the report and the caller see this code in place of a
    // plain EIO.
    if (ret == AVERROR(EIO))
      ret = MX_ERROR_TCPC;
    const bool retry_tag = ret == AVERROR_HTTP_NOT_FOUND ||
                           ret == AVERROR_HTTP_UNAUTHORIZED ||
                           ret == AVERROR_HTTP_FORBIDDEN;
    if (!retry_tag || strlen(s->location) < 5 || s->location[4] == 's' ||
        s->remote_identity || http_change_url(h, ret) != 0) {
      if (!OpenAgain(h, &ret, &open_failures))
        break;
      // Each new attempt starts with a fresh redirect count, so hops of a failed one do not use up
      // its allowance.
      redirects = 0;
      continue;
    }
    MX_LOG(h, AV_LOG_WARNING, "Goto Retry\n");
    redirects = 0;
    // The next attempt starts no sooner than kRetryPaceMs after this one
    // began, so an answer of "again" cannot spin.
    const int64_t left_ms = kRetryPaceMs - (NowUs() - began) / 1000;
    // The rest is split into steps of 50 ms, rounded up. An attempt that took 1880 ms leaves 120,
    // and (120 + 49) / 50 gives 3 steps, or 150 ms. An attempt longer than two seconds is followed
    // at once.
    if (left_ms > 0 && InterruptibleWait(h, (left_ms + 49) / 50, 50) < 0) {
      ret = AVERROR_EXIT;
      break;
    }
  }
  // Sent once per open, after the last attempt and before the mapping below, so it shows the HTTP
  // code itself.
  MX_REPORT(s, AV_LOG_INFO, kReportHttpConnected, "%lld,clh:%lld,ret:%d",
            static_cast<long long>(NowUs()), static_cast<long long>(child),
            ret);
  // With remote_identity set and no redirects counted, the caller gets the code unmapped.
  if (s->remote_identity && redirects == 0)
    return ret;
  switch (ret) {
    case AVERROR_HTTP_BAD_REQUEST:
      return MX_ERROR_F400;
    case AVERROR_HTTP_UNAUTHORIZED:
      return MX_ERROR_F401;
    case AVERROR_HTTP_FORBIDDEN:
      return MX_ERROR_F403;
    case AVERROR_HTTP_NOT_FOUND:
      return MX_ERROR_F404;
    case AVERROR_HTTP_OTHER_4XX:
      return MX_ERROR_F4XX;
    case AVERROR_HTTP_SERVER_ERROR:
      return MX_ERROR_F5XX;
    // Success passes through here, as do codes without a counterpart, such as those for 408 or
    // 416.
    default:
      return ret;
  }
}

int http_write(URLContext* h, const unsigned char* buf, int size) {
  return AVERROR(ENOSYS);
}

// The inflate state is reset before its buffer is freed, and the lower connection is closed before
// the options and addresses go. The report comes last and can still read the offset, because the
// context itself is not freed here.
int http_close(URLContext* h) {
  HTTPContext* s = Ctx(h);
  ResetInflate(s);
  av_freep(&s->inflate_buffer);
  CloseLower(s);
  av_dict_free(&s->chained_options);
  av_freep(&s->location);
  av_freep(&s->new_location);
  MX_REPORT(s, AV_LOG_INFO, kReportClosed, "%lld,pos:%llu",
            static_cast<long long>(NowUs()),
            static_cast<unsigned long long>(s->off));
  return 0;
}

int http_get_file_handle(URLContext* h) {
  HTTPContext* s = Ctx(h);
  // Without a lower connection there is no handle to ask for, so the answer is EIO; the short-seek
  // query below does the same.
  return s->hd ? ffurl_get_file_handle(s->hd) : AVERROR(EIO);
}

int http_get_short_seek(URLContext* h) {
  HTTPContext* s = Ctx(h);
  return s->hd ? ffurl_get_short_seek(s->hd) : AVERROR(EIO);
}

constexpr MxClass HttpClass(const char* name) {
  return MxContextClass(name, kHttpOptions, http_get_app_ctx,
                        http_get_log_handle);
}

// Builds both protocol records, which differ in name and class only. The record keeps a pointer
// into `cls`, so the class must live as long as the protocol. priv_data_size is the size of the
// HTTPContext that Ctx hands to each callback.
constexpr URLProtocol HttpProtocol(const char* name, const MxClass* cls) {
  return {
      .name = name,
      .url_open2 = http_open,
      .url_read = http_read,
      .url_write = http_write,
      .url_seek = http_seek,
      .url_close = http_close,
      .url_get_file_handle = http_get_file_handle,
      .url_get_short_seek = http_get_short_seek,
      .priv_data_class = &cls->base,
      .priv_data_size = sizeof(HTTPContext),
      .flags = URL_PROTOCOL_FLAG_NETWORK,
      .default_whitelist = "http,https,tls,rtp,tcp,udp,crypto,httpproxy,data",
  };
}

}  // namespace

const MxClass http_class = HttpClass("http");
const MxClass https_class = HttpClass("https");
const URLProtocol ff_http_protocol = HttpProtocol("http", &http_class);
const URLProtocol ff_https_protocol = HttpProtocol("https", &https_class);

// Fills `opts` for a child connection and leaves alone whatever the caller has already set.
// "reconnect_open" is turned on as well, but it has an effect only where "reconnect" is on too,
// since OpenAgain asks for both.
void mx_http_copy_options(const URLContext* parent, AVDictionary** opts) {
  // The protocol is compared first because priv_data is read as an HTTPContext further down, which
  // holds for these two protocols alone.
  if (!parent || !parent->priv_data ||
      (parent->prot != &ff_http_protocol && parent->prot != &ff_https_protocol))
    return;
  // The reconnection rules too: a cut segment of a playlist is asked for
  // again from where it was cut, as the playlist itself would be.
  for (const char* name :
       {"headers", "http_proxy", "user_agent", "cookies", "referer", "icy",
        "reconnect", "reconnect_streamed", "reconnect_delay_max"}) {
    if (av_dict_get(*opts, name, nullptr, 0))
      continue;
    uint8_t* value = nullptr;
    // av_opt_get returns an allocated string, freed below in every case. An empty one counts as
    // not set and is not passed on.
    if (av_opt_get(parent->priv_data, name, 0, &value) >= 0 && value && *value)
      av_dict_set(opts, name, reinterpret_cast<char*>(value), 0);
    av_free(value);
  }
  // A segment that fails to open is asked for again like one cut short.
  if (!av_dict_get(*opts, "reconnect_open", nullptr, 0))
    av_dict_set(opts, "reconnect_open", "1", 0);
  if (parent->rw_timeout > 0 && !av_dict_get(*opts, "rw_timeout", nullptr, 0))
    av_dict_set(opts, "rw_timeout", std::to_string(parent->rw_timeout).c_str(),
                0);
  // And the connection's read time-out: a segment whose body stalls is then
  // asked for again, not waited for without end.
  const URLContext* lower =
      static_cast<const HTTPContext*>(parent->priv_data)->hd;
  // The lower connection can be absent, and then no time-out is handed over.
  if (lower && lower->rw_timeout > 0 &&
      !av_dict_get(*opts, "timeout", nullptr, 0))
    av_dict_set(opts, "timeout", std::to_string(lower->rw_timeout).c_str(), 0);
}

extern "C" {

// Exact codes are matched before the ranges: 404 has its own error, 410 falls into the general 4xx
// one, 503 gives the server error, and 302 returns the caller's default.
int ff_http_averror(int status_code, int default_averror) {
  switch (status_code) {
    case 400:
      return AVERROR_HTTP_BAD_REQUEST;
    case 401:
      return AVERROR_HTTP_UNAUTHORIZED;
    case 403:
      return AVERROR_HTTP_FORBIDDEN;
    case 404:
      return AVERROR_HTTP_NOT_FOUND;
    case 408:
      return AVERROR_HTTP_408;
    case 411:
      return AVERROR_HTTP_411;
    case 413:
      return AVERROR_HTTP_413;
    case 414:
      return AVERROR_HTTP_414;
    case 416:
      return AVERROR_HTTP_416;
    default:
      break;
  }
  if (status_code >= 400 && status_code <= 499)
    return AVERROR_HTTP_OTHER_4XX;
  if (status_code >= 500)
    return AVERROR_HTTP_SERVER_ERROR;
  return default_averror;
}

// The class calls this and the next function to find where a context's logs go. http_open fills
// both fields, and a null context gives a null or zero answer.
APPCtx* http_get_app_ctx(void* priv) {
  return priv ? static_cast<HTTPContext*>(priv)->app_ctx : nullptr;
}

uint64_t http_get_log_handle(void* priv) {
  return priv ? static_cast<HTTPContext*>(priv)->log_handle : 0;
}

}  // extern "C"
