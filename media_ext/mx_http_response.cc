// The http protocol's response head: its lines read from the lower
// connection and taken into the context (status, length, range, chunking,
// location, cookies, authentication, encoding).
#include <zlib.h>

#include <cstring>
#include <string>
#include <string_view>

#include "media_ext/mx_http.h"
#include "media_ext/mx_http_auth.h"
#include "media_ext/mx_http_head.h"
#include "media_ext/mx_http_internal.h"
#include "media_ext/mx_qk1.h"
#include "media_ext/mx_url_util.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

namespace mx_http_internal {

namespace {

// The window argument 32 + 15 asks zlib for its largest window and for automatic detection of a
// zlib or gzip header, so one setup serves both encodings ProcessLine accepts. A second
// Content-Encoding line drops the earlier stream first, so it does not leak.
int StartInflate(HTTPContext* s) {
  ResetInflate(s);
  s->inflate = static_cast<z_stream*>(av_mallocz(sizeof(z_stream)));
  if (!s->inflate || inflateInit2(s->inflate, 32 + 15) != Z_OK) {
    // The pointer must be null after a failed setup, or a later ResetInflate would call inflateEnd
    // on a stream that was never started.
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
    // A 401 passes while no authentication type is known, because the WWW-Authenticate line that
    // can supply one comes later in the head. Once a type is set, a 401 is an error like 403 or
    // 500.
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
    // A relative target is resolved against the current location first, so AcceptableLocation
    // judges the absolute URL that would be opened.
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
    // Content-Length counts only while no size is known, and a Content-Range total overwrites it.
    // For "bytes 100-199/1000" with a length of 100, filesize ends as 1000 in either order.
    int64_t n;
    if (mx_http::ParseDecimal(value, &n))
      s->filesize = static_cast<uint64_t>(n);
  } else if (!av_strcasecmp(t, "Content-Range")) {
    mx_http::ContentRange r;
    if (mx_http::ParseContentRange(value, &r)) {
      // The server's start replaces the zero Connect stored, and Connect then compares it with the
      // offset it asked for.
      s->off = static_cast<uint64_t>(r.start);
      MX_REPORT(s, AV_LOG_INFO, kReportResponseRange, "%llu",
                static_cast<unsigned long long>(s->off));
      // The header's last byte is inclusive and range_end is exclusive: 100-199 gives 200, the
      // value s->off has once that body is read.
      s->range_end = static_cast<uint64_t>(r.end) + 1;
      if (r.total >= 0) {
        s->filesize = static_cast<uint64_t>(r.total);
        // The mask is keyed by the total length, not the length of the part, so different ranges
        // of one resource share a key. Connect decides on descramble only after the head is read.
        get_qk1_decypt_mask(s->qk1_mask, r.total);
        s->content_range_seen = 1;
      }
      // Only a seekable value of -1 lets the server's answer clear is_streamed; any other setting
      // stands.
      if (s->seekable == -1)
        h->is_streamed = 0;
    }
  } else if (!av_strcasecmp(t, "Accept-Ranges") && !strncmp(v, "bytes", 5) &&
             s->seekable == -1) {
    h->is_streamed = 0;
  } else if (!av_strcasecmp(t, "Transfer-Encoding") &&
             !av_strncasecmp(v, "chunked", 7)) {
    s->filesize = kUnknownSize;
    // Zero marks a chunked body, where ReadHeader's initial -1 means not chunked. The end is then
    // told by chunkend and not by a length.
    s->chunksize = 0;
  } else if (!av_strcasecmp(t, "WWW-Authenticate") ||
             !av_strcasecmp(t, "Authentication-Info")) {
    mx_http::HandleAuthHeader(&s->auth, tag, value);
  } else if (!av_strcasecmp(t, "Connection")) {
    if (!av_strcasecmp(v, "close"))
      s->willclose = 1;
  } else if (!av_strcasecmp(t, "Set-Cookie")) {
    // Cookies are stored one a line, and RequestTextsValid refuses a cookie text holding a
    // carriage return, so such a value is refused before it joins the rest.
    if (strchr(v, '\r'))
      return AVERROR_INVALIDDATA;
    char* joined =
        s->cookies ? av_asprintf("%s\n%s", s->cookies, v) : av_strdup(v);
    if (!joined) {
      MX_TRACE_AS("parse_cookie", s, "AVERROR(ENOMEM)");
      return AVERROR(ENOMEM);
    }
    // The old text is freed only after the joined copy exists, since the copy is made from it; a
    // failed allocation leaves the earlier cookies in place.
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
  } else if (!av_strcasecmp(t, "ETag")) {
    // One too long to hold is not kept: it could not be sent back whole.
    if (value.size() < sizeof(s->answer_etag))
      av_strlcpy(s->answer_etag, v, sizeof(s->answer_etag));
  } else if (!av_strcasecmp(t, "Last-Modified")) {
    if (value.size() < sizeof(s->answer_last_modified))
      av_strlcpy(s->answer_last_modified, v, sizeof(s->answer_last_modified));
  } else if (!av_strcasecmp(t, "X-Remote-Identity")) {
    // The header's presence alone counts; http_change_url passes it on to the hook as a flag.
    s->remote_identity = 1;
  }
  return 1;
}

}  // namespace

void ResetInflate(HTTPContext* s) {
  if (s->inflate) {
    inflateEnd(s->inflate);
    av_freep(&s->inflate);
  }
  s->compressed = 0;
}

// Feeds lines to ProcessLine until the empty one that closes the head. A read or parse error ends
// it at once, while an HTTP error status is held in status_error and returned only after the whole
// head is consumed.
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
      // A response line can hold cookies or credentials, so only its redacted form is reported.
      mx_redact_headers(line.c_str(), shown, sizeof(shown));
      MX_REPORT(s, AV_LOG_FATAL, kReportFatal, "c:%p,%s", Lower(s), shown);
      MX_TRACE(s, "c:%p,err:%d", Lower(s), err);
      return err;
    }
    if (err == 0)
      return s->status_error;
  }
}

// Takes one line from the buffer the body also uses, refilling it when empty. Bytes after the line
// stay between buf_ptr and buf_end, so body data that arrived with the head is kept.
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
    // The caller's counter runs across all lines of one head, so many short lines meet the same
    // limit as a few long ones.
    if (++*head_bytes > mx_http::kMaxHead)
      return AVERROR_INVALIDDATA;
    if (ch == '\n') {
      if (!line->empty() && line->back() == '\r')
        line->pop_back();
      return 0;
    }
    // The extra one leaves room for the carriage return: a line of exactly kMaxLine characters
    // plus "\r" still passes.
    if (line->size() >= mx_http::kMaxLine + 1)
      return AVERROR_INVALIDDATA;
    *line += ch;
  }
}

}  // namespace mx_http_internal
