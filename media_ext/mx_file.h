// The "file" protocol of our URL layer: the framework's file protocol, with
// reports at open (create, first bytes, size), qk1 descrambling of paths
// that hold ".qk1", and the AVSEEK_IS_EOF answer.
#ifndef LORVAN_MEDIA_EXT_MX_FILE_H_
#define LORVAN_MEDIA_EXT_MX_FILE_H_

#include <dirent.h>

#include <cstdint>

#include "media_ext/mx_qk1.h"
#include "media_ext/mx_url.h"

struct FileContext {
  const AVClass* av_class;
  int fd;
  int trunc;
  int blocksize;
  int follow;
  int64_t read_offset;  // stream offset of the next byte a read returns
  int64_t file_size;    // at open
  uint8_t mask[kQk1MaskSize];
  int descramble;
  int seekable;
  uint64_t appctx;  // option
  APPCtx* app_ctx;  // copied at open
  uint64_t log_handle;
  uint64_t plh;
  DIR* dir;
};

extern const URLProtocol ff_file_protocol;
extern const MxClass file_class;

extern "C" {
APPCtx* file_get_app_ctx(void* priv);
uint64_t file_get_log_handle(void* priv);
}

#endif  // LORVAN_MEDIA_EXT_MX_FILE_H_
