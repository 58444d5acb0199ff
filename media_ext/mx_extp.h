// "extp": media that a component of this process serves through a table of
// functions, named by the URL as "extp=<hex address>". The address is used
// only when the process registered it (kMxAddressExtpTable).
#ifndef LORVAN_MEDIA_EXT_MX_EXTP_H_
#define LORVAN_MEDIA_EXT_MX_EXTP_H_

#include <cstdint>

#include "media_ext/mx_url.h"

struct ExtendSource {
  // Negative: failure. Writes the source handle.
  int (*open)(APPCtx* app_ctx, void** handle);
  int (*read)(void* handle, unsigned char* buf, int size);
  void* unused;
  // Every mode as the framework gives it, AVSEEK_SIZE and the two queries
  // included.
  int64_t (*seek)(void* handle, int64_t offset, int whence);
  int (*shutdown)(void* handle, int flags);
  int (*close)(void** handle);
};

struct ExtpContext {
  const AVClass* av_class;
  int timeout;
  uint64_t appctx;  // option
  APPCtx* app_ctx;  // copied at open
  ExtendSource* table;
  void* handle;
  uint64_t plh;
  uint64_t log_handle;
};

extern const URLProtocol ff_extp_protocol;
extern const MxClass extp_class;

extern "C" {
APPCtx* get_extend_app_ctx(void* priv);
uint64_t extp_get_log_handle(void* priv);
}

#endif  // LORVAN_MEDIA_EXT_MX_EXTP_H_
