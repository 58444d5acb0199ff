#include "media_ext/mx_flv.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "media_ext/mx_amf0.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_private_shim.h"

namespace {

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

// The framework's code for "read again", which its reader loops on.
constexpr int kRedo = -MKTAG('R', 'E', 'D', 'O');
// Times of a metadata index that may differ from the tags they name.
constexpr int64_t kValidateThresholdMs = 2500;
// How far back a resync looks, and how far it reads at most.
constexpr int64_t kResyncWindow = 1 << 20;
constexpr int64_t kResyncLimit = 16 << 20;
constexpr int64_t kMaxCtsSpanMs = 1000LL * 60 * 15;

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

#define OFF(x) offsetof(FlvCtx, x)
constexpr int kVd = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM;
const AVOption kOptions[] = {
    {"flv_metadata",
     "Create streams from the metadata's codec entries",
     OFF(trust_metadata),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kVd},
    {"flv_full_metadata",
     "Keep every metadata entry",
     OFF(dump_full_metadata),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kVd},
    {"flv_ignore_prevtag",
     "Do not check the previous-tag sizes",
     OFF(trust_datasize),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kVd},
    {"missing_streams",
     "",
     OFF(missing_streams),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     0xff,
     kVd | AV_OPT_FLAG_EXPORT | AV_OPT_FLAG_READONLY},
    {"open_flv_ex",
     "Take streams from a prepared first metadata tag",
     OFF(fast_start),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     AV_OPT_FLAG_DECODING_PARAM},
    {"fix_keyframe",
     "Keep the index as the metadata gives it",
     OFF(fix_keyframe),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     AV_OPT_FLAG_DECODING_PARAM},
    MxAppCtxOption(OFF(appctx)),
    {nullptr},
};
#undef OFF

FlvCtx* Ctx(AVFormatContext* s) {
  return static_cast<FlvCtx*>(s->priv_data);
}

bool Interrupted(AVFormatContext* s) {
  const AVIOInterruptCB& cb = s->interrupt_callback;
  return cb.callback && cb.callback(cb.opaque);
}

void FreeKeyframes(FlvCtx* c) {
  av_freep(&c->kf_times);
  av_freep(&c->kf_pos);
  c->kf_count = 0;
}

// The metadata's keyframe list goes to the keyframe stream, once; a stream
// made later gets none.
void AddKeyframesIndex(AVFormatContext* s) {
  FlvCtx* c = Ctx(s);
  if (c->last_keyframe_stream_index < 0 ||
      c->last_keyframe_stream_index >= static_cast<int>(s->nb_streams)) {
    av_log(s, AV_LOG_DEBUG, "keyframe stream hasn't been created\n");
    return;
  }
  AVStream* st = s->streams[c->last_keyframe_stream_index];
  if (avformat_index_get_entries_count(st) == 0) {
    for (int i = 0; i < c->kf_count; ++i)
      mx_add_index_entry(st, c->kf_pos[i], c->kf_times[i] * 1000, 0, 0,
                         AVINDEX_KEYFRAME);
  } else if (c->kf_count) {
    av_log(s, AV_LOG_WARNING, "Skipping duplicate index\n");
  }
  FreeKeyframes(c);
}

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
  avpriv_set_pts_info(st, 32, 1, 1000);
  c->last_keyframe_stream_index = static_cast<int>(s->nb_streams) - 1;
  AddKeyframesIndex(s);
  return st;
}

// The audio codec a tag's flags name, written into `par`.
void SetAudioCodec(AVFormatContext* s,
                   AVStream* st,
                   AVCodecParameters* par,
                   int codec_bits) {
  switch (codec_bits >> 4) {
    case 0:  // PCM in the writer's byte order, which is little-endian here
    case 3:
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

bool SameAudioCodec(const AVCodecParameters* par, int flags) {
  int bits = (flags & 0x02) ? 16 : 8;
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
      return par->sample_rate == 8000 && par->codec_id == AV_CODEC_ID_PCM_ALAW;
    case 8:
      return par->sample_rate == 8000 && par->codec_id == AV_CODEC_ID_PCM_MULAW;
    case 10:
      return par->codec_id == AV_CODEC_ID_AAC;
    case 11:
      return par->codec_id == AV_CODEC_ID_SPEEX;
    default:
      return par->codec_tag == static_cast<unsigned>((flags >> 4) & 0xf);
  }
}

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

// Sets the stream's video codec; with `read` the codec's own header bytes
// after the flags byte are consumed or counted. Returns how many of them
// the caller still has to account for.
int SetVideoCodec(AVFormatContext* s, AVStream* st, int id, bool read) {
  AVCodecParameters* par = st->codecpar;
  AVCodecID codec = VideoCodecOf(id);
  if (codec == AV_CODEC_ID_NONE) {
    av_log(s, AV_LOG_WARNING, "Video codec (%x) is not supported\n", id);
    par->codec_tag = id;
    return 0;
  }
  par->codec_id = codec;
  switch (codec) {
    case AV_CODEC_ID_VP6F:
    case AV_CODEC_ID_VP6A:
      // One byte of crop information, kept as the extradata.
      if (read) {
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
      return 3;
    default:
      return 0;
  }
}

// The metadata's values, applied as they are walked.
class MetaVisitor : public Amf0Visitor {
 public:
  MetaVisitor(AVFormatContext* s,
              AVStream* astream,
              AVStream* vstream,
              int64_t body_pos,
              int64_t tag_end)
      : s_(s),
        c_(Ctx(s)),
        astream_(astream),
        vstream_(vstream),
        body_pos_(body_pos),
        tag_end_(tag_end) {}

  bool OnContainer(const std::string_view* key,
                   int depth,
                   int type,
                   const Amf0Reader& members) override {
    if (!key)
      return true;
    if (type == kAmf0Object && *key == "keyframes" && depth == 1 &&
        (s_->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
      if (ParseKeyframes(members) < 0)
        av_log(s_, AV_LOG_ERROR, "Keyframe index parsing failed\n");
      else
        AddKeyframesIndex(s_);
    }
    // A codec entry that is an empty object: that stream is absent.
    if (type == kAmf0Object && s_->nb_streams == 1 &&
        ((!astream_ && *key == "audiocodecid") ||
         (!vstream_ && *key == "videocodecid")))
      s_->ctx_flags &= ~AVFMTCTX_NOHEADER;
    if (!Filtered(*key))
      s_->event_flags |= AVFMT_EVENT_FLAG_METADATA_UPDATED;
    return true;
  }

  bool OnScalar(const std::string_view* key,
                int depth,
                const Amf0Value& v) override {
    if (!key)
      return true;
    std::string k(*key);
    bool numeric = v.type == kAmf0Number || v.type == kAmf0Bool;
    if (depth == 1) {
      if (numeric && !Stream(k, v.number))
        return false;
      if (v.type == kAmf0String)
        StreamText(k, v.text);
      if (Ours(k, v))
        return true;
    }
    if (Filtered(k) && !c_->dump_full_metadata)
      return true;
    s_->event_flags |= AVFMT_EVENT_FLAG_METADATA_UPDATED;
    if (v.type == kAmf0Bool) {
      av_dict_set(&s_->metadata, k.c_str(), v.number > 0 ? "true" : "false", 0);
    } else if (v.type == kAmf0Number) {
      char text[64];
      snprintf(text, sizeof(text), "%.f", v.number);
      av_dict_set(&s_->metadata, k.c_str(), text, 0);
    } else if (v.type == kAmf0String) {
      std::string text(v.text);
      av_dict_set(&s_->metadata, k.c_str(), text.c_str(), 0);
    } else if (v.type == kAmf0Date && std::isfinite(v.number) &&
               v.number > INT64_MIN / 1000 && v.number < INT64_MAX / 1000) {
      SetTimestamp(k, static_cast<int64_t>(v.number) * 1000);
    }
    return true;
  }

 private:
  static bool Filtered(std::string_view k) {
    static const char* const kStreamKeys[] = {
        "duration",        "filesize",        "width",        "height",
        "videodatarate",   "framerate",       "videocodecid", "audiodatarate",
        "audiosamplerate", "audiosamplesize", "stereo",       "audiocodecid",
        "datastream"};
    for (const char* n : kStreamKeys) {
      if (k == n)
        return true;
    }
    return false;
  }

  // Stream parameters from numbers; false fails the metadata.
  bool Stream(const std::string& k, double num) {
    std::optional<int64_t> n = Amf0ToInt(num);
    AVCodecParameters* apar = astream_ ? astream_->codecpar : nullptr;
    AVCodecParameters* vpar = vstream_ ? vstream_->codecpar : nullptr;
    if (k == "duration") {
      if (std::isfinite(num) && std::fabs(num) < 9.2e12)
        s_->duration = static_cast<int64_t>(num * AV_TIME_BASE);
    } else if (k == "videodatarate" || k == "audiodatarate") {
      double rate = num * 1024.0;
      if (std::isfinite(rate) && rate >= 0 && rate < 2147483648.0)
        (k[0] == 'v' ? c_->video_bit_rate : c_->audio_bit_rate) =
            static_cast<int64_t>(rate);
    } else if (k == "datastream") {
      AVStream* st = CreateStream(s_, AVMEDIA_TYPE_SUBTITLE);
      if (!st)
        return false;
      st->codecpar->codec_id = AV_CODEC_ID_TEXT;
    } else if (k == "framerate") {
      c_->framerate = av_d2q(num, 1000);
      if (vstream_)
        vstream_->avg_frame_rate = c_->framerate;
    } else if (c_->trust_metadata && n && *n >= INT32_MIN && *n <= INT32_MAX) {
      int i = static_cast<int>(*n);
      if (k == "videocodecid" && vpar) {
        if (SetVideoCodec(s_, vstream_, i, false) < 0)
          return false;
      } else if (k == "audiocodecid" && apar) {
        SetAudioCodec(s_, astream_, apar, (i & 0xf) << 4);
      } else if (k == "audiosamplerate" && apar) {
        apar->sample_rate = i;
      } else if (k == "audiosamplesize" && apar) {
        apar->bits_per_coded_sample = i;
      } else if (k == "stereo" && apar) {
        av_channel_layout_uninit(&apar->ch_layout);
        av_channel_layout_default(&apar->ch_layout, i + 1);
      } else if (k == "width" && vpar) {
        vpar->width = i;
      } else if (k == "height" && vpar) {
        vpar->height = i;
      }
    }
    return true;
  }

  void StreamText(const std::string& k, std::string_view text) {
    std::string t(text);
    if (k == "encoder") {
      int version = -1;
      if (sscanf(t.c_str(), "Open Broadcaster Software v0.%d", &version) == 1 &&
          version > 0 && version <= 655)
        c_->broken_sizes = 1;
    } else if (k == "metadatacreator") {
      if (t == "MEGA" || t.compare(0, 10, "FlixEngine") == 0)
        c_->broken_sizes = 1;
    }
  }

  // The keys of prepared files; true when `k` is one of them.
  bool Ours(const std::string& k, const Amf0Value& v) {
    bool video = k.compare(0, 5, "video") == 0;
    bool audio = k.compare(0, 5, "audio") == 0;
    if (!video && !audio)
      return false;
    std::string rest = k.substr(5);
    AVStream* st = video ? vstream_ : astream_;
    if (rest == "fpts" || rest == "fdts") {
      if (v.type != kAmf0Number)
        return false;
      if (st) {
        if (std::optional<int64_t> n = Amf0ToInt(v.number)) {
          av_dict_set_int(&st->metadata, rest.c_str(), *n, 0);
        }
      }
      return true;
    }
    bool fast_key = rest == "extradata" || rest == "profile" ||
                    rest == "level" || rest == "frameformat" ||
                    (video && rest == "format") ||
                    (audio && rest == "framesize");
    if (!fast_key || rest == "frameformat")
      return false;
    if (c_->fast_start != 2 || !st)
      return true;
    AVCodecParameters* par = st->codecpar;
    std::optional<int64_t> n;
    if (v.type == kAmf0Number)
      n = Amf0ToInt(v.number);
    int value =
        n && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : 0;
    bool int_ok = n && *n >= INT32_MIN && *n <= INT32_MAX;
    if (rest == "extradata" && v.type == kAmf0String) {
      mx_set_extradata(par, reinterpret_cast<const uint8_t*>(v.text.data()),
                       static_cast<int>(v.text.size()));
    } else if (rest == "format" && v.type == kAmf0String) {
      par->format = av_get_pix_fmt(std::string(v.text).c_str());
    } else if (rest == "profile" && int_ok) {
      par->profile = value;
    } else if (rest == "level" && int_ok) {
      par->level = value;
    } else if (rest == "framesize" && int_ok) {
      par->frame_size = value;
    }
    return true;
  }

  void SetTimestamp(const std::string& k, int64_t us) {
    time_t secs = static_cast<time_t>(us / 1000000);
    struct tm t;
    if (!gmtime_r(&secs, &t))
      return;
    char text[64];
    size_t n = strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &t);
    snprintf(text + n, sizeof(text) - n, ".%06dZ",
             static_cast<int>(((us % 1000000) + 1000000) % 1000000));
    av_dict_set(&s_->metadata, k.c_str(), text, 0);
  }

  // The "times" and "filepositions" arrays of the keyframes object. 0 with
  // both found (kept only when they are consistent), <0 otherwise.
  int ParseKeyframes(Amf0Reader r) {
    if (c_->kf_count > 0) {
      av_log(s_, AV_LOG_DEBUG, "keyframes have been parsed\n");
      return 0;
    }
    if (s_->flags & AVFMT_FLAG_IGNIDX)
      return 0;
    std::vector<int64_t> times, positions;
    bool have_times = false, have_positions = false;
    int ret = AVERROR(ENOSYS);
    bool invalid = false;
    while (r.pos() + 2 < r.size()) {
      std::string_view name;
      uint8_t type;
      uint32_t count;
      if (!r.String(&name, 255) || name.empty() || !r.U8(&type) ||
          type != kAmf0Array || !r.U32(&count) || (count >> 28))
        break;
      std::vector<int64_t>* list;
      if (name == "times" && !have_times) {
        list = &times;
        have_times = true;
      } else if (name == "filepositions" && !have_positions) {
        list = &positions;
        have_positions = true;
      } else {
        break;
      }
      // Each entry takes nine bytes: the count cannot size more than the
      // tag holds.
      if (count > r.left() / 9 + 1) {
        invalid = true;
        break;
      }
      list->assign(count, 0);
      for (uint32_t i = 0; i < count && r.pos() + 1 < r.size(); ++i) {
        uint8_t t;
        double d;
        if (!r.U8(&t) || t != kAmf0Number || !r.Double(&d) || std::isnan(d) ||
            d < -9223372036854775808.0 || d >= 9223372036854775808.0 ||
            (list == &times &&
             (d <= INT64_MIN / 1000 || d >= INT64_MAX / 1000))) {
          invalid = true;
          break;
        }
        (*list)[i] = static_cast<int64_t>(d);
      }
      if (invalid)
        break;
      if (have_times && have_positions) {
        ret = 0;
        break;
      }
    }
    if (!invalid && times.size() == positions.size() && positions.size() > 1 &&
        tag_end_ <= positions[0]) {
      int n = static_cast<int>(times.size());
      c_->kf_times = static_cast<int64_t*>(av_malloc_array(n, sizeof(int64_t)));
      c_->kf_pos = static_cast<int64_t*>(av_malloc_array(n, sizeof(int64_t)));
      if (!c_->kf_times || !c_->kf_pos) {
        FreeKeyframes(c_);
        return AVERROR(ENOMEM);
      }
      memcpy(c_->kf_times, times.data(), n * sizeof(int64_t));
      memcpy(c_->kf_pos, positions.data(), n * sizeof(int64_t));
      c_->kf_count = n;
      for (int i = 0; i < 2; ++i) {
        c_->validate[i].pos = positions[i];
        c_->validate[i].dts = times[i] * 1000;
      }
      c_->validate_count = 2;
      c_->validate_next = 0;
    } else {
      av_log(s_, AV_LOG_WARNING, "Invalid keyframes object, skipping.\n");
    }
    return ret;
  }

  AVFormatContext* s_;
  FlvCtx* c_;
  AVStream* astream_;
  AVStream* vstream_;
  int64_t body_pos_;
  int64_t tag_end_;
};

// What a script body is; for metadata its values are applied. `r` ends
// after the body's name. -1 when the metadata is malformed.
int ReadScriptBody(AVFormatContext* s,
                   Amf0Reader* r,
                   int64_t body_pos,
                   int64_t tag_end) {
  FlvCtx* c = Ctx(s);
  uint8_t type;
  std::string_view name;
  if (!r->U8(&type) || type != kAmf0String || !r->String(&name, 31))
    return kUnknownScript;
  if (name == "onTextData")
    return kTextData;
  if (name == "onCaption")
    return kCaption;
  if (name == "onCaptionInfo")
    return kCaptionInfo;
  if (name != "onMetaData" && name != "onCuePoint" &&
      name != "|RtmpSampleAccess") {
    av_log(s, AV_LOG_DEBUG, "Unknown type %.*s\n",
           static_cast<int>(name.size()), name.data());
    return kUnknownScript;
  }
  AVStream* astream = nullptr;
  AVStream* vstream = nullptr;
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    AVStream* st = s->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      vstream = st;
      c->last_keyframe_stream_index = static_cast<int>(i);
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      astream = st;
      if (c->last_keyframe_stream_index == -1)
        c->last_keyframe_stream_index = static_cast<int>(i);
    }
  }
  MetaVisitor visitor(s, astream, vstream, body_pos, tag_end);
  std::string_view key = name;
  return Amf0Walk(r, &key, 0, &visitor) ? kMetaData : -1;
}

// Reads a tag body of `size` bytes. 0, AVERROR_EOF when the stream ends
// inside it, or AVERROR(EAGAIN) (rewound to `tag_pos`) when the source says
// more is coming.
int ReadBody(AVFormatContext* s,
             int64_t tag_pos,
             int size,
             std::vector<uint8_t>* body) {
  body->resize(size);
  int got = size ? mx_avio_read(s->pb, body->data(), size) : 0;
  if (got == size)
    return 0;
  if (!mx_avio_feof(s->pb)) {
    avio_seek(s->pb, tag_pos, SEEK_SET);
    return AVERROR(EAGAIN);
  }
  return AVERROR_EOF;
}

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
  static const AVMediaType kTypes[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO,
                                       AVMEDIA_TYPE_SUBTITLE,
                                       AVMEDIA_TYPE_DATA};
  return CreateStream(s, kTypes[kind]);
}

// A text tag: the "text" string of its object (or the first string of its
// array) becomes a subtitle packet.
int TextPacket(AVFormatContext* s,
               AVPacket* pkt,
               Amf0Reader* r,
               int64_t body_pos,
               int64_t dts,
               int64_t next) {
  int ret = AVERROR_INVALIDDATA;
  bool array = false;
  bool found = false;
  uint8_t type;
  if (r->U8(&type) &&
      (type == kAmf0Array || type == kAmf0MixedArray || type == kAmf0Object)) {
    array = type == kAmf0Array;
    if (type != kAmf0Object && !r->Skip(4))
      type = 0xff;
    while (type != 0xff) {
      if (!array) {
        std::string_view key;
        if (!r->String(&key, 19) || key.empty())
          break;
        uint8_t t;
        if (!r->U8(&t))
          break;
        if (t == kAmf0String && key == "text") {
          found = true;
          break;
        }
        r->set_pos(r->pos() - 1);
        if (!Amf0Walk(r, &key, 1, nullptr))
          break;
      } else {
        uint8_t t;
        if (!r->U8(&t))
          break;
        if (t == kAmf0String) {
          found = true;
          break;
        }
        r->set_pos(r->pos() - 1);
        if (!Amf0Walk(r, nullptr, 1, nullptr))
          break;
      }
    }
  }
  if (found) {
    std::string_view text;
    if (!r->String(&text, 0xffff)) {
      ret = AVERROR_EOF;
    } else {
      int64_t text_pos =
          body_pos + static_cast<int64_t>(r->pos() - text.size());
      ret = av_new_packet(pkt, static_cast<int>(text.size()));
      if (ret >= 0) {
        memcpy(pkt->data, text.data(), text.size());
        pkt->pos = text_pos;
        AVStream* st = nullptr;
        for (unsigned i = 0; i < s->nb_streams && !st; ++i) {
          if (s->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            st = s->streams[i];
        }
        if (!st) {
          st = CreateStream(s, AVMEDIA_TYPE_SUBTITLE);
          if (!st) {
            av_packet_unref(pkt);
            return AVERROR(ENOMEM);
          }
          st->codecpar->codec_id = AV_CODEC_ID_TEXT;
        }
        pkt->dts = pkt->pts = dts;
        pkt->stream_index = st->index;
        pkt->flags |= AV_PKT_FLAG_KEY;
        ret = pkt->size;
      }
    }
  } else if (type == kAmf0Array || type == kAmf0MixedArray ||
             type == kAmf0Object) {
    MX_TRACE_AS("flv_data_packet", s, "AVERROR_INVALIDDATA");
    ret = AVERROR_INVALIDDATA;
  }
  avio_seek(s->pb, next + 4, SEEK_SET);
  return ret;
}

// Looks for two whole tags in a row after a size mismatch, within a bounded
// stretch of the stream. 1 when found (the stream is at the first of them).
int Resync(AVFormatContext* s) {
  FlvCtx* c = Ctx(s);
  AVIOContext* pb = s->pb;
  int64_t start = avio_tell(pb);
  std::vector<uint8_t> seen;
  uint8_t chunk[4096];
  int64_t i = 0;
  while (i < kResyncLimit) {
    if (static_cast<int64_t>(seen.size()) <= i) {
      if (mx_avio_feof(pb))
        break;
      int got = avio_read(pb, chunk, sizeof(chunk));
      if (got <= 0)
        break;
      seen.insert(seen.end(), chunk, chunk + got);
      continue;
    }
    const uint8_t* end = seen.data() + i;  // the bytes before index i
    if (i >= 8 && start) {
      const uint8_t* d = end - 8;
      if (d[0] == 'F' && d[1] == 'L' && d[2] == 'V' && d[3] < 5 && d[5] == 0) {
        av_log(s, AV_LOG_WARNING,
               "Concatenated FLV detected, might fail to demux, decode and "
               "seek %" PRId64 "\n",
               c->last_ts);
        c->time_offset = c->last_ts + 1;
        c->time_pos = start + i + 1;
      }
    }
    if (i > 22) {
      int64_t window = i < kResyncWindow ? i : kResyncWindow;
      uint32_t lsize2 = AV_RB32(end - 4);
      if (lsize2 >= 11 && lsize2 + 8LL < window) {
        uint32_t size2 = AV_RB24(end - lsize2 + 1 - 4);
        uint32_t lsize1 = AV_RB32(end - lsize2 - 8);
        if (lsize1 >= 11 && lsize1 + 8LL + lsize2 < window) {
          uint32_t size1 = AV_RB24(end - lsize1 + 1 - lsize2 - 8);
          if (size1 == lsize1 - 11 && size2 == lsize2 - 11) {
            avio_seek(pb, start + i - lsize1 - lsize2 - 8, SEEK_SET);
            return 1;
          }
        }
      }
    }
    ++i;
  }
  if (i >= kResyncLimit)
    return AVERROR_INVALIDDATA;
  MX_TRACE_AS("resync", s, "AVERROR_EOF");
  return AVERROR_EOF;
}

// Finds the duration from the last tag when the metadata gave none.
void SearchDurationAtEnd(AVFormatContext* s) {
  AVIOContext* pb = s->pb;
  int64_t here = avio_tell(pb);
  int64_t fsize = avio_size(pb);
  while (fsize >= 4) {
    avio_seek(pb, fsize - 4, SEEK_SET);
    uint32_t size = avio_rb32(pb);
    if (!(size > 0 && size < fsize))
      break;
    avio_seek(pb, fsize - 3 - size, SEEK_SET);
    if (size != avio_rb24(pb) + 11)
      break;
    uint32_t ts = avio_rb24(pb);
    ts |= static_cast<uint32_t>(avio_r8(pb)) << 24;
    if (ts) {
      s->duration = ts * static_cast<int64_t>(AV_TIME_BASE) / 1000;
      break;
    }
    if (!(fsize >= 8 && fsize - 8 >= size))
      break;
    fsize -= size + 4;
  }
  avio_seek(pb, here, SEEK_SET);
}

// Drops the index of entries at or after `pos` is not possible from outside
// the framework; the mismatch is logged and the index kept.
void CheckIndex(AVFormatContext* s, int64_t pos, int64_t dts) {
  FlvCtx* c = Ctx(s);
  if (c->validate_next >= c->validate_count)
    return;
  int64_t want = c->validate[c->validate_next].pos;
  if (pos == want && std::llabs(dts - c->validate[c->validate_next].dts) <=
                         kValidateThresholdMs) {
    ++c->validate_next;
  } else if (pos >= want) {
    av_log(s, AV_LOG_WARNING, "Found invalid index entries\n");
    c->validate_count = 0;
  }
}

int ReadTag(AVFormatContext* s, AVPacket* pkt) {
  FlvCtx* c = Ctx(s);
  AVIOContext* pb = s->pb;
  if (Interrupted(s))
    return AVERROR_EXIT;
  for (;;) {
    int64_t pos = avio_tell(pb);
    uint8_t h[kTagHeaderSize];
    int got = avio_read(pb, h, 8);
    if (got < 8 || mx_avio_feof(pb)) {
      if (got < 8 && !mx_avio_feof(pb)) {
        avio_seek(pb, pos, SEEK_SET);
        return AVERROR(EAGAIN);
      }
      MX_TRACE_AS("flv_read_packet", s, "error:%d, pos:%lld", pb->error,
                  static_cast<long long>(pos));
      return pb->error < 0 ? pb->error : AVERROR_EOF;
    }
    avio_skip(pb, 3);  // stream id
    int type = h[0] & 0x1f;
    int orig_size = static_cast<int>(AV_RB24(h + 1));
    int size = orig_size;
    c->sum_tag_size += size + 11;
    int64_t dts = AV_RB24(h + 4) | static_cast<int64_t>(h[7]) << 24;
    int64_t pts = AV_NOPTS_VALUE;
    int flags = 0;
    int kind = kData;
    int ret = 0;
    int sample_rate = 0, channels = 0;
    AVStream* st = nullptr;
    CheckIndex(s, pos, dts);

    int64_t next = 0;
    if (size == 0) {
      ret = kRedo;
      goto leave;
    }
    next = size + avio_tell(pb);
    if (type == kTagAudio) {
      kind = kAudio;
      flags = avio_r8(pb);
      --size;
    } else if (type == kTagVideo) {
      kind = kVideo;
      flags = avio_r8(pb);
      --size;
      if ((flags & kFrameTypeMask) == kFrameCommand)
        goto skip;
    } else if (type == kTagScript) {
      kind = kSubtitle;
      if (size > 13 + 1 + 4) {
        int64_t body_pos = avio_tell(pb);
        std::vector<uint8_t> body;
        ret = ReadBody(s, pos, size, &body);
        if (ret < 0)
          return ret;
        Amf0Reader r(body.data(), body.size());
        int what = ReadScriptBody(s, &r, body_pos, next);
        if ((what == kMetaData && dts == 0) || what < 0) {
          if (what < 0 && c->validate_count && c->validate[0].pos > next &&
              c->validate[0].pos - 4 < next) {
            av_log(s, AV_LOG_WARNING,
                   "Adjusting next position due to index mismatch\n");
            next = c->validate[0].pos - 4;
          }
          goto skip;
        }
        if (what == kTextData || what == kCaption)
          return TextPacket(s, pkt, &r, body_pos, dts, next);
        if (what == kUnknownScript)
          kind = kData;
        avio_seek(pb, body_pos, SEEK_SET);
      }
    } else {
      av_log(s, AV_LOG_DEBUG, "Skipping flv packet: type %d, size %d.\n", type,
             size);
    skip:
      if (avio_seek(pb, next, SEEK_SET) != next) {
        MX_TRACE_AS("flv_read_packet", s,
                    "Unable to seek to the next packet\n");
        return AVERROR_INVALIDDATA;
      }
      ret = kRedo;
      goto leave;
    }

    if (!size) {
      ret = kRedo;
      goto leave;
    }
    st = FindOrCreate(s, kind, flags);
    if (!st)
      return AVERROR(ENOMEM);
    if (c->time_pos <= pos)
      dts += c->time_offset;

    {
      bool key = (flags & kFrameTypeMask) == kFrameKey || kind == kAudio;
      if ((pb->seekable & AVIO_SEEKABLE_NORMAL) && key && !c->fix_keyframe)
        mx_add_index_entry(st, pos, dts, size, 0, AVINDEX_KEYFRAME);
      if ((st->discard >= AVDISCARD_NONKEY && !key) ||
          (st->discard >= AVDISCARD_BIDIR &&
           (flags & kFrameTypeMask) == kFrameDisposableInter &&
           kind == kVideo) ||
          st->discard >= AVDISCARD_ALL) {
        avio_seek(pb, next, SEEK_SET);
        ret = kRedo;
        goto leave;
      }
    }

    if ((pb->seekable & AVIO_SEEKABLE_NORMAL) &&
        (!s->duration || s->duration == AV_NOPTS_VALUE) &&
        !c->searched_for_end) {
      SearchDurationAtEnd(s);
      c->searched_for_end = 1;
    }

    if (kind == kAudio) {
      AVCodecParameters* par = st->codecpar;
      channels = (flags & 0x01) ? 2 : 1;
      sample_rate = 44100 << ((flags & 0x0c) >> 2) >> 3;
      int bits = (flags & 0x02) ? 16 : 8;
      if (!par->ch_layout.nb_channels || !par->sample_rate ||
          !par->bits_per_coded_sample) {
        av_channel_layout_uninit(&par->ch_layout);
        av_channel_layout_default(&par->ch_layout, channels);
        par->sample_rate = sample_rate;
        par->bits_per_coded_sample = bits;
      }
      if (!par->codec_id) {
        SetAudioCodec(s, st, par, flags & kAudioCodecMask);
        c->last_sample_rate = sample_rate = par->sample_rate;
        c->last_channels = channels = par->ch_layout.nb_channels;
      } else {
        // What these flags alone would give, to see a change.
        AVCodecParameters* probe = avcodec_parameters_alloc();
        if (!probe)
          return AVERROR(ENOMEM);
        probe->sample_rate = sample_rate;
        probe->bits_per_coded_sample = bits;
        SetAudioCodec(s, st, probe, flags & kAudioCodecMask);
        sample_rate = probe->sample_rate;
        avcodec_parameters_free(&probe);
      }
    } else if (kind == kVideo) {
      int used = SetVideoCodec(s, st, flags & kVideoCodecMask, true);
      if (used < 0)
        return used;
      size -= used;
    } else if (kind == kSubtitle) {
      st->codecpar->codec_id = AV_CODEC_ID_TEXT;
    } else {
      st->codecpar->codec_id = AV_CODEC_ID_NONE;  // AMF data as it is
    }

    {
      AVCodecID id = st->codecpar->codec_id;
      bool has_ts_offset = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_MPEG4 ||
                           id == AV_CODEC_ID_HEVC;
      if (has_ts_offset || id == AV_CODEC_ID_AAC) {
        int packet_type = avio_r8(pb);
        --size;
        if (size < 0) {
          MX_TRACE_AS("flv_read_packet", s, "AVERROR_INVALIDDATA");
          ret = AVERROR_INVALIDDATA;
          goto leave;
        }
        if (has_ts_offset) {
          int32_t cts =
              static_cast<int32_t>((avio_rb24(pb) ^ 0x800000u)) - 0x800000;
          pts = av_sat_add64(dts, cts);
          if (cts < 0) {
            if (!c->wrong_dts)
              av_log(s, AV_LOG_WARNING,
                     "Negative cts, previous timestamps might be wrong.\n");
            c->wrong_dts = 1;
          } else if (std::llabs(dts - pts) > kMaxCtsSpanMs) {
            av_log(s, AV_LOG_WARNING,
                   "invalid timestamps %" PRId64 " %" PRId64 "\n", dts, pts);
            dts = pts = AV_NOPTS_VALUE;
          }
        }
        if (packet_type == 0 &&
            (!st->codecpar->extradata || id == AV_CODEC_ID_AAC ||
             id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC)) {
          if (st->codecpar->extradata) {
            // A new configuration travels with the next packet.
            av_freep(&c->new_extradata[kind]);
            c->new_extradata_size[kind] = 0;
            if (size > 0) {
              c->new_extradata[kind] = static_cast<uint8_t*>(
                  av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
              if (!c->new_extradata[kind])
                return AVERROR(ENOMEM);
              c->new_extradata_size[kind] = size;
              avio_read(pb, c->new_extradata[kind], size);
            }
          } else {
            ret = mx_get_extradata(s, st->codecpar, pb, size);
            if (ret < 0)
              return ret;
            AVDictionaryEntry* e =
                av_dict_get(s->metadata, "Encoder", nullptr, 0);
            if (id == AV_CODEC_ID_AAC && e && !strcmp(e->value, "Omnia A/XE"))
              st->codecpar->extradata_size = 2;
          }
          ret = kRedo;
          goto leave;
        }
      }
    }

    if (!size) {
      ret = kRedo;
      goto leave;
    }
    ret = av_get_packet(pb, pkt, size);
    if (ret < 0)
      return ret;
    if (ret < size && !mx_avio_feof(pb)) {
      // Cut short by a source that is still growing: this tag again later.
      av_packet_unref(pkt);
      avio_seek(pb, pos, SEEK_SET);
      return AVERROR(EAGAIN);
    }
    pkt->dts = dts;
    pkt->pts = pts == AV_NOPTS_VALUE ? dts : pts;
    pkt->stream_index = st->index;
    pkt->pos = pos;
    if (c->new_extradata[kind]) {
      if (av_packet_add_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA,
                                  c->new_extradata[kind],
                                  c->new_extradata_size[kind]) >= 0) {
        c->new_extradata[kind] = nullptr;
        c->new_extradata_size[kind] = 0;
      }
    }
    if (kind == kAudio &&
        (sample_rate != c->last_sample_rate || channels != c->last_channels)) {
      c->last_sample_rate = sample_rate;
      c->last_channels = channels;
      mx_add_param_change(pkt, channels, 0, sample_rate, 0, 0);
    }
    if (kind == kAudio || (flags & kFrameTypeMask) == kFrameKey ||
        kind == kSubtitle || kind == kData)
      pkt->flags |= AV_PKT_FLAG_KEY;

  leave:
    if (Interrupted(s)) {
      av_packet_unref(pkt);
      return AVERROR_EXIT;
    }
    {
      int64_t last = avio_rb32(pb);
      if (!c->trust_datasize && last != orig_size + 11 &&
          last != orig_size + 10 && !mx_avio_feof(pb) &&
          (last != orig_size || !last) && last != c->sum_tag_size &&
          !c->broken_sizes) {
        av_log(s, AV_LOG_ERROR, "Packet mismatch %d %d %" PRId64 "\n",
               static_cast<int>(last), orig_size + 11, c->sum_tag_size);
        avio_seek(pb, pos + 1, SEEK_SET);
        ret = Resync(s);
        av_packet_unref(pkt);
        if (ret >= 0) {
          if (Interrupted(s))
            return AVERROR_EXIT;
          continue;
        }
      }
    }
    if (ret >= 0)
      c->last_ts = pkt->dts;
    return ret;
  }
}

// The prepared first tag: streams and their parameters from its metadata.
// 0 when the open goes on (fast or not), <0 when it fails.
int FastStart(AVFormatContext* s) {
  FlvCtx* c = Ctx(s);
  AVIOContext* pb = s->pb;
  int64_t p = avio_tell(pb);
  uint8_t h[8];
  int got = avio_read(pb, h, sizeof(h));
  auto normal = [&] {
    avio_seek(pb, p, SEEK_SET);
    return 0;
  };
  if (got < static_cast<int>(sizeof(h))) {
    if (!mx_avio_feof(pb))
      return normal();
    MX_TRACE_AS("flv_find_stream_info", s, "AVERROR_EOF");
    return AVERROR_EOF;
  }
  int d = static_cast<int>(AV_RB24(h + 1));
  if ((h[0] & 0x1f) != kTagScript || d < 36)
    return normal();
  avio_skip(pb, 3);
  int64_t data_start = avio_tell(pb);
  avio_skip(pb, 18);
  int key_len = avio_rb16(pb);
  if (key_len >= 12)
    return normal();
  char key[12] = {};
  uint8_t flag_bytes[8];
  if (avio_read(pb, reinterpret_cast<unsigned char*>(key), key_len) !=
          key_len ||
      strcmp(key, "streams") != 0 || avio_r8(pb) != kAmf0Number ||
      avio_read(pb, flag_bytes, 8) != 8)
    return normal();
  uint64_t stream_flags = AV_RB64(flag_bytes);
  if (stream_flags & 1) {
    avio_seek(pb, p, SEEK_SET);
    return -1;
  }
  if ((stream_flags >> 16 & 1) && !CreateStream(s, AVMEDIA_TYPE_VIDEO))
    return AVERROR(ENOMEM);
  if ((stream_flags >> 17 & 1) && !CreateStream(s, AVMEDIA_TYPE_AUDIO))
    return AVERROR(ENOMEM);

  c->trust_metadata = 1;
  c->fast_start = 2;
  avio_seek(pb, data_start, SEEK_SET);
  std::vector<uint8_t> body;
  if (ReadBody(s, p, d, &body) < 0)
    return normal();
  Amf0Reader r(body.data(), body.size());
  if (ReadScriptBody(s, &r, data_start, data_start + d) != kMetaData)
    return normal();

  av_dict_set(&s->metadata, "hasFastInfo", "yes", 0);
  avio_skip(pb, 4);
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    AVCodecParameters* par = s->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      par->bit_rate = c->video_bit_rate;
      s->bit_rate += c->video_bit_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      par->bit_rate = c->audio_bit_rate;
      s->bit_rate += c->audio_bit_rate;
      c->last_sample_rate = par->sample_rate;
      c->last_channels = par->ch_layout.nb_channels;
    }
  }
  return 0;
}

int ReadHeader(AVFormatContext* s) {
  FlvCtx* c = Ctx(s);
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  AVIOContext* pb = s->pb;
  avio_skip(pb, 4);
  int flags = avio_r8(pb);
  c->missing_streams = flags & (kFlagHasVideo | kFlagHasAudio);
  s->ctx_flags |= AVFMTCTX_NOHEADER;
  uint32_t offset = avio_rb32(pb);
  avio_seek(pb, offset, SEEK_SET);
  if (avio_rb32(pb))
    av_log(s, AV_LOG_WARNING,
           "The first previous-tag size is not 0: not a standard FLV file\n");
  s->start_time = 0;
  c->sum_tag_size = 0;
  c->last_keyframe_stream_index = -1;
  if (c->fast_start == 1)
    return FastStart(s);
  return 0;
}

// The framework's open reports nothing when a header fails.
int FlvReadHeader(AVFormatContext* s) {
  int ret = ReadHeader(s);
  if (ret < 0)
    MX_TRACE_AS("av_demuxer_open", s, "err:%d", ret);
  return ret;
}

int FlvReadClose(AVFormatContext* s) {
  FlvCtx* c = Ctx(s);
  for (int i = 0; i < kKinds; ++i)
    av_freep(&c->new_extradata[i]);
  FreeKeyframes(c);
  return 0;
}

int FlvReadSeek(AVFormatContext* s, int stream_index, int64_t ts, int flags) {
  FlvCtx* c = Ctx(s);
  c->validate_count = 0;
  int ret = avio_seek_time(s->pb, stream_index, ts, flags);
  c->last_time_seek = ret;
  MX_REPORT_AS("flv_read_seek", s, kMxLevelTrack, -1,
               "stream_index:%d,ts:%lld,seek_ret:%lld", stream_index,
               static_cast<long long>(ts), static_cast<long long>(ret));
  return ret;
}

int FlvProbe(const AVProbeData* p) {
  return mx_flv_probe(p->buf, p->buf_size);
}

}  // namespace

extern "C" APPCtx* flvdec_get_app_ctx(void* priv) {
  auto* c = static_cast<FlvCtx*>(priv);
  if (!c) {
    MX_LOG(nullptr, AV_LOG_ERROR, "flvdec context is null");
    return nullptr;
  }
  return c->app_ctx;
}

const MxClass flvdec_class = {
    {
        .class_name = "flvdec",
        .item_name = av_default_item_name,
        .option = kOptions,
        .version = LIBAVUTIL_VERSION_INT,
    },
    flvdec_get_app_ctx,
    nullptr,
};

const MxInputFormat mx_flv_demuxer = {
    {
        .name = "flv",
        .long_name = "FLV (Flash Video)",
        .extensions = "flv",
        .priv_class = &flvdec_class.base,
        .priv_data_size = sizeof(FlvCtx),
        .flags_internal = 1,  // read_close cleans up after a failed header
        .read_probe = FlvProbe,
        .read_header = FlvReadHeader,
        .read_packet = ReadTag,
        .read_close = FlvReadClose,
        .read_seek = FlvReadSeek,
    },
    nullptr,
    nullptr,
};

int mx_flv_probe(const uint8_t* d, int size) {
  if (size < 9)
    return 0;
  uint32_t offset = AV_RB32(d + 5);
  if (d[0] != 'F' || d[1] != 'L' || d[2] != 'V' || d[3] >= 5 || d[5] != 0 ||
      offset <= 8 || offset + 100LL >= size)
    return 0;
  // Streams of one live server are another demuxer's, which we do not offer.
  if (offset + 50LL <= size && !memcmp(d + offset + 40, "NGINX RTMP", 10))
    return 0;
  return AVPROBE_SCORE_MAX;
}

bool mx_flv_seek_was_generic(const AVFormatContext* s) {
  if (!s || s->iformat != &mx_flv_demuxer.base || !s->priv_data)
    return false;
  return static_cast<const FlvCtx*>(s->priv_data)->last_time_seek < 0;
}
