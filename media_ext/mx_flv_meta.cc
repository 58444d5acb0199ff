// The FLV demuxer's script tags: the metadata's values and its keyframe
// index.
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "media_ext/mx_amf0.h"
#include "media_ext/mx_demux.h"
#include "media_ext/mx_flv_internal.h"
#include "media_ext/mx_private_shim.h"

using mx_flv_internal::AddKeyframesIndex;
using mx_flv_internal::CreateStream;
using mx_flv_internal::Ctx;
using mx_flv_internal::FlvCtx;
using mx_flv_internal::FreeKeyframes;
using mx_flv_internal::kCaption;
using mx_flv_internal::kCaptionInfo;
using mx_flv_internal::kMetaData;
using mx_flv_internal::kTextData;
using mx_flv_internal::kUnknownScript;
using mx_flv_internal::ReadScriptBody;
using mx_flv_internal::SetAudioCodec;
using mx_flv_internal::SetVideoCodec;

namespace {

// The metadata's values, applied as they are walked.
class MetaVisitor : public Amf0Visitor {
 public:
  // The streams are those that existed when the tag was reached, and either may be null. One
  // created during the walk is not picked up here, so later values in the same tag do not reach
  // it.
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

  // Returns true on every path, so a keyframe list that cannot be used does not fail the rest of
  // the metadata.
  bool OnContainer(const std::string_view* key,
                   int depth,
                   int type,
                   const Amf0Reader& members) override {
    if (!key)
      return true;
    // Taken from the direct members of the body, and from sources that can seek by bytes, since
    // the index consists of file positions. ParseKeyframes gets its own copy of the reader, so the
    // walk's position is not moved.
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

  // A value passes through up to three stages: stream parameters, the keys of prepared files, then
  // the container's metadata dictionary. False comes from Stream alone and fails the whole
  // metadata.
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
      // A key claimed here stays out of the dictionary, even with dump_full_metadata set.
      if (Ours(k, v))
        return true;
    }
    // The stream values were already applied above; this decides just whether they also show up as
    // metadata. It holds at any depth, so a nested "width" is left out too.
    if (Filtered(k) && !c_->dump_full_metadata)
      return true;
    s_->event_flags |= AVFMT_EVENT_FLAG_METADATA_UPDATED;
    if (v.type == kAmf0Bool) {
      av_dict_set(&s_->metadata, k.c_str(), v.number > 0 ? "true" : "false", 0);
    } else if (v.type == kAmf0Number) {
      char text[64];
      // Prints no decimals, so 29.97 becomes "30". The buffer size cuts off the digits of very
      // large numbers.
      snprintf(text, sizeof(text), "%.f", v.number);
      av_dict_set(&s_->metadata, k.c_str(), text, 0);
    } else if (v.type == kAmf0String) {
      std::string text(v.text);
      av_dict_set(&s_->metadata, k.c_str(), text.c_str(), 0);
    } else if (v.type == kAmf0Date && std::isfinite(v.number) &&
               v.number > static_cast<double>(INT64_MIN / 1000) &&
               v.number < static_cast<double>(INT64_MAX / 1000)) {
      // Milliseconds to microseconds: 1500.7 truncates to 1500 and gives 1500000. The bounds above
      // keep the multiplication within 64 bits.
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
    // Empty when the number has no integer form; the integer keys below are then skipped without
    // failing the metadata.
    std::optional<int64_t> n = Amf0ToInt(num);
    AVCodecParameters* apar = astream_ ? astream_->codecpar : nullptr;
    AVCodecParameters* vpar = vstream_ ? vstream_->codecpar : nullptr;
    if (k == "duration") {
      // The limit keeps the product in range: 9.2e12 seconds times AV_TIME_BASE (1000000) is
      // 9.2e18, just under the 64-bit maximum of about 9.22e18. A duration of 4.5 is stored as
      // 4500000.
      if (std::isfinite(num) && std::fabs(num) < 9.2e12)
        s_->duration = static_cast<int64_t>(num * AV_TIME_BASE);
    } else if (k == "videodatarate" || k == "audiodatarate") {
      // A rate of 500 becomes 512000. Negative, non-finite or 2^31 and larger results leave the
      // earlier value in place. The rates go to the private context, so they need no stream to
      // exist yet.
      double rate = num * 1024.0;
      if (std::isfinite(rate) && rate >= 0 && rate < 2147483648.0)
        (k[0] == 'v' ? c_->video_bit_rate : c_->audio_bit_rate) =
            static_cast<int64_t>(rate);
    } else if (k == "datastream") {
      // The key alone creates the stream; its number is not looked at.
      AVStream* st = CreateStream(s_, AVMEDIA_TYPE_SUBTITLE);
      if (!st)
        return false;
      st->codecpar->codec_id = AV_CODEC_ID_TEXT;
    } else if (k == "framerate") {
      // Numerator and denominator are limited to 1000, so 12.5 becomes 25/2. The context keeps the
      // rate even when there is no video stream to set it on.
      c_->framerate = av_d2q(num, 1000);
      if (vstream_)
        vstream_->avg_frame_rate = c_->framerate;
    } else if (c_->trust_metadata && n && *n >= INT32_MIN && *n <= INT32_MAX) {
      // The range check above makes this cast lossless. From here on values are applied just when
      // trust_metadata is set.
      int i = static_cast<int>(*n);
      if (k == "videocodecid" && vpar) {
        // There is no video tag behind this value, hence false: no codec header bytes are to be
        // read from the stream.
        if (SetVideoCodec(s_, vstream_, i, false) < 0)
          return false;
      } else if (k == "audiocodecid" && apar) {
        // The metadata gives the plain codec number, while SetAudioCodec expects it where a tag's
        // flags have it, in the upper four bits: 10 becomes 0xa0.
        SetAudioCodec(s_, astream_, apar, (i & 0xf) << 4);
      } else if (k == "audiosamplerate" && apar) {
        apar->sample_rate = i;
      } else if (k == "audiosamplesize" && apar) {
        apar->bits_per_coded_sample = i;
      } else if (k == "stereo" && apar) {
        // A custom layout can own memory, which the next call would overwrite without freeing. The
        // channel count is the value plus one: 0 gives mono, 1 gives stereo.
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
      // Stays -1 if the number cannot be read. Versions 0.1 to 0.655 set the flag: "v0.655b" reads
      // as 655 and matches, "v0.656b" does not.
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
    // Both prefixes are five letters long, so "videoprofile" and "audioprofile" both leave
    // "profile" and share the code below.
    std::string rest = k.substr(5);
    AVStream* st = video ? vstream_ : astream_;
    // Handled whether or not the fast start runs. The number is stored in the stream's own
    // metadata; without a stream the key is still claimed and its value dropped.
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
    // Outside a running fast start the key is claimed but not applied, so ordinary playback takes
    // its parameters from elsewhere and the key does not appear as metadata.
    if (c_->fast_start != 2 || !st)
      return true;
    AVCodecParameters* par = st->codecpar;
    std::optional<int64_t> n;
    if (v.type == kAmf0Number)
      n = Amf0ToInt(v.number);
    int value =
        n && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : 0;
    // Tells a real 0 from the 0 that stands in for a number that is absent or does not fit an int.
    bool int_ok = n && *n >= INT32_MIN && *n <= INT32_MAX;
    if (rest == "extradata" && v.type == kAmf0String) {
      // Passed with its length rather than as a C string, because codec headers can contain zero
      // bytes.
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
    // Whole seconds go through strftime and the remainder is appended as six digits: 1500000
    // becomes "1970-01-01T00:00:01.500000Z". A time gmtime_r cannot represent adds no entry.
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
    // An earlier list is still waiting because no keyframe stream existed then. Returning 0 makes
    // the caller try AddKeyframesIndex again with it.
    if (c_->kf_count > 0) {
      av_log(s_, AV_LOG_DEBUG, "keyframes have been parsed\n");
      return 0;
    }
    if (s_->flags & AVFMT_FLAG_IGNIDX)
      return 0;
    std::vector<int64_t> times, positions;
    bool have_times = false, have_positions = false;
    // Stays an error until both arrays have been read, in either order.
    int ret = AVERROR(ENOSYS);
    bool invalid = false;
    while (r.pos() + 2 < r.size()) {
      std::string_view name;
      uint8_t type;
      uint32_t count;
      // Anything but a named array ends the search, as does an unknown or repeated name below, so
      // the two arrays must be the object's first members. Counts of 2^28 and more are refused,
      // which also keeps the later conversion to int in range.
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
      // Filled with zeros because the loop can stop at the end of the data before reaching the
      // last entry. With 18 bytes left a count of 3 is accepted, two entries are read and the
      // third stays 0.
      list->assign(count, 0);
      for (uint32_t i = 0; i < count && r.pos() + 1 < r.size(); ++i) {
        uint8_t t;
        double d;
        // Converting a double outside the 64-bit range is undefined, so the bounds are tested
        // before the cast. Times get tighter bounds because they are multiplied by 1000 later.
        if (!r.U8(&t) || t != kAmf0Number || !r.Double(&d) || std::isnan(d) ||
            d < -9223372036854775808.0 || d >= 9223372036854775808.0 ||
            (list == &times && (d <= static_cast<double>(INT64_MIN / 1000) ||
                                d >= static_cast<double>(INT64_MAX / 1000)))) {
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
    // Kept when the arrays pair up, hold the two entries that validate needs, and the first
    // position is not before the end of this tag, since the media follows the metadata.
    if (!invalid && times.size() == positions.size() && positions.size() > 1 &&
        tag_end_ <= positions[0]) {
      int n = static_cast<int>(times.size());
      // Allocated with FFmpeg's allocator because FreeKeyframes releases the arrays with av_freep.
      c_->kf_times = static_cast<int64_t*>(av_malloc_array(n, sizeof(int64_t)));
      c_->kf_pos = static_cast<int64_t*>(av_malloc_array(n, sizeof(int64_t)));
      if (!c_->kf_times || !c_->kf_pos) {
        FreeKeyframes(c_);
        return AVERROR(ENOMEM);
      }
      memcpy(c_->kf_times, times.data(), n * sizeof(int64_t));
      memcpy(c_->kf_pos, positions.data(), n * sizeof(int64_t));
      c_->kf_count = n;
      // Separate copies of the first two entries, with times in milliseconds; they outlive the
      // lists, which AddKeyframesIndex frees.
      for (int i = 0; i < 2; ++i) {
        c_->validate[i].pos = positions[i];
        c_->validate[i].dts = times[i] * 1000;
      }
      c_->validate_count = 2;
      c_->validate_next = 0;
    } else {
      // The result is not changed here: with both arrays found but inconsistent it is still 0, and
      // the caller then adds an empty list.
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

}  // namespace

namespace mx_flv_internal {

// av_freep also clears the pointers, so a repeated call does no harm. The zero count lets
// ParseKeyframes accept a new list.
void FreeKeyframes(FlvCtx* c) {
  av_freep(&c->kf_times);
  av_freep(&c->kf_pos);
  c->kf_count = 0;
}

// The metadata's keyframe list goes to the keyframe stream, once; a stream
// made later gets none.
void AddKeyframesIndex(AVFormatContext* s) {
  FlvCtx* c = Ctx(s);
  // Returns without freeing, so the list is kept for a later call, when the stream may exist.
  if (c->last_keyframe_stream_index < 0 ||
      c->last_keyframe_stream_index >= static_cast<int>(s->nb_streams)) {
    av_log(s, AV_LOG_DEBUG, "keyframe stream hasn't been created\n");
    return;
  }
  AVStream* st = s->streams[c->last_keyframe_stream_index];
  if (avformat_index_get_entries_count(st) == 0) {
    // Times are whole seconds turned into milliseconds: 2.96 in the metadata was truncated to 2
    // and is indexed at 2000.
    for (int i = 0; i < c->kf_count; ++i)
      mx_add_index_entry(st, c->kf_pos[i], c->kf_times[i] * 1000, 0, 0,
                         AVINDEX_KEYFRAME);
  } else if (c->kf_count) {
    av_log(s, AV_LOG_WARNING, "Skipping duplicate index\n");
  }
  // Reached whether the list was used or skipped, so ownership of the arrays ends here in both
  // cases.
  FreeKeyframes(c);
}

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
  // Cue points and the sample access body are walked just like metadata and also return kMetaData.
  if (name != "onMetaData" && name != "onCuePoint" &&
      name != "|RtmpSampleAccess") {
    av_log(s, AV_LOG_DEBUG, "Unknown type %.*s\n",
           static_cast<int>(name.size()), name.data());
    return kUnknownScript;
  }
  AVStream* astream = nullptr;
  AVStream* vstream = nullptr;
  // The last stream of each type is the one that gets the values. Video takes over as keyframe
  // stream, while audio is chosen just when none is set: audio at 0 and video at 1 give 1, and
  // video at 0 with audio at 1 stays 0.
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
  // The body's name is the key at depth 0, which is why the visitor tests for depth 1 to find the
  // direct members.
  std::string_view key = name;
  return Amf0Walk(r, &key, 0, &visitor) ? kMetaData : -1;
}

}  // namespace mx_flv_internal
