// The FLV demuxer's streams and the codecs tag flags name.

#include "media_ext/mx_demux.h"
#include "media_ext/mx_flv_internal.h"
#include "media_ext/mx_private_shim.h"

using mx_flv_internal::AddKeyframesIndex;
using mx_flv_internal::CreateStream;
using mx_flv_internal::Ctx;
using mx_flv_internal::FindOrCreate;
using mx_flv_internal::FlvCtx;
using mx_flv_internal::kAudio;
using mx_flv_internal::kAudioCodecMask;
using mx_flv_internal::kFlagHasAudio;
using mx_flv_internal::kFlagHasVideo;
using mx_flv_internal::kSubtitle;
using mx_flv_internal::kVideo;
using mx_flv_internal::kVideoCodecMask;
using mx_flv_internal::SetAudioCodec;
using mx_flv_internal::SetVideoCodec;

namespace {

// Tells FindOrCreate whether an existing audio stream fits a tag's flags byte. The high nibble is
// the codec number and bit 0x02 the sample size: 0xaf has 0x02 set, so 16 bits, and its high
// nibble is 10, so AAC.
bool SameAudioCodec(const AVCodecParameters* par, int flags) {
  int bits = (flags & 0x02) ? 16 : 8;
  // A stream with neither id nor tag has no codec yet and fits any flags. Without this, a stream
  // made before its first tag would be passed over and a second one created.
  if (!par->codec_id && !par->codec_tag)
    return true;
  if (par->bits_per_coded_sample != bits)
    return false;
  switch ((flags & kAudioCodecMask) >> 4) {
    case 0:
    case 3:
      return par->codec_id ==
             (bits == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE);
    case 1:
      return par->codec_id == AV_CODEC_ID_ADPCM_SWF;
    case 2:
      return par->codec_id == AV_CODEC_ID_MP3;
    case 4:
    case 5:
    case 6:
      return par->codec_id == AV_CODEC_ID_NELLYMOSER;
    case 7:
      // A-law and mu-law match at 8000 Hz alone, the rate SetAudioCodec writes for them.
      return par->sample_rate == 8000 && par->codec_id == AV_CODEC_ID_PCM_ALAW;
    case 8:
      return par->sample_rate == 8000 && par->codec_id == AV_CODEC_ID_PCM_MULAW;
    case 10:
      return par->codec_id == AV_CODEC_ID_AAC;
    case 11:
      return par->codec_id == AV_CODEC_ID_SPEEX;
    default:
      // For an unknown codec SetAudioCodec stores the raw number in codec_tag, so comparing that
      // keeps its tags in one stream.
      return par->codec_tag == static_cast<unsigned>((flags >> 4) & 0xf);
  }
}

// Both SameVideoCodec and SetVideoCodec go through this table, so matching and setting cannot
// disagree. AV_CODEC_ID_NONE means the number is unknown. A codec with header bytes of its own
// also needs a case in SetVideoCodec.
AVCodecID VideoCodecOf(int id) {
  switch (id) {
    case 2:
      return AV_CODEC_ID_FLV1;
    case 3:
      return AV_CODEC_ID_FLASHSV;
    case 4:
      return AV_CODEC_ID_VP6F;
    case 5:
      return AV_CODEC_ID_VP6A;
    case 6:
      return AV_CODEC_ID_FLASHSV2;
    case 7:
      return AV_CODEC_ID_H264;
    case 8:
      return AV_CODEC_ID_H263;
    case 9:
      return AV_CODEC_ID_MPEG4;
    case 12:
      return AV_CODEC_ID_HEVC;
    default:
      return AV_CODEC_ID_NONE;
  }
}

bool SameVideoCodec(const AVCodecParameters* par, int flags) {
  int id = flags & kVideoCodecMask;
  if (!par->codec_id && !par->codec_tag)
    return true;
  AVCodecID want = VideoCodecOf(id);
  if (want != AV_CODEC_ID_NONE)
    return par->codec_id == want;
  return par->codec_tag == static_cast<unsigned>(id);
}

}  // namespace

namespace mx_flv_internal {

// Returns null when the stream cannot be allocated. The type is written right after that because
// the lambda below reads it from every stream, the new one included.
AVStream* CreateStream(AVFormatContext* s, AVMediaType type) {
  FlvCtx* c = Ctx(s);
  AVStream* st = avformat_new_stream(s, nullptr);
  if (!st)
    return nullptr;
  st->codecpar->codec_type = type;
  // Two streams that are neither text nor data: every stream is known.
  auto plain = [&](int i) {
    AVMediaType t = s->streams[i]->codecpar->codec_type;
    return t != AVMEDIA_TYPE_SUBTITLE && t != AVMEDIA_TYPE_DATA;
  };
  // AVFMTCTX_NOHEADER says that streams may still turn up. Video plus audio clears it; video plus
  // subtitles does not, as audio may follow, and then a third stream clears it.
  if (s->nb_streams >= 3 || (s->nb_streams == 2 && plain(0) && plain(1)))
    s->ctx_flags &= ~AVFMTCTX_NOHEADER;
  if (type == AVMEDIA_TYPE_AUDIO) {
    st->codecpar->bit_rate = c->audio_bit_rate;
    c->missing_streams &= ~kFlagHasAudio;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    st->codecpar->bit_rate = c->video_bit_rate;
    c->missing_streams &= ~kFlagHasVideo;
    st->avg_frame_rate = c->framerate;
  }
  // Time stamps are in milliseconds and wrap at 32 bits, after about 49.7 days.
  avpriv_set_pts_info(st, 32, 1, 1000);
  // nb_streams already counts the new stream, so the first one gets index 0.
  c->last_keyframe_stream_index = static_cast<int>(s->nb_streams) - 1;
  AddKeyframesIndex(s);
  return st;
}

// The audio codec a tag's flags name, written into `par`.
void SetAudioCodec(AVFormatContext* s,
                   AVStream* st,
                   AVCodecParameters* par,
                   int codec_bits) {
  // The codec number sits in the high nibble: 0xa0 >> 4 is 10, AAC.
  switch (codec_bits >> 4) {
    case 0:  // PCM in the writer's byte order, which is little-endian here
    case 3:
      // The caller must have set bits_per_coded_sample before; any value but 8 gives 16-bit PCM.
      par->codec_id = par->bits_per_coded_sample == 8 ? AV_CODEC_ID_PCM_U8
                                                      : AV_CODEC_ID_PCM_S16LE;
      break;
    case 1:
      par->codec_id = AV_CODEC_ID_ADPCM_SWF;
      break;
    case 2:
      par->codec_id = AV_CODEC_ID_MP3;
      avpriv_stream_set_need_parsing(st, AVSTREAM_PARSE_FULL);
      break;
    case 4:
      // Numbers 4 and 5 fix the rate themselves, while 6 keeps the one already in `par`.
      par->sample_rate = 16000;
      par->codec_id = AV_CODEC_ID_NELLYMOSER;
      break;
    case 5:
      par->sample_rate = 8000;
      par->codec_id = AV_CODEC_ID_NELLYMOSER;
      break;
    case 6:
      par->codec_id = AV_CODEC_ID_NELLYMOSER;
      break;
    case 7:
      par->sample_rate = 8000;
      par->codec_id = AV_CODEC_ID_PCM_ALAW;
      break;
    case 8:
      par->sample_rate = 8000;
      par->codec_id = AV_CODEC_ID_PCM_MULAW;
      break;
    case 10:
      par->codec_id = AV_CODEC_ID_AAC;
      break;
    case 11:
      par->codec_id = AV_CODEC_ID_SPEEX;
      par->sample_rate = 16000;
      break;
    default:
      av_log(s, AV_LOG_WARNING, "Audio codec (%x) is not supported\n",
             codec_bits >> 4);
      par->codec_tag = codec_bits >> 4;
      break;
  }
}

// Sets the stream's video codec; with `read` the codec's own header bytes
// after the flags byte are consumed or counted. Returns how many of them
// the caller still has to account for.
int SetVideoCodec(AVFormatContext* s, AVStream* st, int id, bool read) {
  AVCodecParameters* par = st->codecpar;
  AVCodecID codec = VideoCodecOf(id);
  if (codec == AV_CODEC_ID_NONE) {
    av_log(s, AV_LOG_WARNING, "Video codec (%x) is not supported\n", id);
    // codec_id stays as it was; the number goes into codec_tag, where SameVideoCodec looks for it.
    par->codec_tag = id;
    return 0;
  }
  par->codec_id = codec;
  switch (codec) {
    case AV_CODEC_ID_VP6F:
    case AV_CODEC_ID_VP6A:
      // One byte of crop information, kept as the extradata.
      if (read) {
        // Extradata that is already one byte long is reused. If the allocation fails the byte is
        // skipped, so the reader ends at the same place either way.
        if (par->extradata_size != 1)
          mx_set_extradata(par, nullptr, 1);
        if (par->extradata)
          par->extradata[0] = static_cast<uint8_t>(avio_r8(s->pb));
        else
          avio_skip(s->pb, 1);
      }
      return 1;
    case AV_CODEC_ID_H264:
      avpriv_stream_set_need_parsing(st, AVSTREAM_PARSE_HEADERS);
      return 3;  // the packet-type byte is read by the caller
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_HEVC:
      // The three bytes are the composition time offset, as for H.264.
      return 3;
    default:
      return 0;
  }
}

// Returns the first stream that fits, or creates one. A codec id forced on the context makes any
// stream of that type fit; otherwise a codec change in mid-file leads to a new stream.
AVStream* FindOrCreate(AVFormatContext* s, int kind, int flags) {
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    AVStream* st = s->streams[i];
    AVCodecParameters* par = st->codecpar;
    switch (kind) {
      case kAudio:
        if (par->codec_type == AVMEDIA_TYPE_AUDIO &&
            (s->audio_codec_id || SameAudioCodec(par, flags)))
          return st;
        break;
      case kVideo:
        if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
            (s->video_codec_id || SameVideoCodec(par, flags)))
          return st;
        break;
      case kSubtitle:
        if (par->codec_type == AVMEDIA_TYPE_SUBTITLE)
          return st;
        break;
      default:
        if (par->codec_type == AVMEDIA_TYPE_DATA)
          return st;
        break;
    }
  }
  // Indexed by `kind`, so the order must follow the values of the kind constants, and `kind` must
  // lie between 0 and 3.
  static const AVMediaType kTypes[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO,
                                       AVMEDIA_TYPE_SUBTITLE,
                                       AVMEDIA_TYPE_DATA};
  return CreateStream(s, kTypes[kind]);
}

}  // namespace mx_flv_internal
