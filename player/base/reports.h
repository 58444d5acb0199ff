// The report channel: the context's postInfo sink turns a numbered report
// into the page's "report" event.
#ifndef LORVAN_PLAYER_BASE_REPORTS_H_
#define LORVAN_PLAYER_BASE_REPORTS_H_

#include <cstdint>
#include <optional>

#include "player/base/page_message.h"

namespace player {

// {"event":"report","code":code,"msg":name,"data":text} for codes 0 to 60
// (no "id"); the text is read up to its NUL and made valid UTF-8.
std::optional<PageMessage> ReportMessage(int32_t code, const char* text);

// The instance's recvInfo: a console line and the report event, when the
// code has one.
void RecvInfo(PagePoster* poster, int32_t code, const char* text);

}  // namespace player

#endif  // LORVAN_PLAYER_BASE_REPORTS_H_
