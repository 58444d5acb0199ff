// The two exported helpers our demuxers need from below libavformat's public
// line. Pinned to libavformat 59: CMake refuses any other major, this header
// does not compile against one, and mx_demuxers_usable() refuses a library of
// another major at run time.
#ifndef LORVAN_MEDIA_EXT_MX_PRIVATE_SHIM_H_
#define LORVAN_MEDIA_EXT_MX_PRIVATE_SHIM_H_

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/version.h>

void avpriv_set_pts_info(AVStream* st,
                         int pts_wrap_bits,
                         unsigned int pts_num,
                         unsigned int pts_den);
void avpriv_stream_set_need_parsing(AVStream* st, enum AVStreamParseType type);
}

static_assert(LIBAVFORMAT_VERSION_MAJOR == 59,
              "our demuxers are written against libavformat 59");

#endif  // LORVAN_MEDIA_EXT_MX_PRIVATE_SHIM_H_
