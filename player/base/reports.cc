/*
 * Turns a numbered report into the page's event, and drops a code outside the table before
 * anything is logged or posted.
 */
#include "player/base/reports.h"

#include <cstring>

#include "base/utf8.h"
#include "player/base/app_ctx.h"
#include "player/base/player_log.h"

namespace player {

std::optional<PageMessage> ReportMessage(int32_t code, const char* text) {
  // Must precede the table lookup: 60 is the last code accepted, while 61 and -1 give no message.
  if (code < 0 || code >= kReportCodeCount)
    return std::nullopt;
  PageMessage m;
  m.event = "report";
  m.code = code;
  m.msg = report_message[code];
  // Reports carry raw server bytes; the page side only takes valid UTF-8.
  m.data = PageValue(lorvan::SanitizeUtf8(text, text ? strlen(text) : 0));
  return m;
}

void RecvInfo(PagePoster* poster, int32_t code, const char* text) {
  std::optional<PageMessage> m = ReportMessage(code, text);
  if (!m)
    return;
  out_console("recvInfo:%d,%s", code, report_message[code]);
  // Without a poster the console line is still written.
  if (poster)
    poster->PostPageMessage(*m);
}

}  // namespace player
