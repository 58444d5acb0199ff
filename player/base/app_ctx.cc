/*
 * Creates, counts and frees the context record and holds the page's names of the report codes. A
 * new context has count 0, so its creator must take the first reference with check 0 before
 * sharing it; the unref that reaches zero then calls the release pointer set at creation.
 */
#include "player/base/app_ctx.h"

#include <cstdlib>

#include "player/base/ref_count.h"

// A name's position is its meaning, so inserting or removing one shifts those after it. Too few
// names would still compile and leave null pointers at the end.
const char* const report_message[kReportCodeCount + 1] = {
    "respheader",
    "reqheader",
    "httpcode",
    "mvid",
    "filesize",
    "url",
    "family",
    "port",
    "fd",
    "dnsfrom",
    "dnsparser",
    "ip",
    "host",
    "format",
    "sendpacket",
    "recpacket",
    "vrenderstart",
    "arenderstart",
    "startplay",
    "endplay",
    "retrytimes",
    "acodec",
    "vcodec",
    "dnsst",
    "dnset",
    "buffing",
    "prepare",
    "complete",
    "errorinfo",
    "location",
    "referer",
    "denyreason",
    "errorcode",
    "tracend",
    "fatal",
    "trace",
    "avlogtracend",
    "tcpconnect",
    "tcpconnected",
    "httpconnect",
    "httpconnected",
    "loadstart",
    "openedcontext",
    "create",
    "removetcplog",
    "buffingstart",
    "seekcomplete",
    "pause",
    "resume",
    "seekfail",
    "closed",
    "position",
    "filehead",
    "playbackrate",
    "requestrange",
    "responesrange",
    "duration",
    "currentposition",
    "track",
    "startPosition",
    "datacount",
    "",
};

bool refAppCtx(APPCtx** slot, int check) {
  return player_internal::RefSlot(slot, check);
}

void unrefAppCtx(APPCtx** slot) {
  player_internal::UnrefSlot(slot);
}

APPCtx* createAppCtx(void* owner, char* logPath) {
  auto* ctx = static_cast<APPCtx*>(calloc(1, sizeof(APPCtx)));
  if (!ctx) {
    // logPath is taken over even on failure, so the caller must not free it either way.
    free(logPath);
    return nullptr;
  }
  ctx->owner = owner;
  ctx->logPath = logPath;
  ctx->release = releaseAppCtx;
  return ctx;
}

void releaseAppCtx(APPCtx* ctx) {
  if (!ctx)
    return;
  free(ctx->logPath);
  free(ctx);
}
