#include "media_ext/mx_http.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "media_ext/mx_address.h"
#include "media_ext/mx_http_auth.h"
#include "media_ext/mx_http_head.h"
#include "media_ext/mx_http_internal.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_qk1.h"
#include "media_ext/mx_url_util.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/base64.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

using mx_http_internal::AcceptableLocation;
using mx_http_internal::CheckedInterrupt;
using mx_http_internal::CloseLower;
using mx_http_internal::Ctx;
using mx_http_internal::GetLine;
using mx_http_internal::http_read;
using mx_http_internal::http_seek;
using mx_http_internal::HTTPContext;
using mx_http_internal::InterruptibleWait;
using mx_http_internal::kBufferSize;
using mx_http_internal::kHostMax;
using mx_http_internal::kUnknownSize;
using mx_http_internal::kUrlMax;
using mx_http_internal::Lower;
using mx_http_internal::NowUs;
using mx_http_internal::OpenCnx;
using mx_http_internal::SetText;

namespace {

constexpr int kMaxRedirects = 8;
constexpr int kMaxRequest = 64 * 1024;
constexpr int kRetryPaceMs = 2000;
constexpr char kDefaultUserAgent[] = "Lavf/58.45.100";

std::atomic<void (*)(int)> g_sleep{nullptr};

void SleepMs(int ms) {
  if (auto* f = g_sleep.load())
    f(ms);
  else
    av_usleep(static_cast<unsigned>(ms) * 1000);
}

#define OFFSET(x) offsetof(HTTPContext, x)
constexpr int kD = AV_OPT_FLAG_DECODING_PARAM;
constexpr int kDE = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM;
constexpr double kU64Max = static_cast<double>(UINT64_MAX);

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
    {"get_urls_fun",
     "use more url for one file",
     OFFSET(get_urls_fun),
     AV_OPT_TYPE_UINT64,
     {.i64 = 0},
     0,
     kU64Max,
     kDE},
    MxSetApFunOption(OFFSET(set_ap_fun)),
    MxPlhOption(OFFSET(plh)),
    {nullptr},
};
#undef OFFSET

bool HasHeader(const char* headers, const char* name) {
  if (!headers)
    return false;
  std::string want = std::string("\r\n") + name + ": ";
  return av_stristart(headers, want.c_str() + 2, nullptr) ||
         av_stristr(headers, want.c_str());
}

bool IsHttpUrl(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
}

// "host[:port]" as the Host header shows it.
std::string HostText(const char* host, int port) {
  std::string out = strchr(host, ':') ? std::string("[") + host + "]" : host;
  if (port >= 0)
    out += ":" + std::to_string(port);
  return out;
}

// The cookies of the "cookies" text (Set-Cookie values, one a line) that
// apply to path on domain, as "a=b; c=d".
std::string CookiesFor(const char* cookies,
                       const std::string& path,
                       const std::string& domain) {
  std::string out;
  std::string_view all = cookies ? cookies : "";
  while (!all.empty()) {
    size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all =
        nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    std::string_view pair;
    std::string cookie_path, cookie_domain;
    bool has_path = false;
    bool first = true;
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = line.substr(0, semi);
      line = semi == std::string_view::npos ? std::string_view()
                                            : line.substr(semi + 1);
      while (!part.empty() && part.front() == ' ')
        part.remove_prefix(1);
      while (!part.empty() && part.back() == ' ')
        part.remove_suffix(1);
      if (first) {
        pair = part;
        first = false;
        continue;
      }
      size_t eq = part.find('=');
      std::string key(part.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view()
                                                     : part.substr(eq + 1));
      if (!av_strcasecmp(key.c_str(), "path")) {
        cookie_path = value;
        has_path = true;
      } else if (!av_strcasecmp(key.c_str(), "domain")) {
        cookie_domain = value;
      }
    }
    if (pair.find('=') == std::string_view::npos || !has_path ||
        av_strncasecmp(path.c_str(), cookie_path.c_str(), cookie_path.size()))
      continue;
    if (!cookie_domain.empty()) {
      if (cookie_domain.front() == '.')
        cookie_domain.erase(0, 1);
      if (domain.size() < cookie_domain.size() ||
          av_strcasecmp(domain.c_str() + domain.size() - cookie_domain.size(),
                        cookie_domain.c_str()))
        continue;
    }
    if (!out.empty())
      out += "; ";
    out += pair;
  }
  return out;
}

// The checks every text a request carries passes before anything is sent.
bool RequestTextsValid(HTTPContext* s) {
  auto single = [](const char* t) { return !t || mx_http::IsSingleLine(t); };
  if (!single(s->user_agent) || !single(s->referer) || !single(s->http_proxy) ||
      !single(s->host_name))
    return false;
  if (s->host_name && !mx_http::IsHostText(s->host_name))
    return false;
  if (s->cookies && strchr(s->cookies, '\r'))
    return false;
  return !s->headers || mx_http::IsHeaderBlock(s->headers);
}

void ResetInflate(HTTPContext* s) {
  if (s->inflate) {
    inflateEnd(s->inflate);
    av_freep(&s->inflate);
  }
  s->compressed = 0;
}

int StartInflate(HTTPContext* s) {
  ResetInflate(s);
  s->inflate = static_cast<z_stream*>(av_mallocz(sizeof(z_stream)));
  if (!s->inflate || inflateInit2(s->inflate, 32 + 15) != Z_OK) {
    av_freep(&s->inflate);
    MX_TRACE_AS("parse_content_encoding", s, "c:%p,AVERROR(ENOSYS)", Lower(s));
    return AVERROR(ENOSYS);
  }
  s->compressed = 1;
  return 0;
}

// One response line; 1 while the head goes on, 0 at its end.
int ProcessLine(URLContext* h, const std::string& line, int line_count) {
  HTTPContext* s = Ctx(h);
  if (line.empty())
    return 0;
  if (line_count == 0) {
    av_strlcpy(s->response_start, line.c_str(), sizeof(s->response_start));
    MX_REPORT(s, AV_LOG_INFO, kReportRespHeader, "%s", line.c_str());
    s->http_code = mx_http::ParseStatusLine(line);
    if (s->http_code < 0)
      return AVERROR_INVALIDDATA;
    if (s->http_code >= 400 && s->http_code < 600 &&
        (s->http_code != 401 || s->auth.type != mx_http::AuthType::kNone)) {
      MX_TRACE(s, "c:%p,AVERROR(EIO), http code : %d", Lower(s), s->http_code);
      int ret = ff_http_averror(s->http_code, AVERROR(EIO));
      MX_TRACE(s, "c:%p,ret:%d", Lower(s), ret);
      // The rest of the head still counts (X-Remote-Identity).
      s->status_error = ret;
    }
    return 1;
  }
  std::string_view name, value_view;
  if (!mx_http::ParseHeaderLine(line, &name, &value_view))
    return AVERROR_INVALIDDATA;
  const std::string tag(name);
  const std::string value(value_view);
  const char* t = tag.c_str();
  const char* v = value.c_str();
  if (!av_strcasecmp(t, "Location")) {
    char resolved[kUrlMax];
    if (mx_make_absolute_url(resolved, sizeof(resolved), s->location, v) < 0 ||
        !AcceptableLocation(resolved))
      return AVERROR(EIO);
    SetText(&s->new_location, resolved);
    if (!s->new_location) {
      MX_TRACE_AS("parse_location", s, "AVERROR(ENOMEM)");
      return AVERROR(ENOMEM);
    }
  } else if (!av_strcasecmp(t, "Content-Length") &&
             s->filesize == kUnknownSize) {
    int64_t n;
    if (mx_http::ParseDecimal(value, &n))
      s->filesize = static_cast<uint64_t>(n);
  } else if (!av_strcasecmp(t, "Content-Range")) {
    mx_http::ContentRange r;
    if (mx_http::ParseContentRange(value, &r)) {
      s->off = static_cast<uint64_t>(r.start);
      MX_REPORT(s, AV_LOG_INFO, kReportResponseRange, "%llu",
                static_cast<unsigned long long>(s->off));
      s->range_end = static_cast<uint64_t>(r.end) + 1;
      if (r.total >= 0) {
        s->filesize = static_cast<uint64_t>(r.total);
        get_qk1_decypt_mask(s->qk1_mask, r.total);
        s->content_range_seen = 1;
      }
      if (s->seekable == -1)
        h->is_streamed = 0;
    }
  } else if (!av_strcasecmp(t, "Accept-Ranges") && !strncmp(v, "bytes", 5) &&
             s->seekable == -1) {
    h->is_streamed = 0;
  } else if (!av_strcasecmp(t, "Transfer-Encoding") &&
             !av_strncasecmp(v, "chunked", 7)) {
    s->filesize = kUnknownSize;
    s->chunksize = 0;
  } else if (!av_strcasecmp(t, "WWW-Authenticate") ||
             !av_strcasecmp(t, "Authentication-Info")) {
    mx_http::HandleAuthHeader(&s->auth, tag, value);
  } else if (!av_strcasecmp(t, "Connection")) {
    if (!av_strcasecmp(v, "close"))
      s->willclose = 1;
  } else if (!av_strcasecmp(t, "Set-Cookie")) {
    if (strchr(v, '\r'))
      return AVERROR_INVALIDDATA;
    char* joined =
        s->cookies ? av_asprintf("%s\n%s", s->cookies, v) : av_strdup(v);
    if (!joined) {
      MX_TRACE_AS("parse_cookie", s, "AVERROR(ENOMEM)");
      return AVERROR(ENOMEM);
    }
    av_free(s->cookies);
    s->cookies = joined;
  } else if (!av_strcasecmp(t, "Icy-MetaInt")) {
    int64_t n;
    if (mx_http::ParseDecimal(value, &n))
      s->icy_metaint = static_cast<uint64_t>(n);
  } else if (!av_strcasecmp(t, "Content-Encoding")) {
    if (!av_strncasecmp(v, "gzip", 4) || !av_strncasecmp(v, "deflate", 7)) {
      int ret = StartInflate(s);
      if (ret < 0)
        return ret;
    }
  } else if (!av_strcasecmp(t, "Referer")) {
    MX_REPORT(s, AV_LOG_INFO, kReportReferer, "%s", v);
  } else if (!av_strcasecmp(t, "X-Remote-Identity")) {
    s->remote_identity = 1;
  }
  return 1;
}

int ReadHeader(URLContext* h) {
  HTTPContext* s = Ctx(h);
  s->chunksize = -1;
  s->status_error = 0;
  size_t head_bytes = 0;
  std::string line;
  for (int line_count = 0;; ++line_count) {
    int err = GetLine(h, &line, &head_bytes);
    if (err >= 0)
      err = ProcessLine(h, line, line_count);
    if (err < 0) {
      char shown[256];
      mx_redact_headers(line.c_str(), shown, sizeof(shown));
      MX_REPORT(s, AV_LOG_FATAL, kReportFatal, "c:%p,%s", Lower(s), shown);
      MX_TRACE(s, "c:%p,err:%d", Lower(s), err);
      return err;
    }
    if (err == 0)
      return s->status_error;
  }
}

// Sends the request for path and reads the response head; 0, or -1 when
// the response does not start at the offset asked for.
int Connect(URLContext* h,
            const std::string& path,
            const std::string& host_text,
            const std::string& cookie_domain,
            const char* auth) {
  HTTPContext* s = Ctx(h);
  const std::string target = mx_http::EncodeTarget(path);
  std::string req = "GET " + target + " HTTP/1.1\r\n";
  auto add = [&](const char* name, const std::string& value) {
    if (!HasHeader(s->headers, name))
      req += std::string(name) + ": " + value + "\r\n";
  };
  add("User-Agent", s->user_agent ? s->user_agent : kDefaultUserAgent);
  if (s->referer)
    add("Referer", s->referer);
  add("Accept", "*/*");
  if (!HasHeader(s->headers, "Range") &&
      (s->off > 0 || s->end_off || s->seekable != 0)) {
    req += "Range: bytes=" + std::to_string(s->off) + "-";
    if (s->end_off)
      req += std::to_string(s->end_off - 1);
    req += "\r\n";
    MX_REPORT(s, AV_LOG_INFO, kReportRequestRange, "%llu",
              static_cast<unsigned long long>(s->off));
  }
  add("Connection", s->multiple_requests ? "keep-alive" : "close");
  const std::string sent_host = s->host_name ? s->host_name : host_text;
  add("Host", sent_host);
  if (s->cookies && !HasHeader(s->headers, "Cookie")) {
    std::string path_only = path.substr(0, path.find('?'));
    std::string c = CookiesFor(s->cookies, path_only, cookie_domain);
    if (!c.empty())
      req += "Cookie: " + c + "\r\n";
  }
  if (s->icy)
    add("Icy-MetaData", "1");
  if (s->headers)
    req += s->headers;
  MX_REPORT(s, AV_LOG_INFO, kReportReqHeader, "Host:%s", sent_host.c_str());
  req += mx_http::AuthorizationLine(&s->auth, auth, target, "GET");
  req += "\r\n";
  if (req.size() > kMaxRequest) {
    MX_TRACE(s, "c:%p,AVERROR(EINVAL)", Lower(s));
    return AVERROR(EINVAL);
  }
  int err =
      ffurl_write(s->hd, reinterpret_cast<const unsigned char*>(req.data()),
                  static_cast<int>(req.size()));
  if (err < 0) {
    MX_TRACE(s, "c:%p,err:%d", Lower(s), err);
    return err;
  }
  const uint64_t off = s->off;
  s->buf_ptr = s->buf_end = s->buffer;
  s->off = 0;
  s->icy_data_read = 0;
  s->icy_metaint = 0;
  s->filesize = kUnknownSize;
  s->willclose = 0;
  s->chunkend = 0;
  s->remote_identity = 0;
  s->descramble = 0;
  s->content_range_seen = 0;
  s->range_end = 0;
  s->response_start[0] = '\0';
  av_freep(&s->new_location);
  ResetInflate(s);
  if ((err = ReadHeader(h)) < 0)
    return err;
  s->descramble = path.find(".qk1") != std::string::npos;
  // A whole scrambled resource without a range is keyed by its length, as
  // the file protocol keys a file by its size.
  if (s->descramble && !s->content_range_seen && s->http_code == 200 &&
      off == 0 && s->filesize != kUnknownSize && s->chunksize < 0)
    get_qk1_decypt_mask(s->qk1_mask, static_cast<int64_t>(s->filesize));
  if (s->new_location)
    s->off = off;
  return off == s->off ? 0 : -1;
}

// One attempt: the lower connection (kept when open), the request, the
// head. 1 when the response moved the resource.
int OpenCnxInternal(URLContext* h, uint64_t* child) {
  HTTPContext* s = Ctx(h);
  char proto[16], auth[kUrlMax], host[kHostMax], path1[kUrlMax * 4];
  int port = -1;
  av_url_split(proto, sizeof(proto), auth, sizeof(auth), host, sizeof(host),
               &port, path1, sizeof(path1), s->location);
  if (!mx_http::IsHostText(host))
    return AVERROR(EIO);
  const bool https = !strcmp(proto, "https");
  const char* lower_proto = https ? "tls" : "tcp";
  const int default_port = https ? 443 : 80;
  const std::string host_text = HostText(host, port);
  std::string path = path1[0] ? path1 : "/";
  char connect_host[kHostMax];
  av_strlcpy(connect_host, host, sizeof(connect_host));
  int connect_port = port < 0 ? default_port : port;
  const bool via_proxy = s->http_proxy && !https;
  if (via_proxy) {
    char proxy_host[kHostMax];
    int proxy_port = -1;
    av_url_split(nullptr, 0, nullptr, 0, proxy_host, sizeof(proxy_host),
                 &proxy_port, nullptr, 0, s->http_proxy);
    if (!mx_http::IsHostText(proxy_host))
      return AVERROR(EINVAL);
    av_strlcpy(connect_host, proxy_host, sizeof(connect_host));
    connect_port = proxy_port < 0 ? 80 : proxy_port;
    path = s->location;
  }
  char shown[kUrlMax];
  mx_redact_url(s->location, shown, sizeof(shown));
  MX_LOG(h, AV_LOG_INFO, "location:%s", shown);

  if (!s->hd) {
    char lower_url[kUrlMax];
    snprintf(lower_url, sizeof(lower_url), "%s://%s:%d", lower_proto,
             strchr(connect_host, ':')
                 ? ("[" + std::string(connect_host) + "]").c_str()
                 : connect_host,
             connect_port);
    AVDictionary* opts = nullptr;
    av_dict_copy(&opts, s->chained_options, 0);
    av_dict_set(&opts, "appctx", std::to_string(s->appctx).c_str(), 0);
    if (s->net_point && s->set_ap_fun) {
      av_dict_set(&opts, "net_point", std::to_string(s->net_point).c_str(), 0);
      av_dict_set(&opts, "set_ap_fun", std::to_string(s->set_ap_fun).c_str(),
                  0);
    }
    av_dict_set(&opts, "plh", std::to_string(s->log_handle).c_str(), 0);
    if (https && s->http_proxy)
      av_dict_set(&opts, "http_proxy", s->http_proxy, 0);
    int err = ffurl_open_whitelist(
        &s->hd, lower_url, AVIO_FLAG_READ_WRITE, &h->interrupt_callback, &opts,
        h->protocol_whitelist, h->protocol_blacklist, h);
    av_dict_free(&opts);
    if (err < 0) {
      MX_TRACE(s, "c:%p,err:%d", Lower(s), err);
      // A connection that cannot be had is an I/O failure of the request.
      return err == AVERROR_EXIT ? err : AVERROR(EIO);
    }
  }
  *child = s->hd->log_handle;
  MX_REPORT(s, AV_LOG_INFO, kReportHttpConnect, "%lld",
            static_cast<long long>(NowUs()));
  int err = Connect(h, path, host_text, host_text, auth);
  if (err < 0)
    return err;
  if (s->new_location &&
      (s->http_code == 301 || s->http_code == 302 || s->http_code == 303 ||
       s->http_code == 307 || s->http_code == 308)) {
    av_free(s->location);
    s->location = s->new_location;
    s->new_location = nullptr;
    return 1;
  }
  return 0;
}

// The location without its user info: reports leave the process.
std::string WithoutUserInfo(const char* url) {
  std::string u = url ? url : "";
  const size_t scheme = u.find("://");
  if (scheme == std::string::npos)
    return u;
  const size_t start = scheme + 3;
  const size_t end = std::min(u.find_first_of("/?#", start), u.size());
  const size_t at = u.rfind('@', end);
  if (at != std::string::npos && at >= start)
    u.erase(start, at + 1 - start);
  return u;
}

void ConnectReports(HTTPContext* s, int attempts) {
  MX_REPORT(s, AV_LOG_INFO, kReportRetryTimes, "%d", attempts);
  MX_REPORT(s, AV_LOG_INFO, kReportHttpCode, "%d", s->http_code);
  MX_REPORT(s, AV_LOG_INFO, kReportUrl, "%s",
            WithoutUserInfo(s->location).c_str());
  MX_REPORT(s, AV_LOG_INFO, kReportFileSize, "%llu",
            static_cast<unsigned long long>(s->filesize));
}

}  // namespace

namespace mx_http_internal {

int GetLine(URLContext* h, std::string* line, size_t* head_bytes) {
  HTTPContext* s = Ctx(h);
  line->clear();
  for (;;) {
    if (s->buf_ptr >= s->buf_end) {
      int len = ffurl_read(s->hd, s->buffer, kBufferSize);
      if (len < 0) {
        MX_TRACE(s, "ret:%d", len);
        return len;
      }
      if (len == 0) {
        MX_TRACE(s, "AVERROR_EOF");
        return AVERROR_EOF;
      }
      s->buf_ptr = s->buffer;
      s->buf_end = s->buffer + len;
    }
    char ch = static_cast<char>(*s->buf_ptr++);
    if (++*head_bytes > mx_http::kMaxHead)
      return AVERROR_INVALIDDATA;
    if (ch == '\n') {
      if (!line->empty() && line->back() == '\r')
        line->pop_back();
      return 0;
    }
    if (line->size() >= mx_http::kMaxLine + 1)
      return AVERROR_INVALIDDATA;
    *line += ch;
  }
}

HTTPContext* Ctx(URLContext* h) {
  return static_cast<HTTPContext*>(h->priv_data);
}

int64_t NowUs() {
  return av_gettime_relative();
}

void* Lower(HTTPContext* s) {
  return s->hd;
}

// A text that may replace the location: http(s), within kUrlMax, with a
// host of host characters.
bool AcceptableLocation(std::string_view url) {
  if (url.size() >= kUrlMax || !IsHttpUrl(url) || !mx_http::IsSingleLine(url))
    return false;
  std::string copy(url);
  char host[kHostMax] = {};
  av_url_split(nullptr, 0, nullptr, 0, host, sizeof(host), nullptr, nullptr, 0,
               copy.c_str());
  return mx_http::IsHostText(host);
}

void SetText(char** field, const char* value) {
  av_freep(field);
  if (value)
    *field = av_strdup(value);
}

void CloseLower(HTTPContext* s) {
  ffurl_closep(&s->hd);
}

int OpenCnx(URLContext* h, uint64_t* child, int* redirects_out) {
  HTTPContext* s = Ctx(h);
  int attempts = 0;
  int redirects = 0;
  int ret;
  for (;;) {
    *child = 0;
    s->http_code = 0;
    const mx_http::AuthType auth_before = s->auth.type;
    ret = OpenCnxInternal(h, child);
    ++attempts;
    // A stale nonce is answered once more with the new one, as the first
    // challenge is.
    const bool stale_retry = ret == AVERROR_HTTP_UNAUTHORIZED &&
                             s->http_code == 401 && s->auth.stale;
    if (ret < 0 && !stale_retry)
      break;
    if (s->http_code == 401) {
      if ((auth_before == mx_http::AuthType::kNone || s->auth.stale) &&
          s->auth.type != mx_http::AuthType::kNone && attempts < 4) {
        CloseLower(s);
        continue;
      }
      ret = ff_http_averror(401, AVERROR(EIO));
      break;
    }
    if (ret == 1) {
      MX_TRACE(s, "c:%p,http code:%d", Lower(s), s->http_code);
      MX_REPORT(s, AV_LOG_INFO, kReportLocation, "%s", s->location);
      CloseLower(s);
      if (++redirects >= kMaxRedirects) {
        MX_REPORT(s, AV_LOG_FATAL, kReportFatal, "c:%p,http error", Lower(s));
        *redirects_out = redirects;
        return AVERROR(EIO);
      }
      s->auth = {};
      attempts = 0;
      continue;
    }
    ConnectReports(s, attempts);
    *redirects_out = redirects;
    return 0;
  }
  ConnectReports(s, attempts);
  MX_TRACE(s, "c:%p,ret:%d", Lower(s), ret);
  void* lower = Lower(s);
  CloseLower(s);
  MX_REPORT(s, AV_LOG_FATAL, kReportFatal, "c:%p,%s", lower, s->response_start);
  *redirects_out = redirects;
  return ret;
}

int64_t CheckedInterrupt(URLContext* h) {
  return ff_check_interrupt(&h->interrupt_callback) ? AVERROR_EXIT : 0;
}

// Waits ms in steps of step_ms, asking the interrupt callback before each.
int InterruptibleWait(URLContext* h, int steps, int step_ms) {
  for (int i = 0; i < steps; ++i) {
    if (CheckedInterrupt(h))
      return AVERROR_EXIT;
    SleepMs(step_ms);
  }
  return 0;
}

}  // namespace mx_http_internal

namespace {

int http_open(URLContext* h,
              const char* uri,
              int flags,
              AVDictionary** options) {
  HTTPContext* s = Ctx(h);
  s->log_handle = h->log_handle;
  s->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(s->appctx));
  s->filesize = kUnknownSize;
  s->location = av_strdup(uri);
  if (!s->location) {
    MX_TRACE(s, "c:%p,AVERROR(ENOMEM)", nullptr);
    return AVERROR(ENOMEM);
  }
  mx_report_create(h, "http", s->plh, s->app_ctx, s);
  if (!RequestTextsValid(s) || !AcceptableLocation(uri)) {
    MX_TRACE(s, "c:%p,AVERROR(EINVAL)", nullptr);
    return AVERROR(EINVAL);
  }
  h->is_streamed = s->seekable == 1 ? 0 : 1;
  if (options)
    av_dict_copy(&s->chained_options, *options, 0);

  uint64_t child = 0;
  int redirects = 0;
  int ret;
  for (;;) {
    const int64_t began = NowUs();
    ret = OpenCnx(h, &child, &redirects);
    if (ret == AVERROR(EIO))
      ret = MX_ERROR_TCPC;
    const bool retry_tag = ret == AVERROR_HTTP_NOT_FOUND ||
                           ret == AVERROR_HTTP_UNAUTHORIZED ||
                           ret == AVERROR_HTTP_FORBIDDEN;
    if (!retry_tag || strlen(s->location) < 5 || s->location[4] == 's' ||
        s->remote_identity || http_change_url(h, ret) != 0)
      break;
    MX_LOG(h, AV_LOG_WARNING, "Goto Retry\n");
    redirects = 0;
    // The next attempt starts no sooner than kRetryPaceMs after this one
    // began, so an answer of "again" cannot spin.
    const int64_t left_ms = kRetryPaceMs - (NowUs() - began) / 1000;
    if (left_ms > 0 && InterruptibleWait(h, (left_ms + 49) / 50, 50) < 0) {
      ret = AVERROR_EXIT;
      break;
    }
  }
  MX_REPORT(s, AV_LOG_INFO, kReportHttpConnected, "%lld,clh:%lld,ret:%d",
            static_cast<long long>(NowUs()), static_cast<long long>(child),
            ret);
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
    default:
      return ret;
  }
}

int http_write(URLContext* h, const unsigned char* buf, int size) {
  return AVERROR(ENOSYS);
}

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
  return s->hd ? ffurl_get_file_handle(s->hd) : AVERROR(EIO);
}

int http_get_short_seek(URLContext* h) {
  HTTPContext* s = Ctx(h);
  return s->hd ? ffurl_get_short_seek(s->hd) : AVERROR(EIO);
}

}  // namespace

namespace {

constexpr MxClass HttpClass(const char* name) {
  return {
      {
          .class_name = name,
          .item_name = av_default_item_name,
          .option = kHttpOptions,
          .version = LIBAVUTIL_VERSION_INT,
      },
      http_get_app_ctx,
      http_get_log_handle,
  };
}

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

int mx_http_connect_tunnel(URLContext* tcp, const char* host, int port) {
  if (!mx_http::IsHostText(host) || port <= 0 || port > 65535)
    return AVERROR(EINVAL);
  const std::string target = HostText(host, port);
  const std::string req =
      "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
      "\r\nConnection: close\r\nUser-Agent: " + kDefaultUserAgent + "\r\n\r\n";
  int ret = ffurl_write(tcp, reinterpret_cast<const unsigned char*>(req.data()),
                        static_cast<int>(req.size()));
  if (ret < 0)
    return ret;
  // Byte by byte, so nothing after the head (the tunnel's first bytes) is
  // taken from the connection.
  std::string head;
  mx_http::ResponseHead parsed;
  size_t used = 0;
  for (;;) {
    unsigned char ch;
    ret = ffurl_read(tcp, &ch, 1);
    if (ret == 0)
      return AVERROR(EIO);
    if (ret < 0)
      return ret;
    head += static_cast<char>(ch);
    if (ch != '\n')
      continue;
    mx_http::HeadResult r = mx_http::ParseHead(head, &parsed, &used);
    if (r == mx_http::HeadResult::kBad)
      return AVERROR_INVALIDDATA;
    if (r == mx_http::HeadResult::kDone)
      break;
  }
  if (parsed.status < 200 || parsed.status > 299)
    return ff_http_averror(parsed.status, AVERROR(EIO));
  return 0;
}

void mx_http_copy_options(const URLContext* parent, AVDictionary** opts) {
  if (!parent || !parent->priv_data ||
      (parent->prot != &ff_http_protocol && parent->prot != &ff_https_protocol))
    return;
  for (const char* name :
       {"headers", "http_proxy", "user_agent", "cookies", "referer", "icy"}) {
    if (av_dict_get(*opts, name, nullptr, 0))
      continue;
    uint8_t* value = nullptr;
    if (av_opt_get(parent->priv_data, name, 0, &value) >= 0 && value && *value)
      av_dict_set(opts, name, reinterpret_cast<char*>(value), 0);
    av_free(value);
  }
  if (parent->rw_timeout > 0 && !av_dict_get(*opts, "rw_timeout", nullptr, 0))
    av_dict_set(opts, "rw_timeout", std::to_string(parent->rw_timeout).c_str(),
                0);
}

void mx_http_set_sleep_for_testing(void (*sleep_ms)(int ms)) {
  g_sleep.store(sleep_ms);
}

extern "C" {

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

APPCtx* http_get_app_ctx(void* priv) {
  return priv ? static_cast<HTTPContext*>(priv)->app_ctx : nullptr;
}

uint64_t http_get_log_handle(void* priv) {
  return priv ? static_cast<HTTPContext*>(priv)->log_handle : 0;
}

}  // extern "C"
