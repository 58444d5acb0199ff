// The http protocol's seeking half: ranged re-requests on a kept
// connection, the replacement-URL exchange and reconnection after a failure.
#include <cstring>
#include <string>

#include "media_ext/mx_address.h"
#include "media_ext/mx_http.h"
#include "media_ext/mx_http_head.h"
#include "media_ext/mx_http_internal.h"
#include "media_ext/mx_url_util.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

using mx_http_internal::AcceptableLocation;
using mx_http_internal::CheckedInterrupt;
using mx_http_internal::CloseLower;
using mx_http_internal::Ctx;
using mx_http_internal::HTTPContext;
using mx_http_internal::InterruptibleWait;
using mx_http_internal::kHostMax;
using mx_http_internal::kUnknownSize;
using mx_http_internal::kUrlMax;
using mx_http_internal::Lower;
using mx_http_internal::NowUs;
using mx_http_internal::OpenCnx;
using mx_http_internal::SetText;

// Sends another request on the kept connection for the bytes from off up to, but not including,
// end_off; an end_off of 0 leaves the range open. Connect turns 100 and 200 into "bytes=100-199".
// A connection that is not idle and reusable gives AVERROR(EINVAL) before any state changes.
int mx_http_request_range(URLContext* h, int64_t off, int64_t end_off) {
  if (!h || (h->prot != &ff_http_protocol && h->prot != &ff_https_protocol))
    return AVERROR(EINVAL);
  HTTPContext* s = Ctx(h);
  // The answer's own body must have ended, not only the range asked for.
  const uint64_t end = s->http_code == 206 ? s->range_end : s->filesize;
  // Unread body bytes would be taken for the next response's head. A chunked body is done when
  // chunkend is set, another when s->off reaches its end; with an unknown end it is not counted as
  // done.
  const bool body_done = s->chunksize >= 0
                             ? s->chunkend != 0
                             : end != kUnknownSize && s->off == end;
  if (!s->hd || !s->multiple_requests || s->willclose || !body_done ||
      s->compressed || s->icy_metaint || s->buf_ptr != s->buf_end || off < 0 ||
      (end_off && end_off <= off))
    return AVERROR(EINVAL);
  s->off = static_cast<uint64_t>(off);
  s->end_off = static_cast<uint64_t>(end_off);
  uint64_t child = 0;
  int redirects = 0;
  int ret = OpenCnx(h, &child, &redirects);
  if (ret >= 0 && !s->hd)
    ret = AVERROR(EIO);
  return ret < 0 ? ret : 0;
}

// The replacement-URL exchange: 0 when the location (and host) may be tried
// again, AVERROR_EXIT on an interrupt, otherwise nonzero.
int http_change_url(URLContext* h, int error) {
  HTTPContext* s = Ctx(h);
  MX_LOG(h, AV_LOG_INFO, "before error:%d", error);
  // The hook is held as an integer, so it is called only if that address is registered for this
  // purpose.
  if (!s->get_urls_fun ||
      !mx_address_registered(static_cast<uintptr_t>(s->get_urls_fun),
                             kMxAddressUrlChangeHook))
    return -1;
  auto* fn = reinterpret_cast<int32_t (*)(void*, NextUrlInfo*)>(
      static_cast<uintptr_t>(s->get_urls_fun));
  char url[kUrlMax] = {};
  char host[kHostMax] = {};
  // The hook may fill these stack buffers or put its own pointers in their place. Such pointers
  // must come from libavutil's allocator, because release frees them with av_free; every return
  // after the first call has to go through release.
  NextUrlInfo info{url, kUrlMax, host, kHostMax, error, 0, 0};
  if (s->remote_identity)
    info.param |= kMxNextUrlRemoteIdentity;
  if (s->http_proxy)
    info.param |= kMxNextUrlProxy;
  void* owner = s->app_ctx ? s->app_ctx->owner : nullptr;
  int ret = fn(owner, &info);
  MX_LOG(h, AV_LOG_INFO, "ret:%d,url_size:%d", ret, info.urlSize);
  auto release = [&](int result) {
    if (info.url != url)
      av_free(info.url);
    if (info.host != host)
      av_free(info.host);
    return result;
  };
  // A pending answer is polled with the asker's pending code.
  while (ret == kNextUrlPending) {
    // Two steps of 50 ms separate the polls. Their number has no limit, so only another answer or
    // an interrupt ends the loop.
    if (InterruptibleWait(h, 2, 50) < 0)
      return release(AVERROR_EXIT);
    info.code = kNextUrlPending;
    ret = fn(owner, &info);
  }
  // The hook's own AVERROR_EXIT is turned into AVERROR(EIO), which leaves AVERROR_EXIT from this
  // function to mean an interrupt.
  if (ret == AVERROR_EXIT)
    return release(AVERROR(EIO));
  // This answer asks for another try with the present location and host unchanged.
  if (ret == MX_ERROR_RETR)
    return release(0);
  if (ret < 0 || info.urlSize < 0)
    return release(-1);
  if (CheckedInterrupt(h))
    return release(AVERROR_EXIT);
  // The scan for the terminator stops at the size the hook reports, and the text is copied so it
  // does not depend on the hook's memory.
  const std::string new_url(info.url ? info.url : "",
                            info.url ? strnlen(info.url, info.urlSize) : 0);
  const std::string new_host(
      info.host && info.hostSize > 0 ? info.host : "",
      info.host && info.hostSize > 0 ? strnlen(info.host, info.hostSize) : 0);
  // URL and host are both checked before either is stored, so a refused answer leaves the old pair
  // together.
  if (!AcceptableLocation(new_url) || new_host.size() >= kHostMax ||
      (!new_host.empty() && !mx_http::IsHostText(new_host)))
    return release(AVERROR(EIO));
  // An empty host clears the override, and Connect then sends the host text it is given.
  SetText(&s->host_name, new_host.empty() ? nullptr : new_host.c_str());
  SetText(&s->location, new_url.c_str());
  s->net_point = info.netPoint;
  char shown[kUrlMax];
  mx_redact_url(s->location, shown, sizeof(shown));
  MX_LOG(h, AV_LOG_INFO, "info.host_size:%d", info.hostSize);
  MX_LOG(h, AV_LOG_INFO, "s->host_name:%s", s->host_name ? "\xE2\x80\xA6" : "");
  MX_LOG(h, AV_LOG_INFO, "s->location:%s", shown);
  MX_LOG(h, AV_LOG_INFO, "net point:%llu",
         static_cast<unsigned long long>(s->net_point));
  return release(s->location ? 0 : AVERROR(ENOMEM));
}

namespace {

// What a failed reconnection puts back.
struct KeptState {
  // Owned here while new connections are tried; Restore moves it back, or a successful open closes
  // it.
  URLContext* hd;
  // Only the unread part of the buffer, which the next response head would overwrite.
  std::string buffered;
  uint64_t off;
  uint64_t filesize;
  uint64_t icy_data_read;
  uint64_t icy_metaint;
  int64_t chunksize;
  int chunkend;
  int willclose;
  int http_code;
  int descramble;
  // A new Content-Range total rekeys the context's mask, so the old body needs its own back.
  uint8_t qk1_mask[kQk1MaskSize];
};

// Closes whatever the failed try left open, then returns the old connection and its reading state,
// so the caller can go on reading where it was. The ret argument is only traced.
void Restore(HTTPContext* s, KeptState* k, int ret) {
  CloseLower(s);
  s->hd = k->hd;
  k->hd = nullptr;
  // The saved bytes came from this same buffer, so they fit; they now begin at its start.
  memcpy(s->buffer, k->buffered.data(), k->buffered.size());
  s->buf_ptr = s->buffer;
  s->buf_end = s->buffer + k->buffered.size();
  s->off = k->off;
  s->filesize = k->filesize;
  s->icy_data_read = k->icy_data_read;
  s->icy_metaint = k->icy_metaint;
  s->chunksize = k->chunksize;
  s->chunkend = k->chunkend;
  s->willclose = k->willclose;
  s->http_code = k->http_code;
  s->descramble = k->descramble;
  memcpy(s->qk1_mask, k->qk1_mask, kQk1MaskSize);
  MX_TRACE_AS("http_seek_internal", s, "ret:%d, off:%lld", ret,
              static_cast<long long>(s->off));
}

}  // namespace

namespace mx_http_internal {

namespace {

// Tries in a row without a body byte before a read or seek fails, and the
// wait after the first of them; each further wait is twice the last.
constexpr int kReconnectTries = 6;
constexpr int64_t kFirstReconnectDelayMs = 200;
constexpr int kWaitStepMs = 20;

}  // namespace

// Serves plain seeks and, with force set, reconnections. Queries are answered first, then the
// target offset is worked out, the present state is parked in a KeptState and opens are tried in a
// loop. The result is the new offset, or an error with the old state restored.
int64_t SeekInternal(URLContext* h, int64_t off, int whence, int force) {
  HTTPContext* s = Ctx(h);
  if (whence == AVSEEK_SIZE)
    return static_cast<int64_t>(s->filesize);
  if (whence == AVSEEK_IS_EOF) {
    // The range's end counts only if it lies within the resource: with end_off 500 and filesize
    // 1000, an offset of 500 is the end.
    const uint64_t end =
        s->end_off && s->end_off <= s->filesize ? s->end_off : s->filesize;
    return s->last_read_err == AVERROR_EOF || end == kUnknownSize ||
                   end <= s->off
               ? 1
               : 0;
  }
  if (whence == AVSEEK_READED_SIZE)
    return static_cast<int64_t>(s->bytes_read);
  whence &= ~AVSEEK_FORCE;
  // Without force, a seek to the current position costs no request. A reconnection must get past
  // this test, since it wants a new connection at the same offset.
  if (!force && ((whence == SEEK_CUR && off == 0) ||
                 (whence == SEEK_SET && off == static_cast<int64_t>(s->off))))
    return static_cast<int64_t>(s->off);
  if (whence == SEEK_END && s->filesize == kUnknownSize) {
    MX_TRACE(s, "c:%p,AVERROR(ENOSYS)", Lower(s));
    return AVERROR(ENOSYS);
  }
  if (whence == SEEK_CUR)
    off += static_cast<int64_t>(s->off);
  else if (whence == SEEK_END)
    off += static_cast<int64_t>(s->filesize);
  if (whence < 0 || whence > SEEK_END || off < 0) {
    MX_TRACE(s, "c:%p,AVERROR(EINVAL), time: %lld, off:%lld", Lower(s),
             static_cast<long long>(NowUs() / 1000),
             static_cast<long long>(off));
    return AVERROR(EINVAL);
  }
  // A streamed resource can still be restarted from 0, which needs no range support.
  if (off && h->is_streamed) {
    MX_TRACE(s, "c:%p,AVERROR(ENOSYS), time: %lld, off:%lld", Lower(s),
             static_cast<long long>(NowUs() / 1000),
             static_cast<long long>(off));
    return AVERROR(ENOSYS);
  }
  // No bytes exist at or past the end, so only the offset moves and nothing is sent: with filesize
  // 1000, a seek to 1000 returns 1000.
  if (s->end_off || s->filesize != kUnknownSize) {
    const uint64_t end = s->end_off ? s->end_off : s->filesize;
    if (static_cast<uint64_t>(off) >= end) {
      s->off = static_cast<uint64_t>(off);
      return off;
    }
  }

  KeptState k;
  k.hd = s->hd;
  // Clearing the pointer keeps the old connection out of reach of CloseLower and of the new opens
  // while k owns it.
  s->hd = nullptr;
  k.buffered.assign(reinterpret_cast<char*>(s->buf_ptr),
                    s->buf_end - s->buf_ptr);
  k.off = s->off;
  k.filesize = s->filesize;
  k.icy_data_read = s->icy_data_read;
  k.icy_metaint = s->icy_metaint;
  k.chunksize = s->chunksize;
  k.chunkend = s->chunkend;
  k.willclose = s->willclose;
  k.http_code = s->http_code;
  k.descramble = s->descramble;
  memcpy(k.qk1_mask, s->qk1_mask, kQk1MaskSize);
  s->off = static_cast<uint64_t>(off);

  // A seek after a good read or at the end has no failure to report, so AVERROR(EAGAIN) stands in.
  // The reconnect_at_eof test below can therefore match only when an open itself ended in
  // AVERROR_EOF.
  int e = s->last_read_err;
  if (e == 0 || e == AVERROR_EOF)
    e = AVERROR(EAGAIN);
  // A seek asked for is a new request with tries of its own; a reconnection
  // goes on counting those that brought nothing.
  if (!force)
    s->reconnect_failures = 0;
  uint64_t previous_child = 0;
  for (int pass = 0;; ++pass) {
    if (CheckedInterrupt(h)) {
      MX_TRACE(s, "AVERROR_EXIT");
      s->last_read_err = AVERROR_EXIT;
      Restore(s, &k, AVERROR_EXIT);
      return AVERROR_EXIT;
    }
    if (e == AVERROR_EXIT) {
      Restore(s, &k, e);
      return e;
    }
    // Other bytes under the same URL: no try can give the rest of ours.
    if (s->resource_changed) {
      MX_TRACE(s, "AVERROR(EIO)");
      Restore(s, &k, AVERROR(EIO));
      return AVERROR(EIO);
    }
    if (h->is_streamed && !s->reconnect_streamed) {
      MX_TRACE(s, "-1");
      Restore(s, &k, e);
      return e;
    }
    // The resource's size: a failed pass's response does not change it.
    if (!(s->reconnect && k.filesize != 0 &&
          k.filesize > static_cast<uint64_t>(off)) &&
        !(e == AVERROR_EOF && s->reconnect_at_eof)) {
      // Reached when neither condition holds. With reconnect set, a kept size of 1000 and an
      // offset of 400 go on, while a kept size of 0 stops here.
      MX_TRACE(s, "-2");
      Restore(s, &k, e);
      return e;
    }
    if (s->reconnect_delay_max < 0) {
      MX_TRACE(s, "AVERROR(EIO)");
      Restore(s, &k, AVERROR(EIO));
      return AVERROR(EIO);
    }
    // The first pass waits only for failures counted before this call; later passes have already
    // waited at the end of the one before. A plain seek starts at zero failures and so at once.
    if (pass == 0) {
      const int pause = ReconnectPause(h);
      if (pause < 0) {
        MX_TRACE(s, pause == AVERROR_EXIT ? "AVERROR_EXIT" : "AVERROR(EIO)");
        if (pause == AVERROR_EXIT)
          s->last_read_err = AVERROR_EXIT;
        Restore(s, &k, pause);
        return pause;
      }
    }
    // A plain seek tries its present URL first, while a reconnection asks for a replacement
    // straight away. If the hook yields none, the error that led here is returned, not the hook's.
    if (s->get_urls_fun && (force || pass > 0) && http_change_url(h, e) != 0) {
      Restore(s, &k, e);
      return e;
    }
    uint64_t child = 0;
    int redirects = 0;
    // Every pass asks for the offset still wanted.
    s->off = static_cast<uint64_t>(off);
    // Lets Connect accept a whole 200 answer by skipping its body up to the offset. It is cleared
    // right after, so opens made elsewhere, such as by mx_http_request_range, do not inherit it.
    s->skip_to_offset = 1;
    const int ret = OpenCnx(h, &child, &redirects);
    s->skip_to_offset = 0;
    if (ret >= 0 && s->hd) {
      if (force)
        MX_REPORT(s, kMxLevelTracEnd, kReportTracEnd, "c:%lld,rc:%d,ret:%d",
                  static_cast<long long>(child), pass, 0);
      // reconnect_failures is left alone, because an open that succeeds has not yet brought a body
      // byte.
      s->last_read_err = 0;
      s->connection_bytes = 0;
      s->reconnected = 1;
      // The old connection is given up only now that a new one works.
      ffurl_closep(&k.hd);
      return off;
    }
    MX_REPORT(s, kMxLevelTracEnd, kReportTracEnd, "rc:%d,frc:%d", pass + 1,
              force);
    // Connect may have set this during the open just made; stopping here avoids a wait and another
    // request that could not help.
    if (s->resource_changed) {
      MX_TRACE(s, "AVERROR(EIO)");
      Restore(s, &k, AVERROR(EIO));
      return AVERROR(EIO);
    }
    if (pass >= 2 && previous_child)
      MX_REPORT(s, AV_LOG_INFO, kReportRemoveTcpLog, "|0x%lld|tcp",
                static_cast<long long>(previous_child));
    previous_child = child;
    // The failure is counted before the pause, which derives its length from the count. A plain
    // seek thus makes at most six opens.
    ++s->reconnect_failures;
    const int pause = ReconnectPause(h);
    if (pause == AVERROR_EXIT) {
      MX_TRACE(s, "AVERROR_EXIT");
      s->last_read_err = AVERROR_EXIT;
      Restore(s, &k, AVERROR_EXIT);
      return AVERROR_EXIT;
    }
    if (pause < 0) {
      MX_TRACE(s, "AVERROR(EIO)");
      Restore(s, &k, pause);
      return pause;
    }
    // The next pass hands this newest error to the hook and returns it if it gives up.
    e = ret;
  }
}

// Returns 0 at once without failures, AVERROR(EIO) when the tries are used up, and otherwise the
// result of the wait.
int ReconnectPause(URLContext* h) {
  HTTPContext* s = Ctx(h);
  const int failed = s->reconnect_failures;
  if (failed <= 0)
    return 0;
  if (failed >= kReconnectTries)
    return AVERROR(EIO);
  // One to five failures give 200, 400, 800, 1600 and 3200 ms.
  const int64_t delay_ms = kFirstReconnectDelayMs << (failed - 1);
  // A delay over the limit ends the tries instead of being shortened: with a maximum of 2 seconds,
  // the fifth failure's 3200 ms gives up.
  if (delay_ms > static_cast<int64_t>(s->reconnect_delay_max) * 1000)
    return AVERROR(EIO);
  // The delay is passed as a count of short steps, 200 ms being 10 steps of 20 ms.
  return InterruptibleWait(h, static_cast<int>(delay_ms / kWaitStepMs),
                           kWaitStepMs);
}

int64_t http_seek(URLContext* h, int64_t off, int whence) {
  HTTPContext* s = Ctx(h);
  // The flag is removed just for this test, which keeps size and end queries out of the tracking
  // report; SeekInternal gets whence as it came.
  const int mode = whence & ~AVSEEK_FORCE;
  if (mode >= SEEK_SET && mode <= SEEK_END)
    MX_REPORT(s, kMxLevelTrack, kReportTrack, "off:%lld,whence:%d",
              static_cast<long long>(off), whence);
  return SeekInternal(h, off, whence, 0);
}

}  // namespace mx_http_internal
