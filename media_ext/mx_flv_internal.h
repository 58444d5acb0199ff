// What the FLV demuxer's files share: its private context, the tag and
// stream constants, and the helpers one file calls in another.
#ifndef LORVAN_MEDIA_EXT_MX_FLV_INTERNAL_H_
#define LORVAN_MEDIA_EXT_MX_FLV_INTERNAL_H_

#include <cstdint>

#include "media_ext/mx_amf0.h"
#include "media_ext/mx_app_ctx.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

namespace mx_flv_internal {

constexpr int kTagAudio = 8;
constexpr int kTagVideo = 9;
constexpr int kTagScript = 18;
constexpr int kTagHeaderSize = 11;

enum Kind { kVideo = 0, kAudio = 1, kSubtitle = 2, kData = 3, kKinds = 4 };

// Script bodies, by the name of their first value.
constexpr int kMetaData = 0;
constexpr int kTextData = 1;
constexpr int kCaption = 2;
constexpr int kCaptionInfo = 3;
constexpr int kUnknownScript = 9;

constexpr int kFrameTypeMask = 0xf0;
constexpr int kFrameKey = 0x10;
constexpr int kFrameDisposableInter = 0x30;
constexpr int kFrameCommand = 0x50;
constexpr int kVideoCodecMask = 0x0f;
constexpr int kAudioCodecMask = 0xf0;

constexpr int kFlagHasVideo = 1;
constexpr int kFlagHasAudio = 4;

struct FlvCtx {
  const AVClass* av_class;
  int trust_metadata;
  int dump_full_metadata;
  int trust_datasize;
  int missing_streams;
  int fast_start;  // 0 off, 1 asked for, 2 running (marker key found)
  int fix_keyframe;
  uint64_t appctx;
  APPCtx* app_ctx;

  int wrong_dts;
  int broken_sizes;
  int searched_for_end;
  int last_keyframe_stream_index;
  int64_t sum_tag_size;
  int64_t video_bit_rate;
  int64_t audio_bit_rate;
  AVRational framerate;
  int last_sample_rate;
  int last_channels;
  int64_t last_ts;
  int64_t time_offset;
  int64_t time_pos;

  int64_t* kf_times;  // seconds, as the metadata's numbers truncate
  int64_t* kf_pos;
  int kf_count;
  struct {
    int64_t pos, dts;
  } validate[2];
  int validate_count;
  int validate_next;

  uint8_t* new_extradata[kKinds];
  int new_extradata_size[kKinds];

  int last_time_seek;  // the byte stream's answer to the last time seek
};

FlvCtx* Ctx(AVFormatContext* s);

// mx_flv_meta.cc
void FreeKeyframes(FlvCtx* c);
// The metadata's keyframe list goes to the keyframe stream, once; a stream
// made later gets none.
void AddKeyframesIndex(AVFormatContext* s);
// What a script body is; for metadata its values are applied. `r` ends
// after the body's name. -1 when the metadata is malformed.
int ReadScriptBody(AVFormatContext* s,
                   Amf0Reader* r,
                   int64_t body_pos,
                   int64_t tag_end);

// mx_flv_streams.cc
AVStream* CreateStream(AVFormatContext* s, AVMediaType type);
// The audio codec a tag's flags name, written into `par`.
void SetAudioCodec(AVFormatContext* s,
                   AVStream* st,
                   AVCodecParameters* par,
                   int codec_bits);
// Sets the stream's video codec; with `read` the codec's own header bytes
// after the flags byte are consumed or counted. Returns how many of them
// the caller still has to account for.
int SetVideoCodec(AVFormatContext* s, AVStream* st, int id, bool read);
AVStream* FindOrCreate(AVFormatContext* s, int kind, int flags);

}  // namespace mx_flv_internal

#endif  // LORVAN_MEDIA_EXT_MX_FLV_INTERNAL_H_
