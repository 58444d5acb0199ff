#include "media_ext/mx_version.h"

#include "media_ext/mx_private_shim.h"
#include "media_ext/mx_report.h"

int mx_demuxers_usable_with(unsigned version) {
  if ((version >> 16) == LIBAVFORMAT_VERSION_MAJOR)
    return 0;
  MX_LOG(nullptr, AV_LOG_ERROR, "libavformat %u.%u.%u is not major %d",
         version >> 16, (version >> 8) & 0xff, version & 0xff,
         LIBAVFORMAT_VERSION_MAJOR);
  return AVERROR(ENOSYS);
}

int mx_demuxers_usable() {
  return mx_demuxers_usable_with(avformat_version());
}
