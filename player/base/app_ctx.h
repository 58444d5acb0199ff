// The player's application context: reference counting, creation and the
// page's names of the report codes, over the record of media_ext/mx_app_ctx.h.
#ifndef LORVAN_PLAYER_BASE_APP_CTX_H_
#define LORVAN_PLAYER_BASE_APP_CTX_H_

#include "media_ext/mx_app_ctx.h"

// The page's name of each report code; the entry after the last is empty.
extern const char* const report_message[kReportCodeCount + 1];

// One reference more. With check 1 a context whose count already reached
// zero is refused: the slot is cleared and the answer is false.
bool refAppCtx(APPCtx** slot, int check);
// Clears the slot, then drops its reference; at zero calls `release` once.
void unrefAppCtx(APPCtx** slot);

// A zeroed context (count 0) with `owner` and `logPath` (malloc'd, owned by
// the context, may be null), released by releaseAppCtx.
APPCtx* createAppCtx(void* owner, char* logPath);
// Frees logPath, then the record.
void releaseAppCtx(APPCtx* ctx);

#endif  // LORVAN_PLAYER_BASE_APP_CTX_H_
