/*
 * Demuxes FLV: it recognises the header, walks the tags, and turns audio, video, text and other
 * script tags into packets. ReadHeader finds the first tag and, when the option asks for it, lets
 * FastStart set up streams from a prepared metadata tag. ReadTag then serves the packet requests
 * and answers kRedo for a tag that yields no packet. FlvCtx carries what one tag leaves for later
 * ones, such as pending codec configurations, the last audio format, a time offset and the index
 * still to be checked. Seeks by time go to the I/O layer, and their result is kept for
 * mx_flv_seek_was_generic.
 */
#include "media_ext/mx_flv.h"

#include <cinttypes>
#include <cstring>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "media_ext/mx_amf0.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_flv_internal.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_private_shim.h"

using mx_flv_internal::CreateStream;
using mx_flv_internal::Ctx;
using mx_flv_internal::FindOrCreate;
using mx_flv_internal::FlvCtx;
using mx_flv_internal::FreeKeyframes;
using mx_flv_internal::kAudio;
using mx_flv_internal::kAudioCodecMask;
using mx_flv_internal::kCaption;
using mx_flv_internal::kData;
using mx_flv_internal::kFlagHasAudio;
using mx_flv_internal::kFlagHasVideo;
using mx_flv_internal::kFrameCommand;
using mx_flv_internal::kFrameDisposableInter;
using mx_flv_internal::kFrameKey;
using mx_flv_internal::kFrameTypeMask;
using mx_flv_internal::kKinds;
using mx_flv_internal::kMetaData;
using mx_flv_internal::kSubtitle;
using mx_flv_internal::kTagAudio;
using mx_flv_internal::kTagHeaderSize;
using mx_flv_internal::kTagScript;
using mx_flv_internal::kTagVideo;
using mx_flv_internal::kTextData;
using mx_flv_internal::kUnknownScript;
using mx_flv_internal::kVideo;
using mx_flv_internal::kVideoCodecMask;
using mx_flv_internal::ReadScriptBody;
using mx_flv_internal::SetAudioCodec;
using mx_flv_internal::SetVideoCodec;

namespace {

// The framework's code for "read again", which its reader loops on.
constexpr int kRedo = -MKTAG('R', 'E', 'D', 'O');
// Times of a metadata index that may differ from the tags they name.
constexpr int64_t kValidateThresholdMs = 2500;
// How far back a resync looks, and how far it reads at most.
constexpr int64_t kResyncWindow = 1 << 20;
constexpr int64_t kResyncLimit = 16 << 20;
// 15 minutes are 900,000 ms. ReadTag drops both times of a packet whose pts lies further than this
// after its dts.
constexpr int64_t kMaxCtsSpanMs = 1000LL * 60 * 15;

#define OFF(x) offsetof(FlvCtx, x)
constexpr int kVd = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM;
// The framework writes option values straight into FlvCtx at these offsets, so a field's type has
// to match its option type; BOOL and INT both store an int. open_flv_ex sets fast_start to 0 or 1,
// and FastStart raises it to 2 once it has taken the prepared tag.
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

// A non-zero answer from the callback means stop. Without a callback nothing interrupts.
bool Interrupted(AVFormatContext* s) {
  const AVIOInterruptCB& cb = s->interrupt_callback;
  return cb.callback && cb.callback(cb.opaque);
}

// A tag cut short may be whole later when the source says more is coming;
// one whose reads failed has ended (a cut connection is not a growing file).
bool MoreMayCome(AVIOContext* pb) {
  return pb->error >= 0 && !mx_avio_feof(pb);
}

// Reads a tag body of `size` bytes. 0, AVERROR_EOF when the stream ends
// inside it, the stream's error when its reads failed, or AVERROR(EAGAIN)
// (rewound to `tag_pos`) when the source says more is coming.
int ReadBody(AVFormatContext* s,
             int64_t tag_pos,
             int size,
             std::vector<uint8_t>* body) {
  body->resize(size);
  int got = size ? mx_avio_read(s->pb, body->data(), size) : 0;
  if (got == size)
    return 0;
  // The error is looked at before the end of stream, so a failed read is reported as such and is
  // neither retried nor taken for the end.
  if (s->pb->error < 0)
    return s->pb->error;
  if (!mx_avio_feof(s->pb)) {
    // Back to the tag's header and not just its body, because the next ReadTag call starts from a
    // header.
    avio_seek(s->pb, tag_pos, SEEK_SET);
    return AVERROR(EAGAIN);
  }
  return AVERROR_EOF;
}

// A text tag: the "text" string of its object (or the first string of its
// array) becomes a subtitle packet.
int TextPacket(AVFormatContext* s,
               AVPacket* pkt,
               Amf0Reader* r,
               int64_t body_pos,
               int64_t dts,
               int64_t next) {
  // This result stands if the body does not begin with an array or object, or is too short for the
  // element count.
  int ret = AVERROR_INVALIDDATA;
  bool array = false;
  bool found = false;
  uint8_t type;
  if (r->U8(&type) &&
      (type == kAmf0Array || type == kAmf0MixedArray || type == kAmf0Object)) {
    array = type == kAmf0Array;
    // Both array kinds have a 4-byte element count behind the type byte, an object has none. The
    // count is skipped and not used: the loops end at a hit, an empty key or the end of the body.
    // 0xff marks a body cut inside the count.
    if (type != kAmf0Object && !r->Skip(4))
      type = 0xff;
    while (type != 0xff) {
      if (!array) {
        std::string_view key;
        // An empty key closes an AMF0 object, so it ends the search.
        if (!r->String(&key, 19) || key.empty())
          break;
        uint8_t t;
        if (!r->U8(&t))
          break;
        if (t == kAmf0String && key == "text") {
          found = true;
          break;
        }
        // Amf0Walk reads a value from its type byte on, so the byte just read is given back first.
        r->set_pos(r->pos() - 1);
        if (!Amf0Walk(r, &key, 1, nullptr))
          break;
      } else {
        uint8_t t;
        if (!r->U8(&t))
          break;
        // Array elements have no key, so the first string found is taken as the text.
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
      // The reader stands behind the string. With body_pos 100, a reader position of 30 and 10
      // bytes of text, the packet position is 100 + 30 - 10 = 120.
      int64_t text_pos =
          body_pos + static_cast<int64_t>(r->pos() - text.size());
      ret = av_new_packet(pkt, static_cast<int>(text.size()));
      if (ret >= 0) {
        memcpy(pkt->data, text.data(), text.size());
        pkt->pos = text_pos;
        AVStream* st = nullptr;
        // Text packets share the first subtitle stream; one is created only when there is none
        // yet.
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
  // ReadTag returns this result directly and does not reach its own trailer check, so the 4-byte
  // previous-tag size is passed here. The stream then stands at the next tag header.
  avio_seek(s->pb, next + 4, SEEK_SET);
  return ret;
}

// Looks for two whole tags in a row after a size mismatch, within a bounded
// stretch of the stream. 1 when found (the stream is at the first of them).
int Resync(AVFormatContext* s) {
  // ReadTag calls this one byte behind the start of the tag that did not fit. The bytes read are
  // kept in seen, and i moves an end point through them one byte at a time, testing whether two
  // complete tags finish exactly there.
  FlvCtx* c = Ctx(s);
  AVIOContext* pb = s->pb;
  int64_t start = avio_tell(pb);
  std::vector<uint8_t> seen;
  uint8_t chunk[4096];
  int64_t i = 0;
  while (i < kResyncLimit) {
    // Out of buffered bytes: fetch a chunk and come back with the same i.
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
      // Looks for an FLV header inside the stream: the signature, a version below 5 and a zero
      // high byte of the header offset.
      const uint8_t* d = end - 8;
      if (d[0] == 'F' && d[1] == 'L' && d[2] == 'V' && d[3] < 5 && d[5] == 0) {
        av_log(s, AV_LOG_WARNING,
               "Concatenated FLV detected, might fail to demux, decode and "
               "seek %" PRId64 "\n",
               c->last_ts);
        // The second file counts its times from 0 again. Tags from time_pos on get this offset in
        // ReadTag, so their times continue 1 ms after the last packet.
        c->time_offset = c->last_ts + 1;
        c->time_pos = start + i + 1;
      }
    }
    if (i > 22) {
      int64_t window = i < kResyncWindow ? i : kResyncWindow;
      uint32_t lsize2 = AV_RB32(end - 4);
      // Keeping both sizes below the window, which is never more than i, keeps all the reads
      // before end inside the buffer.
      if (lsize2 >= 11 && lsize2 + 8LL < window) {
        // Backwards from end lie the second trailer, the second tag, the first trailer and the
        // first tag. A tag's 24-bit body size sits one byte behind its start, and a trailer counts
        // that body plus the 11 header bytes. Bodies of 100 and 50 bytes need trailers of 111 and
        // 61.
        uint32_t size2 = AV_RB24(end - lsize2 + 1 - 4);
        uint32_t lsize1 = AV_RB32(end - lsize2 - 8);
        if (lsize1 >= 11 && lsize1 + 8LL + lsize2 < window) {
          uint32_t size1 = AV_RB24(end - lsize1 + 1 - lsize2 - 8);
          if (size1 == lsize1 - 11 && size2 == lsize2 - 11) {
            // Goes back over both tags and both trailers, in that example 111 + 61 + 8 = 180
            // bytes, to the first tag's header.
            avio_seek(pb, start + i - lsize1 - lsize2 - 8, SEEK_SET);
            return 1;
          }
        }
      }
    }
    ++i;
  }
  // Giving up at the limit and running out of stream are told apart by the error returned.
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
    // Walks backwards from the end of the file: the last four bytes give the size of the tag
    // before them. The loop needs the file to end right behind such a trailer.
    avio_seek(pb, fsize - 4, SEEK_SET);
    uint32_t size = avio_rb32(pb);
    if (!(size > 0 && size < fsize))
      break;
    // The tag starts at fsize - 4 - size and its body size one byte later. The two sizes must
    // agree, or the position is not a tag boundary.
    avio_seek(pb, fsize - 3 - size, SEEK_SET);
    if (size != avio_rb24(pb) + 11)
      break;
    uint32_t ts = avio_rb24(pb);
    ts |= static_cast<uint32_t>(avio_r8(pb)) << 24;
    if (ts) {
      // Milliseconds to AV_TIME_BASE units: 3000 becomes 3,000,000. This is the start time of the
      // last tag, without that tag's own length.
      s->duration = ts * static_cast<int64_t>(AV_TIME_BASE) / 1000;
      break;
    }
    if (!(fsize >= 8 && fsize - 8 >= size))
      break;
    // A tag at time 0 says nothing about the duration, so the tag before it is tried. The check
    // above makes sure that another trailer can exist.
    fsize -= size + 4;
  }
  // The caller is in the middle of a tag and reads on from here.
  avio_seek(pb, here, SEEK_SET);
}

// Drops the index of entries at or after `pos` is not possible from outside
// the framework; the mismatch is logged and the index kept.
void CheckIndex(AVFormatContext* s, int64_t pos, int64_t dts) {
  FlvCtx* c = Ctx(s);
  if (c->validate_next >= c->validate_count)
    return;
  // Tags before the awaited position decide nothing. A tag at that position with a close time
  // confirms the entry; a wrong time there, or a tag beyond it, ends the checking.
  int64_t want = c->validate[c->validate_next].pos;
  if (pos == want && std::llabs(dts - c->validate[c->validate_next].dts) <=
                         kValidateThresholdMs) {
    ++c->validate_next;
  } else if (pos >= want) {
    av_log(s, AV_LOG_WARNING, "Found invalid index entries\n");
    // A zero count also switches off the position adjustment after a script tag that could not be
    // parsed.
    c->validate_count = 0;
  }
}

// Handles one tag per pass and loops only after a successful resync. Tags without a packet leave
// through the trailer check with kRedo, which makes the framework call again. Direct returns skip
// that check; those with AVERROR(EAGAIN) first rewind to the tag's header so that the whole tag is
// read again later.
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
      if (got < 8 && MoreMayCome(pb)) {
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
    // size shrinks as leading bytes of the body are consumed. orig_size keeps the header's value
    // for the trailer check.
    int size = orig_size;
    // Some files store a running total in the trailers, so the sum is kept as one of the values
    // accepted at the end of the tag.
    c->sum_tag_size += size + 11;
    // The low 24 bits of the time come first and the top 8 bits follow: 00 00 10 01 is 0x01000010,
    // or 16777232 ms. The 64-bit type keeps a large top byte from turning the time negative.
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
    // The position right behind the body, where the 4-byte trailer starts. Skipped tags go there.
    next = size + avio_tell(pb);
    if (type == kTagAudio) {
      kind = kAudio;
      flags = avio_r8(pb);
      --size;
    } else if (type == kTagVideo) {
      kind = kVideo;
      flags = avio_r8(pb);
      --size;
      // Command frames carry no picture.
      if ((flags & kFrameTypeMask) == kFrameCommand)
        goto skip;
    } else if (type == kTagScript) {
      kind = kSubtitle;
      // 13 bytes for the name onMetaData with its type and length, 1 for the array type and 4 for
      // the count. A script tag of 18 bytes or less is not parsed and goes on as a kSubtitle
      // packet.
      if (size > 13 + 1 + 4) {
        int64_t body_pos = avio_tell(pb);
        std::vector<uint8_t> body;
        ret = ReadBody(s, pos, size, &body);
        if (ret < 0)
          return ret;
        Amf0Reader r(body.data(), body.size());
        int what = ReadScriptBody(s, &r, body_pos, next);
        // Metadata at time 0 was used up by the parser and gives no packet, and neither does a
        // body that failed to parse. Metadata at a later time goes on as a packet.
        if ((what == kMetaData && dts == 0) || what < 0) {
          // The first indexed tag should start at next + 4. If it starts one to three bytes
          // earlier, the index is believed: with next at 500 and the entry at 502, the trailer is
          // read at 498.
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
        // The parser worked on a copy of the body; the packet needs its bytes from the start.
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

    // Only the flags byte was there, so there is nothing to deliver.
    if (!size) {
      ret = kRedo;
      goto leave;
    }
    st = FindOrCreate(s, kind, flags);
    if (!st)
      return AVERROR(ENOMEM);
    // Applies the offset that Resync sets at a joined file, to tags from that point on.
    if (c->time_pos <= pos)
      dts += c->time_offset;

    {
      // An audio tag counts as a key frame in the index and for the discard rules, as it has no
      // frame type of its own.
      bool key = (flags & kFrameTypeMask) == kFrameKey || kind == kAudio;
      // Index entries are of use only where the stream can seek, and fix_keyframe leaves the index
      // as the metadata gave it.
      if ((pb->seekable & AVIO_SEEKABLE_NORMAL) && key && !c->fix_keyframe)
        mx_add_index_entry(st, pos, dts, size, 0, AVINDEX_KEYFRAME);
      if ((st->discard >= AVDISCARD_NONKEY && !key) ||
          (st->discard >= AVDISCARD_BIDIR &&
           (flags & kFrameTypeMask) == kFrameDisposableInter &&
           kind == kVideo) ||
          st->discard >= AVDISCARD_ALL) {
        // A discarded tag is left before its codec bytes are read, so a configuration in it is not
        // stored either.
        avio_seek(pb, next, SEEK_SET);
        ret = kRedo;
        goto leave;
      }
    }

    // Done once per open, found or not, because it seeks to the end of the file and back.
    if ((pb->seekable & AVIO_SEEKABLE_NORMAL) &&
        (!s->duration || s->duration == AV_NOPTS_VALUE) &&
        !c->searched_for_end) {
      SearchDurationAtEnd(s);
      c->searched_for_end = 1;
    }

    if (kind == kAudio) {
      AVCodecParameters* par = st->codecpar;
      channels = (flags & 0x01) ? 2 : 1;
      // The two rate bits double the rate: (44100 << code) >> 3 gives 5512, 11025, 22050 and 44100
      // for codes 0 to 3.
      sample_rate = 44100 << ((flags & 0x0c) >> 2) >> 3;
      int bits = (flags & 0x02) ? 16 : 8;
      // A complete set of parameters, for example from the metadata, is not overwritten by the
      // flags.
      if (!par->ch_layout.nb_channels || !par->sample_rate ||
          !par->bits_per_coded_sample) {
        av_channel_layout_uninit(&par->ch_layout);
        av_channel_layout_default(&par->ch_layout, channels);
        par->sample_rate = sample_rate;
        par->bits_per_coded_sample = bits;
      }
      if (!par->codec_id) {
        SetAudioCodec(s, st, par, flags & kAudioCodecMask);
        // Read back from par, since choosing the codec may have changed the rate or the layout.
        // Storing them keeps the first packet from announcing a format change.
        c->last_sample_rate = sample_rate = par->sample_rate;
        c->last_channels = channels = par->ch_layout.nb_channels;
      } else {
        // What these flags alone would give, to see a change.
        AVCodecParameters* probe = avcodec_parameters_alloc();
        if (!probe)
          return AVERROR(ENOMEM);
        probe->sample_rate = sample_rate;
        probe->bits_per_coded_sample = bits;
        // The codec may override the rate in the flags here too, so the rate is taken from the
        // probe before it is compared with the last one.
        SetAudioCodec(s, st, probe, flags & kAudioCodecMask);
        sample_rate = probe->sample_rate;
        avcodec_parameters_free(&probe);
      }
    } else if (kind == kVideo) {
      int used = SetVideoCodec(s, st, flags & kVideoCodecMask, true);
      if (used < 0)
        return used;
      // The result is a count of bytes that are not frame data; left in size, they would make the
      // packet run past the body.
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
      // With these codecs a byte for the packet type comes first: 0 marks a codec configuration.
      if (has_ts_offset || id == AV_CODEC_ID_AAC) {
        int packet_type = avio_r8(pb);
        --size;
        if (size < 0) {
          MX_TRACE_AS("flv_read_packet", s, "AVERROR_INVALIDDATA");
          ret = AVERROR_INVALIDDATA;
          goto leave;
        }
        if (has_ts_offset) {
          // Sign extension from 24 bits: 0xFFFFD8 becomes 0x7FFFD8 = 8388568, and minus 8388608
          // that is -40 ms.
          int32_t cts =
              static_cast<int32_t>((avio_rb24(pb) ^ 0x800000u)) - 0x800000;
          pts = av_sat_add64(dts, cts);
          if (cts < 0) {
            // wrong_dts stays set, so the warning appears once and not for each frame.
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
          // The stream already has a configuration and its decoder may be running on it. The new
          // one is held per kind and attached to the next packet, replacing one not yet delivered;
          // an empty one just clears what was held.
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
            // The first configuration goes into the stream's parameters, where a decoder looks
            // when it is opened.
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
    // Three kinds of short read: a stream error is returned, a source that still grows gets the
    // tag rewound for later, and at the end of the stream the part that was read is delivered.
    if (ret < size && pb->error < 0) {
      av_packet_unref(pkt);
      return pb->error;
    }
    if (ret < size && !mx_avio_feof(pb)) {
      // Cut short by a source that is still growing: this tag again later.
      av_packet_unref(pkt);
      avio_seek(pb, pos, SEEK_SET);
      return AVERROR(EAGAIN);
    }
    pkt->dts = dts;
    pkt->pts = pts == AV_NOPTS_VALUE ? dts : pts;
    pkt->stream_index = st->index;
    // The tag's start and not the frame's, the same position the index entries hold.
    pkt->pos = pos;
    if (c->new_extradata[kind]) {
      if (av_packet_add_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA,
                                  c->new_extradata[kind],
                                  c->new_extradata_size[kind]) >= 0) {
        // On success the packet owns the buffer. If adding fails, it stays here for the next
        // packet, and FlvReadClose frees what is left.
        c->new_extradata[kind] = nullptr;
        c->new_extradata_size[kind] = 0;
      }
    }
    // Tells the decoder about a new rate or channel count in the same packet that first uses it.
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
      // The trailer should be the body size plus 11. Also accepted are plus 10, the bare body size
      // if not 0, and the running sum: for a body of 100 that is 111, 110, 100 or the sum. The
      // check is off for flv_ignore_prevtag, for broken_sizes and at the end of the stream.
      int64_t last = avio_rb32(pb);
      if (!c->trust_datasize && last != orig_size + 11 &&
          last != orig_size + 10 && !mx_avio_feof(pb) &&
          (last != orig_size || !last) && last != c->sum_tag_size &&
          !c->broken_sizes) {
        av_log(s, AV_LOG_ERROR, "Packet mismatch %d %d %" PRId64 "\n",
               static_cast<int>(last), orig_size + 11, c->sum_tag_size);
        // One byte on, so that the search does not find this tag's own start again.
        avio_seek(pb, pos + 1, SEEK_SET);
        ret = Resync(s);
        // A packet from a tag with a wrong size is dropped even if the resync succeeds, and the
        // loop starts again at the tag found.
        av_packet_unref(pkt);
        if (ret >= 0) {
          if (Interrupted(s))
            return AVERROR_EXIT;
          continue;
        }
      }
    }
    // Kept for Resync, which builds the time offset of a joined file from it.
    if (ret >= 0)
      c->last_ts = pkt->dts;
    return ret;
  }
}

// The prepared first tag: streams and their parameters from its metadata.
// 0 when the open goes on (fast or not), <0 when it fails.
int FastStart(AVFormatContext* s) {
  // Looks at the first tag and takes the fast path only if its metadata starts with a streams
  // entry. At each mismatch the normal lambda goes back to the tag and answers 0, so ReadTag meets
  // it as an ordinary tag.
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
  // 36 bytes is the least a prepared body can have: 18 up to the first key, 2 for the key length,
  // 7 for the word streams, 1 for the number type and 8 for the value.
  if ((h[0] & 0x1f) != kTagScript || d < 36)
    return normal();
  avio_skip(pb, 3);
  int64_t data_start = avio_tell(pb);
  // Passes the name onMetaData (13 bytes with type and length), the array type and the 4-byte
  // count.
  avio_skip(pb, 18);
  int key_len = avio_rb16(pb);
  // A longer key would leave no room for the terminating zero that strcmp needs.
  if (key_len >= 12)
    return normal();
  char key[12] = {};
  uint8_t flag_bytes[8];
  if (avio_read(pb, reinterpret_cast<unsigned char*>(key), key_len) !=
          key_len ||
      strcmp(key, "streams") != 0 || avio_r8(pb) != kAmf0Number ||
      avio_read(pb, flag_bytes, 8) != 8)
    return normal();
  // The eight bytes of the number are used as a bit field, not as a double: bit 0 refuses the
  // open, bit 16 announces video and bit 17 audio.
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
  // The peek has moved into the body, and ReadBody needs all d bytes from its start.
  avio_seek(pb, data_start, SEEK_SET);
  std::vector<uint8_t> body;
  if (ReadBody(s, p, d, &body) < 0)
    return normal();
  Amf0Reader r(body.data(), body.size());
  if (ReadScriptBody(s, &r, data_start, data_start + d) != kMetaData)
    return normal();

  av_dict_set(&s->metadata, "hasFastInfo", "yes", 0);
  // Steps over the trailer so that the first ReadTag call begins at a tag header.
  avio_skip(pb, 4);
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    AVCodecParameters* par = s->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      par->bit_rate = c->video_bit_rate;
      s->bit_rate += c->video_bit_rate;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      par->bit_rate = c->audio_bit_rate;
      s->bit_rate += c->audio_bit_rate;
      // Seeded from the metadata, so that the first audio packet reports a format change only if
      // it really differs.
      c->last_sample_rate = par->sample_rate;
      c->last_channels = par->ch_layout.nb_channels;
    }
  }
  return 0;
}

int ReadHeader(AVFormatContext* s) {
  FlvCtx* c = Ctx(s);
  // The option carries the pointer as a number; it is turned back once here for the log and report
  // calls.
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  AVIOContext* pb = s->pb;
  avio_skip(pb, 4);
  int flags = avio_r8(pb);
  c->missing_streams = flags & (kFlagHasVideo | kFlagHasAudio);
  // Streams may turn up while tags are read, so the framework must not expect all of them after
  // the header.
  s->ctx_flags |= AVFMTCTX_NOHEADER;
  uint32_t offset = avio_rb32(pb);
  // The header names its own length. With the usual 9, the zero trailer lies at 9 and the first
  // tag at 13.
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
  // Configurations that never found a packet are still owned here. This also runs after a failed
  // header, because of flags_internal in the table below.
  for (int i = 0; i < kKinds; ++i)
    av_freep(&c->new_extradata[i]);
  FreeKeyframes(c);
  return 0;
}

int FlvReadSeek(AVFormatContext* s, int stream_index, int64_t ts, int flags) {
  FlvCtx* c = Ctx(s);
  // After a seek the tags no longer come in index order, so checking them against the index would
  // report false mismatches.
  c->validate_count = 0;
  // Asks the protocol to seek by time. A negative result makes the framework try its own way of
  // seeking, which is why it is stored for mx_flv_seek_was_generic.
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

namespace mx_flv_internal {

FlvCtx* Ctx(AVFormatContext* s) {
  return static_cast<FlvCtx*>(s->priv_data);
}

}  // namespace mx_flv_internal

extern "C" APPCtx* flvdec_get_app_ctx(void* priv) {
  auto* c = static_cast<FlvCtx*>(priv);
  if (!c) {
    MX_LOG(nullptr, AV_LOG_ERROR, "flvdec context is null");
    return nullptr;
  }
  return c->app_ctx;
}

const MxClass flvdec_class =
    MxContextClass("flvdec", kOptions, flvdec_get_app_ctx, nullptr);

// The framework allocates priv_data_size zeroed bytes per open, so FlvCtx fields start at 0 before
// the options are applied. mx_flv_seek_was_generic compares against the address of this object's
// base.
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
  // Nine bytes are the whole FLV header, up to and including the offset read below.
  if (size < 9)
    return 0;
  uint32_t offset = AV_RB32(d + 5);
  // More than 100 bytes must follow the header: with an offset of 9 the buffer needs at least 110.
  // The zero byte at d[5] keeps the offset below 16 MiB.
  if (d[0] != 'F' || d[1] != 'L' || d[2] != 'V' || d[3] >= 5 || d[5] != 0 ||
      offset <= 8 || offset + 100LL >= size)
    return 0;
  // Streams of one live server are another demuxer's, which we do not offer.
  if (offset + 50LL <= size && !memcmp(d + offset + 40, "NGINX RTMP", 10))
    return 0;
  return AVPROBE_SCORE_MAX;
}

// True when the last time seek was refused by the I/O layer. False before a first seek, since the
// field starts at 0, and for a context of another demuxer, whose private data must not be read as
// FlvCtx.
bool mx_flv_seek_was_generic(const AVFormatContext* s) {
  if (!s || s->iformat != &mx_flv_demuxer.base || !s->priv_data)
    return false;
  return static_cast<const FlvCtx*>(s->priv_data)->last_time_seek < 0;
}
