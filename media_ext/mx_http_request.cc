// The http protocol's request: the request line and headers (cookies that
// apply, the range, authorization) sent on the lower connection, then the
// response head read into the context.
#include <cstring>
#include <string>
#include <string_view>

#include "base/string_util.h"
#include "media_ext/mx_http_auth.h"
#include "media_ext/mx_http_head.h"
#include "media_ext/mx_http_internal.h"
#include "media_ext/mx_qk1.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace mx_http_internal {

namespace {

constexpr int kMaxRequest = 64 * 1024;

bool HasHeader(const char* headers, const char* name) {
  if (!headers)
    return false;
  std::string want = std::string("\r\n") + name + ": ";
  return av_stristart(headers, want.c_str() + 2, nullptr) ||
         av_stristr(headers, want.c_str());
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
      part = lorvan::Trim(part, " ");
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

// The validator a re-request sends in If-Range: the first answer's strong
// ETag, else its Last-Modified (a weak ETag may not be sent there).
std::string IfRangeValue(const HTTPContext* s) {
  if (!s->validators_taken)
    return "";
  if (s->etag[0] && strncmp(s->etag, "W/", 2) != 0)
    return s->etag;
  return s->last_modified;
}

// The first successful answer gives the validators and size; a later one
// must agree with them: 0 when it tells of another resource (another total
// length, another ETag or date, or a whole answer to If-Range without the
// validator sent).
bool TakeOrCheckValidators(HTTPContext* s, bool whole, bool sent_if_range) {
  if (s->http_code != 200 && s->http_code != 206)
    return true;
  const bool sized = s->chunksize < 0 && !s->compressed &&
                     s->filesize != kUnknownSize &&
                     (s->content_range_seen || whole);
  const uint64_t size = sized ? s->filesize : kUnknownSize;
  if (!s->validators_taken) {
    s->validators_taken = 1;
    s->first_size = size;
    av_strlcpy(s->etag, s->answer_etag, sizeof(s->etag));
    av_strlcpy(s->last_modified, s->answer_last_modified,
               sizeof(s->last_modified));
    return true;
  }
  if (size != kUnknownSize && s->first_size != kUnknownSize &&
      size != s->first_size)
    return false;
  if (sent_if_range && s->http_code == 200) {
    // A server that ignores Range ignores If-Range too; its whole answer
    // is the same resource only when it carries the strong validator sent.
    const std::string sent = IfRangeValue(s);
    const char* answer =
        sent == s->etag ? s->answer_etag : s->answer_last_modified;
    return sent == answer;
  }
  if (s->etag[0] && s->answer_etag[0])
    return strcmp(s->etag, s->answer_etag) == 0;
  return !s->last_modified[0] || !s->answer_last_modified[0] ||
         strcmp(s->last_modified, s->answer_last_modified) == 0;
}

}  // namespace

// "host[:port]" as the Host header shows it.
std::string HostText(const char* host, int port) {
  std::string out = strchr(host, ':') ? std::string("[") + host + "]" : host;
  if (port >= 0)
    out += ":" + std::to_string(port);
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
  std::string if_range;
  if (!HasHeader(s->headers, "Range") &&
      (s->off > 0 || s->end_off || s->seekable != 0)) {
    req += "Range: bytes=" + std::to_string(s->off) + "-";
    if (s->end_off)
      req += std::to_string(s->end_off - 1);
    req += "\r\n";
    MX_REPORT(s, AV_LOG_INFO, kReportRequestRange, "%llu",
              static_cast<unsigned long long>(s->off));
    if_range = IfRangeValue(s);
    if (!if_range.empty() && !HasHeader(s->headers, "If-Range"))
      req += "If-Range: " + if_range + "\r\n";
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
  s->answer_etag[0] = '\0';
  s->answer_last_modified[0] = '\0';
  s->response_start[0] = '\0';
  av_freep(&s->new_location);
  ResetInflate(s);
  // A response that is not taken leaves the offset still wanted, so the
  // next request asks for it again.
  if ((err = ReadHeader(h)) < 0) {
    s->off = off;
    return err;
  }
  s->descramble = path.find(".qk1") != std::string::npos;
  const bool whole = !s->content_range_seen && s->http_code == 200;
  // A whole scrambled resource without a range is keyed by its length, as
  // the file protocol keys a file by its size.
  if (s->descramble && whole && s->filesize != kUnknownSize && s->chunksize < 0)
    get_qk1_decypt_mask(s->qk1_mask, static_cast<int64_t>(s->filesize));
  if (s->new_location) {
    s->off = off;
    return 0;
  }
  if (!TakeOrCheckValidators(s, whole, !if_range.empty())) {
    MX_TRACE(s, "c:%p,resource changed,code:%d", Lower(s), s->http_code);
    av_log(h, AV_LOG_ERROR, "The resource changed between requests\n");
    s->resource_changed = 1;
    s->off = off;
    return AVERROR(EIO);
  }
  // The whole resource to a ranged re-request: its start is not ours to
  // give again.
  if (off > 0 && s->off == 0 && whole && s->skip_to_offset && !s->compressed &&
      !s->icy_metaint) {
    if ((err = SkipBodyTo(h, off)) < 0) {
      s->off = off;
      return err;
    }
  }
  if (off != s->off) {
    s->off = off;
    return -1;
  }
  return 0;
}

}  // namespace mx_http_internal
