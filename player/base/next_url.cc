/*
 * Keeps one pending answer that the page writes with SetAnswer and the player takes with Ask. A
 * request, marked by a code other than kNextUrlPending, posts an error event; later polls read the
 * pending code until it is 0 and the texts change owner. The mutex guards the pending record,
 * while checking, copying and logging run outside it.
 */
#include "player/base/next_url.h"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

#include "media_ext/mx_url_util.h"
#include "player/base/player_log.h"

namespace player {
namespace {

bool HasLineBreakOrNul(const std::string& s) {
  // The length 3 keeps the NUL in the set; without it the string would end after CR and LF.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Why an answer's texts are refused, or null.
const char* RefusalOf(const std::string* url, const std::string* host) {
  if (!url)
    return "url is not a text";
  if (url->size() > kNextUrlMaxUrl)
    return "url too long";
  if (HasLineBreakOrNul(*url))
    return "url holds a line break or NUL";
  if (host && host->size() > kNextUrlMaxHost)
    return "host too long";
  if (host && HasLineBreakOrNul(*host))
    return "host holds a line break or NUL";
  return nullptr;
}

char* Copy(const std::string& s) {
  auto* out = static_cast<char*>(av_malloc(s.size() + 1));
  if (out)
    memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

NextUrlAnswer::NextUrlAnswer() {
  EmptyLocked();
}

NextUrlAnswer::~NextUrlAnswer() {
  Reset();
}

// Frees nothing: callers have freed the texts or copied the pointers out first, otherwise they
// would leak. Except in the constructor, mu_ is held.
void NextUrlAnswer::EmptyLocked() {
  pending_.url = nullptr;
  pending_.urlSize = -1;
  pending_.host = nullptr;
  pending_.hostSize = -1;
  pending_.code = kNextUrlPending;
  pending_.param = 0;
  pending_.netPoint = 0;
}

void NextUrlAnswer::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  av_freep(&pending_.url);
  av_freep(&pending_.host);
  EmptyLocked();
}

bool NextUrlAnswer::SetAnswer(APPCtx* ctx,
                              int32_t code,
                              const std::string* url,
                              const std::string* host) {
  if (code != 0) {
    std::lock_guard<std::mutex> lock(mu_);
    // Texts of an earlier answer stay stored until Reset or the next accepted URL frees them; the
    // nonzero code keeps polls from handing them out.
    pending_.code = code;
    return true;
  }
  if (const char* why = RefusalOf(url, host)) {
    PLAYER_TRACE(ctx, "nextUrl answer refused: %s", why);
    return false;
  }
  static const std::string kNoHost;
  char* u = Copy(*url);
  // A missing host becomes an allocated empty text, so an answer with code 0 has both pointers
  // set.
  char* h = Copy(host ? *host : kNoHost);
  if (!u || !h) {
    av_free(u);
    av_free(h);
    PLAYER_TRACE(ctx, "nextUrl answer refused: %s", "out of memory");
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  av_free(pending_.url);
  av_free(pending_.host);
  pending_.url = u;
  pending_.urlSize = static_cast<int32_t>(url->size());
  pending_.host = h;
  pending_.hostSize = static_cast<int32_t>(host ? host->size() : 0);
  pending_.netPoint = 0;
  pending_.code = 0;
  return true;
}

int32_t NextUrlAnswer::Ask(PagePoster* poster, NextUrlInfo* info) {
  if (!info)
    return kNextUrlPending;
  if (info->code != kNextUrlPending) {
    PageMessage m;
    m.event = "error";
    m.code = info->code;
    m.msg = "nextUrl";
    m.data = PageFields{{"param", static_cast<int32_t>(info->param)}};
    if (poster)
      poster->PostPageMessage(m);
    return kNextUrlPending;
  }
  NextUrlInfo taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    info->code = pending_.code;
    if (pending_.code != 0)
      return pending_.code;
    // The pointers move to the asker here; emptying under the same lock keeps a second poll or a
    // Reset from giving them out or freeing them again.
    taken = pending_;
    EmptyLocked();
  }
  char shown[1024];
  mx_redact_url(taken.url, shown, sizeof(shown));
  out_console("nextUrl,url:%s\n", shown);
  out_console("nextUrl,host:%s\n", taken.host);
  info->url = taken.url;
  info->urlSize = taken.urlSize;
  info->host = taken.host;
  info->hostSize = taken.hostSize;
  info->netPoint = taken.netPoint;
  return 0;
}

}  // namespace player
