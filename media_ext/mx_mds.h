// "mds": media from a bridge of this process, named by the URL
// "mds://<object>?zfoird=<fid>&bridge=<decimal address>". The bridge is
// used only when the process registered it (kMxAddressMdsTable).
#ifndef LORVAN_MEDIA_EXT_MX_MDS_H_
#define LORVAN_MEDIA_EXT_MX_MDS_H_

#include <cstdint>

#include "media_ext/mx_url.h"

struct MdsBridge {
  // Above 0: the handle of the opened object.
  int64_t (*open)(int64_t object, int32_t fid);
  // 0 at the end of data.
  int32_t (*read)(int64_t handle, unsigned char* buf, int32_t size);
  int32_t (*write)(int64_t handle);
  int64_t (*seek)(int64_t handle, int64_t offset, int32_t whence);
  void (*close)(int64_t handle);
};

struct MdsContext {
  const AVClass* av_class;
  MdsBridge* bridge;
  int64_t object;  // the bridge's handle once open
  int fid;
};

extern const URLProtocol ff_mds_protocol;
extern const MxClass mds_class;

#endif  // LORVAN_MEDIA_EXT_MX_MDS_H_
