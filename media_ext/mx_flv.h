// Our FLV demuxer ("flv", private class "flvdec"): the container's packets
// as the framework's own demuxer gives them, plus a fast start from a
// prepared first metadata tag, HEVC video (codec id 12), a mode that keeps
// the keyframe index as the metadata gives it, interrupt checks and reports.
#ifndef LORVAN_MEDIA_EXT_MX_FLV_H_
#define LORVAN_MEDIA_EXT_MX_FLV_H_

#include <cstdint>

#include "media_ext/mx_demux.h"
#include "media_ext/mx_report.h"

extern const MxInputFormat mx_flv_demuxer;
extern const MxClass flvdec_class;

// The probe score of the first bytes of a source (AVPROBE_SCORE_MAX or 0).
int mx_flv_probe(const uint8_t* buf, int size);
// Whether the last seek of an FLV context of ours fell through to the
// framework's generic index seek.
bool mx_flv_seek_was_generic(const AVFormatContext* s);

extern "C" APPCtx* flvdec_get_app_ctx(void* priv);

#endif  // LORVAN_MEDIA_EXT_MX_FLV_H_
