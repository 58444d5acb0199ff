/*
 * Plays media from a table of functions inside this process, found through a hex address in the
 * URL. extp_open copies the app context and log handle out of the options, checks the address and
 * lets the table open its source. Read, seek, shutdown and close then go to the table with the
 * handle it wrote. They use the table without a check, so they may run only after extp_open has
 * succeeded.
 */
#include "media_ext/mx_extp.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "media_ext/mx_address.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_url_util.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

const AVOption kExtpOptions[] = {
    {"timeout",
     "set timeout (in microseconds) of I/O operations",
     offsetof(ExtpContext, timeout),
     AV_OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     INT_MAX,
     AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM},
    MxAppCtxOption(offsetof(ExtpContext, appctx)),
    MxPlhOption(offsetof(ExtpContext, plh)),
    {nullptr},
};

ExtpContext* Ctx(URLContext* h) {
  return static_cast<ExtpContext*>(h->priv_data);
}

int extp_open(URLContext* h, const char* uri, int flags) {
  ExtpContext* c = Ctx(h);
  // Copied first, because mx_report_create needs the app context and the first failure below
  // already reports to it.
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  c->log_handle = h->log_handle;
  mx_report_create(h, "extp", c->plh, c->app_ctx, c);
  const char* p = strstr(uri, "extp=");
  if (!p) {
    MX_TRACE(h, "invalid uri, %s", uri);
    return -1;
  }
  p += strlen("extp=");
  MX_REPORT(h, AV_LOG_INFO, kReportUrl, "%s", uri);
  char shown[1024];
  mx_redact_url(uri, shown, sizeof(shown));
  MX_LOG(h, AV_LOG_INFO, "%s", p);
  // strtoll takes the "0x" prefix with base 16.
  auto addr = static_cast<uintptr_t>(strtoll(p, nullptr, 16));
  // An address from text is called only when the process registered it.
  c->table = mx_address_registered(addr, kMxAddressExtpTable)
                 ? reinterpret_cast<ExtendSource*>(addr)
                 : nullptr;
  MX_LOG(h, AV_LOG_INFO, "%s,%p,%p", shown, c->handle,
         static_cast<void*>(c->table));
  if (!c->table) {
    MX_TRACE(h, "extp is null");
    return -2;
  }
  // A negative result goes back unchanged and the table's close is not called here, so a table
  // that fails to open must release what it took.
  int ret = c->table->open(c->app_ctx, &c->handle);
  if (ret < 0) {
    MX_TRACE(h, "extp open failed");
    return ret;
  }
  // Asked for the report alone: a negative size is reported as it is and does not fail the open.
  int64_t size = c->table->seek(c->handle, 0, AVSEEK_SIZE);
  MX_REPORT(h, AV_LOG_INFO, kReportFileSize, "%lld",
            static_cast<long long>(size));
  return ret;
}

int extp_read(URLContext* h, unsigned char* buf, int size) {
  ExtpContext* c = Ctx(h);
  int ret = c->table->read(c->handle, buf, size);
  if (ret < 0)
    MX_TRACE(h, "ret:%d", ret);
  return ret;
}

int64_t extp_seek(URLContext* h, int64_t pos, int whence) {
  ExtpContext* c = Ctx(h);
  return c->table->seek(c->handle, pos, whence);
}

int extp_shutdown(URLContext* h, int flags) {
  ExtpContext* c = Ctx(h);
  return c->table->shutdown(c->handle, flags);
}

int extp_close(URLContext* h) {
  ExtpContext* c = Ctx(h);
  // The table gets the address of the handle, so that it can set it to null as it closes.
  int ret = c->table->close(&c->handle);
  MX_REPORT(h, AV_LOG_INFO, kReportClosed, "%s", "");
  return ret;
}

URLProtocol MakeExtpProtocol() {
  URLProtocol p{};
  p.name = "extp";
  p.url_open = extp_open;
  p.url_read = extp_read;
  p.url_seek = extp_seek;
  p.url_close = extp_close;
  p.url_shutdown = extp_shutdown;
  // Takes no more than the address, so it does not matter whether extp_class has been initialised
  // by then.
  p.priv_data_class = &extp_class.base;
  p.priv_data_size = sizeof(ExtpContext);
  p.flags = URL_PROTOCOL_FLAG_NETWORK;
  return p;
}

}  // namespace

const MxClass extp_class = MxContextClass("extp",
                                          kExtpOptions,
                                          get_extend_app_ctx,
                                          extp_get_log_handle);

const URLProtocol ff_extp_protocol = MakeExtpProtocol();

extern "C" {

// Gives the copy made by extp_open, not the option, so the app context shows up only once the open
// has begun.
APPCtx* get_extend_app_ctx(void* priv) {
  return priv ? static_cast<ExtpContext*>(priv)->app_ctx : nullptr;
}

uint64_t extp_get_log_handle(void* priv) {
  return priv ? static_cast<ExtpContext*>(priv)->log_handle : 0;
}

}  // extern "C"
