// The adaptive-FLV input format "dafh": one video and one audio
// representation of a manifest at a time, each through a nested FLV demuxer
// whose bytes come from a cache of keyframe-aligned segments that a loader
// thread fetches ahead of the reader.
#ifndef LORVAN_MEDIA_EXT_MX_DAFH_H_
#define LORVAN_MEDIA_EXT_MX_DAFH_H_

#include "media_ext/mx_demux.h"
#include "media_ext/mx_report.h"

extern const MxInputFormat mx_dafh_demuxer;
extern const MxClass dafhdec_class;

// load_next_segment: the last segment of the stream is already made.
constexpr int kDafhEndOfSegments = -1212632901;  // FFERRTAG('E','O','G','H')

extern "C" APPCtx* dafh_get_app_ctx(void* priv);
extern "C" int dafh_dynamin_set(AVFormatContext* s, int code, int value);

#endif  // LORVAN_MEDIA_EXT_MX_DAFH_H_
