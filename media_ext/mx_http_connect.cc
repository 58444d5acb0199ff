// The http protocol's connection: the lower tcp or tls connection (or the
// proxy's), one request and head on it, the redirects and authentication
// retries around that, interruptible waits and the proxy tunnel.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "media_ext/mx_http.h"
#include "media_ext/mx_http_auth.h"
#include "media_ext/mx_http_head.h"
#include "media_ext/mx_http_internal.h"
#include "media_ext/mx_url_util.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

namespace mx_http_internal {

namespace {

constexpr int kMaxRedirects = 8;

std::atomic<void (*)(int)> g_sleep{nullptr};

void SleepMs(int ms) {
  if (auto* f = g_sleep.load())
    f(ms);
  else
    av_usleep(static_cast<unsigned>(ms) * 1000);
}

bool IsHttpUrl(std::string_view url) {
  return url.substr(0, 7) == "http://" || url.substr(0, 8) == "https://";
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

using mx_http_internal::HostText;
using mx_http_internal::kDefaultUserAgent;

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

void mx_http_set_sleep_for_testing(void (*sleep_ms)(int ms)) {
  mx_http_internal::g_sleep.store(sleep_ms);
}
