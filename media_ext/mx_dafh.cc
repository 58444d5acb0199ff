/*
 * Demuxes a manifest by running one nested FLV demuxer per media type and relabelling its packets
 * as outer streams. DafhReadHeader parses the manifest, starts the loader thread and opens the
 * chosen representations; DafhReadPacket takes the type that lags behind, then adjusts the bitrate
 * or asks for more segments. A change of representation goes through a pending slot: Select or the
 * adaptation fills next, OpenStream prepares it, and CompleteSwitch makes it current once the old
 * one runs out. Segment states are shared with the loader under the context's lock, and
 * DafhReadClose must join that thread before it frees anything.
 */
#include "media_ext/mx_dafh.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "media_ext/mx_dafh_internal.h"
#include "media_ext/mx_dafh_manifest.h"
#include "media_ext/mx_flv.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_private_shim.h"

using mx_dafh_internal::Append;
using mx_dafh_internal::BuildLayout;
using mx_dafh_internal::ChainLast;
using mx_dafh_internal::ChunkBlock;
using mx_dafh_internal::CreateSegment;
using mx_dafh_internal::DafhCtx;
using mx_dafh_internal::DropChain;
using mx_dafh_internal::EndAnswer;
using mx_dafh_internal::kCancel;
using mx_dafh_internal::kDefaultLowWater;
using mx_dafh_internal::kDefaultMostAhead;
using mx_dafh_internal::kLoading;
using mx_dafh_internal::kMaxSegmentSize;
using mx_dafh_internal::kQueued;
using mx_dafh_internal::kReaderBufferSize;
using mx_dafh_internal::kTypes;
using mx_dafh_internal::LoaderMain;
using mx_dafh_internal::LoadNextSegment;
using mx_dafh_internal::LoadSegment;
using mx_dafh_internal::ReadStream;
using mx_dafh_internal::SeekStream;
using mx_dafh_internal::Segment;
using mx_dafh_internal::SegmentBlock;
using mx_dafh_internal::SegmentCount;
using mx_dafh_internal::Stopped;
using mx_dafh_internal::Stream;
using mx_dafh_internal::Waiting;
using mx_dafh_internal::WaitSegment;

namespace {

#define OFF(x) offsetof(DafhCtx, x)
constexpr int kVd = AV_OPT_FLAG_DECODING_PARAM;
const AVOption kOptions[] = {
    MxUint64Option("start_time", "start time", OFF(start_time), kVd),
    MxAppCtxOption(OFF(appctx)),
    {"max_loaded_seg",
     "segments ahead (low 16 bits) and low-water mark (high 16 bits)",
     OFF(max_loaded_seg),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     INT_MAX,
     kVd},
    {nullptr},
};
#undef OFF

// Only numbers the seek log lines. DafhReadSeek reads it once, so the start and end lines of one
// seek carry the same number.
std::atomic<int> g_seek_count{0};

DafhCtx* Ctx(AVFormatContext* s) {
  return static_cast<DafhCtx*>(s->priv_data);
}

}  // namespace

namespace mx_dafh_internal {

// True once close has set the abort flag or the host's interrupt callback asks to stop. The
// const_cast is needed because atomic_ref takes a non-const int; nothing is written.
bool Stopped(const DafhCtx* c) {
  // Set under the lock at close; read here without it, every loader pass.
  return std::atomic_ref<int>(const_cast<int&>(c->abort))
             .load(std::memory_order_acquire) ||
         (c->int_cb.callback && c->int_cb.callback(c->int_cb.opaque));
}

// States in which a segment's load has not settled yet. A cancelled one counts too, so OpenStream
// will not treat it as ready.
bool Waiting(int state) {
  return state == kQueued || state == kLoading || state == kCancel;
}

}  // namespace mx_dafh_internal

namespace {

// Installed as the nested demuxer's io_open, so an attempt by that demuxer to open another
// resource fails and its bytes come only from the reader OpenStream made.
int NestedIoOpen(AVFormatContext* s,
                 AVIOContext** pb,
                 const char* url,
                 int flags,
                 AVDictionary** options) {
  MX_LOG(s, AV_LOG_ERROR,
         "A DAFS playlist item '%s' referred to an external file '%s'."
         "Opening this file was forbidden for security reasons\n",
         s->url ? s->url : "", url ? url : "");
  return -1;
}

// The nested stream whose index lays the segments out.
AVStream* IndexedStream(Stream* st) {
  // There is no break, so the last stream with index entries wins. The result is null when nothing
  // is open yet or no stream has an index.
  AVStream* in = nullptr;
  for (unsigned i = 0; st->nested && i < st->nested->nb_streams; ++i) {
    if (avformat_index_get_entries_count(st->nested->streams[i]) > 0)
      in = st->nested->streams[i];
  }
  return in;
}

// open_stream: a switch target with no keyframe after the current chain.
constexpr int kNothingAfter = -2;

// Advances a record through its states: 0 unopened, 1 header requested, 3 header loaded, 4 demuxer
// open, 5 ready to read. Bit 1 of mode waits for the header; bit 2 positions the stream after the
// current one. Start-up uses 1, polling between packets uses 2, and a switch that can wait no
// longer uses 3. A return of 0 may mean the header is still loading, so callers check for state 5.
int OpenStream(Stream* st, int mode) {
  DafhCtx* c = st->owner;
  if (st->state == 0) {
    if (DropChain(st) == AVERROR_EXIT)
      return -1;
    // Number -1 stands for the file header; media segments count from 0. Setting last_created to
    // -1 as well makes segment 0 the next one.
    Segment* head = CreateSegment(st, -1);
    if (!head)
      return -1;
    st->last_created = -1;
    st->header = head;
    Append(st, head);
    LoadSegment(head);
    // Recorded at once, so a later call that finds the header still loading resumes below instead
    // of requesting it again.
    st->state = 1;
  }
  if (st->state == 1) {
    Segment* head = st->header;
    if (!head)
      return -1;
    if (!(mode & 1)) {
      // The loader changes segment states on its own thread, so the check needs the lock.
      // Returning 0 here leaves state 1 for the next call.
      std::lock_guard<std::mutex> g(*c->lock);
      if (Waiting(head->state))
        return 0;
    }
    if (WaitSegment(head) < 0)
      return -1;
    st->state = 3;
  }
  if (st->state == 3) {
    uint8_t* buf = static_cast<uint8_t*>(av_malloc(kReaderBufferSize));
    if (!buf)
      return -1;
    st->pb = avio_alloc_context(buf, kReaderBufferSize, 0, st, ReadStream,
                                nullptr, SeekStream);
    if (!st->pb) {
      // The buffer passes to the reader only on success, so after a failure it still has to be
      // freed here.
      av_free(buf);
      return -1;
    }
    AVFormatContext* n = mx_avformat_alloc_context();
    if (!n)
      return -1;
    // Lets the host's interrupt also break off blocking work inside the nested demuxer.
    n->interrupt_callback = c->int_cb;
    n->pb = st->pb;
    n->io_open = NestedIoOpen;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "open_flv_ex", "1", 0);
    av_dict_set(&opts, "fix_keyframe", "1", 0);
    av_dict_set(&opts, "appctx", std::to_string(c->appctx).c_str(), 0);
    st->nested = n;
    // On failure avformat_open_input frees the context and nulls st->nested, so DafhReadClose has
    // nothing left to close there. The reader was supplied by us and stays with st->pb.
    int ret = avformat_open_input(&st->nested, "", &mx_flv_demuxer.base, &opts);
    // The call leaves the options it did not consume in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&opts);
    if (ret < 0)
      return -1;
    if (mx_avformat_find_stream_info(st->nested, nullptr) < 0 ||
        st->nested->nb_streams == 0)
      return -1;
    BuildLayout(st);
    if (st->layout_failed)
      return -1;
    Stream* cur = c->cur[st->type];
    // A switch target takes over the outer stream of the current representation, so the
    // application keeps seeing one stream per type. A new outer stream is made only when the
    // record has none to use.
    if (cur && cur != st && cur->outer_index >= 0) {
      st->outer_index = cur->outer_index;
    } else if (st->outer_index < 0) {
      AVStream* in = st->nested->streams[0];
      AVStream* out = avformat_new_stream(c->outer, nullptr);
      if (!out)
        return -1;
      out->id = st->index;
      if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
        return -1;
      // DafhReadPacket hands timestamps on without rescaling, so the outer stream takes the nested
      // time base.
      avpriv_set_pts_info(out, in->pts_wrap_bits, in->time_base.num,
                          in->time_base.den);
      av_dict_copy(&out->metadata, in->metadata, 0);
      // The nested analysis found the rates: with them the outer analysis
      // need not count frames again to guess them.
      out->r_frame_rate = in->r_frame_rate;
      out->avg_frame_rate = in->avg_frame_rate;
      st->outer_index = out->index;
    }
    st->state = 4;
  }
  if (st->state == 4 || st->state == 5) {
    Stream* cur = c->cur[st->type];
    if (cur && cur != st) {
      // Continue from what the current stream really holds: if its chain ends at segment 7,
      // last_created becomes 7 and the target starts at index entry 8. An empty chain falls back
      // to the current stream's own counter.
      const Segment* last = ChainLast(cur);
      st->last_created = last ? last->number : cur->last_created;
      if (cur->outer_index >= 0)
        st->outer_index = cur->outer_index;
    }
    st->state = 5;
    if (mode & 2) {
      // Continue at the keyframe after the current stream's last segment.
      if (DropChain(st) == AVERROR_EXIT)
        return -1;
      // In microseconds, just before the start. It stays in use when there is no index, so the
      // target is then positioned at its beginning.
      int64_t ts = -1000;
      AVStream* in = IndexedStream(st);
      const AVIndexEntry* e =
          in ? avformat_index_get_entry(in, st->last_created + 1) : nullptr;
      // The current stream already holds the last keyframe: from the start
      // the target would play everything again.
      if (in && !e)
        return kNothingAfter;
      if (e)
        ts = av_rescale_q(e->timestamp, in->time_base, AV_TIME_BASE_Q);
      av_seek_frame(st->nested, -1, ts, AVSEEK_FLAG_BACKWARD);
    }
    // A reader that once hit the end or an error keeps its flags, and a representation selected
    // again would stop at once without this reset.
    st->pb->eof_reached = 0;
    st->pb->error = 0;
  }
  return 0;
}

void LogSelect(DafhCtx* c, const Stream* st) {
  av_log_general(c->outer, AV_LOG_INFO, __FILE_NAME__, "set_select_stream",
                 __LINE__, "index:%d,flv:%p", st->index,
                 static_cast<void*>(st->nested));
}

// Makes the record the pending switch of its type.
void MakePending(DafhCtx* c, Stream* st) {
  // A record whose demuxer is already open skips the header load and restarts at 4, which makes
  // OpenStream position it afresh.
  st->state = st->nested ? 4 : 0;
  c->next[st->type] = st;
  LogSelect(c, st);
}

// A selection: 0, or -1 for an unknown representation.
int Select(DafhCtx* c, int value) {
  Stream* st = nullptr;
  for (int i = 0; i < c->nb_streams && !st; ++i) {
    if (c->streams[i].index == value && c->streams[i].url)
      st = &c->streams[i];
  }
  if (!st)
    return -1;
  // A pending switch of either type holds back the request, not only one of the same type.
  for (int t = 0; t < kTypes; ++t) {
    if (c->next[t]) {
      // Kept until the switch in progress is done; the latest wins.
      c->kept_selection = value;
      return 0;
    }
  }
  // From here on DafhReadPacket may also change this type's representation by itself, according to
  // how many segments are in hand.
  c->adaptive[st->type] = 1;
  // The current one only turns switching on: as its own switch it would be
  // repositioned past its loaded segments and drop them.
  if (c->cur[st->type] != st)
    MakePending(c, st);
  return 0;
}

// The pending record of `type` becomes current; the old chain goes back.
int CompleteSwitch(DafhCtx* c, int type) {
  // Called when the current stream has run out and before a seek. A target that is not ready yet
  // is opened in blocking mode. If it has nothing left to play, the switch is dropped and 0 is
  // returned with the current stream unchanged.
  Stream* next = c->next[type];
  if (next->state != 5) {
    int ret = OpenStream(next, 3);
    if (ret == kNothingAfter) {
      c->next[type] = nullptr;  // the current one plays to its end
      return 0;
    }
    if (ret < 0)
      return ret;
  }
  Stream* old = c->cur[type];
  // Both slots are updated before the kept selection is replayed below, because Select looks at
  // them to decide whether to start a switch.
  c->cur[type] = next;
  c->next[type] = nullptr;
  // The decoder needs the new representation's codec headers; DafhReadPacket attaches them to the
  // next packet of this type.
  c->new_extradata[type] = 1;
  if (old && old != next) {
    DropChain(old);
    EndAnswer(old);
  }
  bool pending = false;
  for (int t = 0; t < kTypes; ++t)
    pending = pending || c->next[t];
  // The held request is replayed only when no type is switching any more, and cleared first so
  // that it runs once.
  if (!pending && c->kept_selection >= 0) {
    const int value = c->kept_selection;
    c->kept_selection = -1;
    Select(c, value);
  }
  return 0;
}

int DafhReadClose(AVFormatContext* s);

// Returns -1 at the first failure and leaves what was built so far to DafhReadClose, which copes
// with a partly filled context.
int DafhReadHeader(AVFormatContext* s) {
  DafhCtx* c = Ctx(s);
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  c->outer = s;
  c->int_cb = s->interrupt_callback;
  c->kept_selection = -1;

  std::vector<char> text(kDafhMaxManifestSize);
  int got = 0;
  // avio_read may return less than asked, so it is repeated until the end, an error or a full
  // buffer. Text beyond kDafhMaxManifestSize is not read.
  while (got < kDafhMaxManifestSize) {
    int r = avio_read(s->pb, reinterpret_cast<uint8_t*>(text.data()) + got,
                      kDafhMaxManifestSize - got);
    if (r <= 0)
      break;
    got += r;
  }
  c->manifest = parse_dafh(text.data(), got);
  if (!c->manifest)
    return -1;
  if (c->manifest->nb_representations <= 0) {
    free_dafh(c->manifest);
    c->manifest = nullptr;
    return -1;
  }
  c->local = dafh_url_is_local(s->url);
  c->nb_streams = c->manifest->nb_representations;
  c->streams = new Stream[c->nb_streams];
  for (int i = 0; i < c->nb_streams; ++i) {
    Stream* st = &c->streams[i];
    st->type = get_dafh_stream_type(c->manifest, i);
    st->index = i;
    st->url = get_dafh_stream_path(c->manifest, i, s->url);
    st->file_size = get_dafh_stream_filesize(c->manifest, i);
    st->head_size = get_dafh_stream_headsize(c->manifest, i);
    st->local = st->url && dafh_url_is_local(st->url);
    st->owner = c;
    // A header too large for one segment rules the representation out: it is not picked below, and
    // OpenStream refuses it.
    if (st->head_size > kMaxSegmentSize)
      st->layout_failed = true;
  }
  c->lock = new std::mutex;
  c->cond = new std::condition_variable;
  // With 0x00080005 the limits are 5 ahead and a low-water mark of 8. The mark exceeds the limit
  // and could never be reached, so the limit becomes 16. A zero half takes its default.
  c->most_ahead = c->max_loaded_seg & 0xffff;
  c->low_water = (c->max_loaded_seg >> 16) & 0xffff;
  if (c->most_ahead == 0)
    c->most_ahead = kDefaultMostAhead;
  if (c->low_water == 0)
    c->low_water = kDefaultLowWater;
  if (c->low_water > c->most_ahead)
    c->most_ahead = c->low_water > INT_MAX / 2 ? INT_MAX : 2 * c->low_water;

  bool any = false;
  for (int t = kDafhTypeVideo; t <= kDafhTypeAudio; ++t) {
    int i = select_dafh_best_stream(c->manifest, t, 0, c->local ? 3 : 2);
    if (i >= 0 && c->streams[i].url && !c->streams[i].layout_failed) {
      c->cur[t] = &c->streams[i];
      any = true;
    }
  }
  // One usable type is enough; a missing one leaves its slot null, and the loops over types skip
  // it.
  if (!any)
    return -1;
  try {
    // The loader must run before the streams are opened, since OpenStream blocks below until each
    // header has arrived. A thread that cannot start throws; catching it keeps the exception out
    // of the C caller, and loader stays null.
    c->loader = new std::thread(LoaderMain, c);
  } catch (...) {
    return -1;
  }
  for (int t = 0; t < kTypes; ++t) {
    Stream* st = c->cur[t];
    if (!st)
      continue;
    if (OpenStream(st, 1) < 0)
      return -1;
    // The types play together, so their bit rates add up, while the duration is that of the
    // longest.
    s->bit_rate += st->nested->bit_rate;
    if (s->duration == AV_NOPTS_VALUE || st->nested->duration > s->duration)
      s->duration = st->nested->duration;
  }
  for (int t = 0; t < kTypes; ++t) {
    if (c->cur[t])
      LoadNextSegment(c->cur[t], false);
  }
  av_dict_set(&s->metadata, "hasFastInfo", "yes", 0);
  return 0;
}

// The number of the segment at the head of the chain. With an empty chain it equals last_created,
// so the lead computed from it is 0.
int Reading(const Stream* st) {
  return st->chain ? st->chain->number : st->last_created;
}

// Serves the type with the smallest last dts: with video at 80 and audio at 60, audio is next. A
// tie goes to the lower type number. Once the packet is filled in, the call also moves a pending
// switch along or requests the next segment.
int DafhReadPacket(AVFormatContext* s, AVPacket* pkt) {
  DafhCtx* c = Ctx(s);
  int type = -1;
  for (int t = 0; t < kTypes; ++t) {
    if (c->cur[t] && !c->ended[t] &&
        (type < 0 || c->last_dts[t] < c->last_dts[type]))
      type = t;
  }
  if (type < 0)
    return AVERROR_EOF;
  int ret;
  for (;;) {
    ret = av_read_frame(c->cur[type]->nested, pkt);
    // The end of the nested stream is the moment to switch: the current chain has been played out,
    // and the target continues behind it. Should the switch be dropped, the second read reports
    // the end again.
    if (ret == AVERROR_EOF && c->next[type]) {
      if ((ret = CompleteSwitch(c, type)) < 0)
        return ret;
      ret = av_read_frame(c->cur[type]->nested, pkt);
    }
    if (ret < 0 || !c->dropping[type])
      break;
    // Video starts again at a keyframe.
    if (pkt->dts != AV_NOPTS_VALUE && pkt->dts >= c->drop_before[type] &&
        (type != kDafhTypeVideo || (pkt->flags & AV_PKT_FLAG_KEY))) {
      c->dropping[type] = 0;
      break;
    }
    av_packet_unref(pkt);
  }
  if (ret == AVERROR_EOF) {
    // The other types play on to their own ends.
    c->ended[type] = 1;
    // The ended flag keeps this type from being picked again, so the recursion goes at most one
    // level deeper per type and finishes with AVERROR_EOF.
    return DafhReadPacket(s, pkt);
  }
  if (ret < 0) {
    MX_LOG(s, AV_LOG_INFO, "read error:%d", ret);
    return ret;
  }
  Stream* st = c->cur[type];
  if (c->new_extradata[type]) {
    c->new_extradata[type] = 0;
    const AVCodecParameters* par = st->nested->streams[0]->codecpar;
    uint8_t* side = av_packet_new_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA,
                                            par->extradata_size);
    if (!side) {
      av_packet_unref(pkt);
      return AVERROR(ENOMEM);
    }
    if (par->extradata_size)
      memcpy(side, par->extradata, par->extradata_size);
  }
  c->last_dts[type] = pkt->dts;
  c->last_pts[type] = pkt->pts;
  pkt->stream_index = st->outer_index;
  Stream* next = c->next[type];
  if (type == kDafhTypeVideo) {
    MX_LOG(s, AV_LOG_INFO,
           "stream:%d,curs:%p,no:%d,next:%p,no:%d,dts:%lld,pts:%lld",
           pkt->stream_index, static_cast<void*>(st), Reading(st),
           static_cast<void*>(next), next ? Reading(next) : -1,
           static_cast<long long>(pkt->dts), static_cast<long long>(pkt->pts));
  }
  // Adaptation works on the lead over the segment being read: last created 7 while reading 5 gives
  // 2. Below the low-water mark another representation is sought unless this one has the minimum
  // bitrate; with a full chain, unless it has the maximum. Local files are left alone, and so is a
  // type already switching.
  if (c->adaptive[type] && !st->local && !next) {
    const int ahead = st->last_created - Reading(st);
    const int bitrate = get_dafh_stream_bitrate(c->manifest, st->index);
    int chosen = -1;
    if (ahead < c->low_water &&
        !is_dafh_min_bitrate_stream(c->manifest, st->index))
      chosen = select_dafh_best_stream(c->manifest, type, bitrate, 1);
    else if (ahead >= c->most_ahead - 1 &&
             !is_dafh_max_bitrate_stream(c->manifest, st->index))
      // The loader's limit counts the segment being read: a full chain is
      // most-ahead - 1 ahead.
      chosen = select_dafh_best_stream(c->manifest, type, bitrate, 0);
    if (chosen >= 0 && c->streams[chosen].url) {
      MakePending(c, &c->streams[chosen]);
      // Mode 2 does not wait, so the packet in hand is returned without delay. Other failures are
      // not reported here; the target stays pending and is tried again with the next packet.
      if (OpenStream(c->next[type], 2) == kNothingAfter)
        c->next[type] = nullptr;
      return 0;
    }
  }
  // Until the target is ready no further segment of the current stream is requested here, because
  // the target's start is computed from the current chain's end.
  if (next && next->state != 5) {
    if (OpenStream(next, 2) == kNothingAfter)
      c->next[type] = nullptr;
    return 0;
  }
  if (next && type == kDafhTypeVideo)
    MX_LOG(s, AV_LOG_INFO, "next:%p,cur:%p", static_cast<void*>(next),
           static_cast<void*>(st));
  // Once a target is ready, fetching moves to it while the current stream plays out what it holds.
  LoadNextSegment(next ? next : st, false);
  return 0;
}

// The time (ms) of the last keyframe at or before `us`, where a backward
// seek lands; the first keyframe's when the target precedes it.
int64_t KeyframeAtOrBefore(AVStream* in, int64_t us) {
  // With keyframes at 0, 2000 and 4000 ms, a target of 3500000 gives 2000. An empty index gives 0.
  const int64_t ts = av_rescale_q(us, AV_TIME_BASE_Q, in->time_base);
  int i = av_index_search_timestamp(in, ts, AVSEEK_FLAG_BACKWARD);
  const AVIndexEntry* e = avformat_index_get_entry(in, i < 0 ? 0 : i);
  return e ? av_rescale_q(e->timestamp, in->time_base, {1, 1000}) : 0;
}

// Takes ts as milliseconds and moves all open types, whatever stream index and flags were passed.
int DafhReadSeek(AVFormatContext* s, int, int64_t ts, int) {
  DafhCtx* c = Ctx(s);
  const int64_t us = ts * 1000;
  const int count = g_seek_count.load();
  MX_LOG(s, AV_LOG_INFO, "--------->%d start seek to:%lld", count,
         static_cast<long long>(us));
  int64_t landing_ms = ts;
  // Video comes before audio in this order, so landing_ms already holds the video's keyframe time
  // when audio needs it.
  for (int t = 0; t < kTypes; ++t) {
    MX_LOG(s, AV_LOG_INFO, "start to stream seek %d to:%lld", t,
           static_cast<long long>(us));
    if (!c->cur[t]) {
      MX_LOG(s, AV_LOG_INFO, "end to stream seek %d to:%lld,Fail", t,
             static_cast<long long>(us));
      continue;
    }
    int ret = 0;
    // Finishing the switch first makes the seek act on the representation that will be played from
    // now on.
    if (c->next[t])
      ret = CompleteSwitch(c, t);
    Stream* st = c->cur[t];
    c->dropping[t] = 0;
    AVStream* in = ret >= 0 ? IndexedStream(st) : nullptr;
    if (ret >= 0 && (in || !st->nested->nb_streams)) {
      if (t == kDafhTypeVideo && in)
        landing_ms = KeyframeAtOrBefore(in, us);
      ret = av_seek_frame(st->nested, -1, us, AVSEEK_FLAG_BACKWARD);
    } else if (ret >= 0) {
      // Without an index the framework's seek finds nothing: read from the
      // first media byte and drop what precedes the video's keyframe (or
      // the target when there is no video).
      ret = av_seek_frame(st->nested, -1, st->head_size, AVSEEK_FLAG_BYTE);
      c->dropping[t] = 1;
      // If the target is 3500 ms and the video lands on its keyframe at 2000, audio without an
      // index drops everything before 2000, so both restart together.
      c->drop_before[t] = landing_ms;
    }
    if (ret < 0) {
      MX_LOG(s, AV_LOG_INFO, "end to stream seek %d to:%lld,Fail", t,
             static_cast<long long>(us));
      return ret;
    }
    // Equal values let the types compete afresh in DafhReadPacket, and clearing ended revives one
    // that had played to its end.
    c->last_dts[t] = 0;
    c->last_pts[t] = 0;
    c->ended[t] = 0;
    MX_LOG(s, AV_LOG_INFO, "end to stream seek %d to:%lld", t,
           static_cast<long long>(us));
  }
  MX_LOG(s, AV_LOG_INFO, "%d--------> end seek to:%lld\r\n", count,
         static_cast<long long>(us));
  ++g_seek_count;
  return 0;
}

// Also runs after a failed header, so each part is checked or may be null. The lock exists
// whenever the loader does, which is why it is touched only inside this branch.
int DafhReadClose(AVFormatContext* s) {
  DafhCtx* c = Ctx(s);
  if (c->loader) {
    {
      std::lock_guard<std::mutex> g(*c->lock);
      // Stored under the lock, so a thread between testing its condition and going to sleep cannot
      // miss the wake-up. The release order pairs with the acquire in Stopped.
      std::atomic_ref<int>(c->abort).store(1, std::memory_order_release);
      c->cond->notify_all();
    }
    // Everything below is shared with the loader, so nothing may be freed before it has ended.
    c->loader->join();
    delete c->loader;
    c->loader = nullptr;
  }
  free_dafh(c->manifest);
  c->manifest = nullptr;
  for (int i = 0; i < c->nb_streams; ++i) {
    Stream* st = &c->streams[i];
    // The nested demuxer still points at the reader, so it is closed first.
    if (st->nested)
      mx_avformat_close_input(&st->nested);
    if (st->pb) {
      // Freed through the reader, because AVIO may have replaced the buffer it was given.
      av_freep(&st->pb->buffer);
      avio_context_free(&st->pb);
    }
    av_freep(&st->url);
  }
  delete[] c->streams;
  c->streams = nullptr;
  // Memory is returned block by block, with the link read before its block goes. The free lists
  // are then only cleared, not walked.
  while (SegmentBlock* b = c->segment_blocks) {
    c->segment_blocks = b->link;
    av_free(b);
  }
  while (ChunkBlock* b = c->chunk_blocks) {
    c->chunk_blocks = b->link;
    av_free(b);
  }
  c->free_segments = nullptr;
  c->free_chunks = nullptr;
  delete c->cond;
  c->cond = nullptr;
  delete c->lock;
  c->lock = nullptr;
  return 0;
}

int DafhProbe(const AVProbeData* p) {
  return dafh_probe(p->buf, p->buf_size);
}

int DafhReadInfo(AVFormatContext*) {
  return 0;
}

}  // namespace

// Takes the format's private data, not the AVFormatContext. The pointer is set by DafhReadHeader
// from the appctx option.
extern "C" APPCtx* dafh_get_app_ctx(void* priv) {
  auto* c = static_cast<DafhCtx*>(priv);
  if (!c) {
    MX_LOG(nullptr, AV_LOG_ERROR, "dafhdec context is null");
    return nullptr;
  }
  return c->app_ctx;
}

// Codes other than 1 are ignored with 0. A 0 for code 1 does not mean the switch has happened: it
// may be pending or kept for later. The slots it changes are not locked, so it must not run
// alongside DafhReadPacket.
extern "C" int dafh_dynamin_set(AVFormatContext* s, int code, int value) {
  if (code != 1)
    return 0;
  return Select(Ctx(s), value);
}

// Reads the context without the lock and lends out the reader pointer, which is valid only until
// close. Without a current stream, the segment numbers stay 0 and the layout is empty.
MxDafhTypeState mx_dafh_state_for_testing(AVFormatContext* s, int type) {
  DafhCtx* c = Ctx(s);
  MxDafhTypeState out{};
  out.most_ahead = c->most_ahead;
  out.low_water = c->low_water;
  const Stream* cur = c->cur[type];
  out.cur = cur ? cur->index : -1;
  out.next = c->next[type] ? c->next[type]->index : -1;
  out.kept_selection = c->kept_selection;
  out.adaptive = c->adaptive[type];
  if (cur) {
    out.reading = Reading(cur);
    out.last_created = cur->last_created;
    out.reader = cur->pb;
    out.layout.push_back({0, cur->head_size});
    for (int n = 0; n < SegmentCount(cur); ++n) {
      // A segment ends where the next begins, and the last at the file size: starts of 500 and
      // 1500 in a file of 4000 give sizes 1000 and 2500.
      const int64_t end =
          n + 1 < SegmentCount(cur) ? cur->starts[n + 1] : cur->file_size;
      out.layout.push_back({cur->starts[n], end - cur->starts[n]});
    }
  }
  return out;
}

void mx_dafh_wait_loader_idle_for_testing(AVFormatContext* s) {
  DafhCtx* c = Ctx(s);
  std::unique_lock<std::mutex> lk(*c->lock);
  c->idle_watch = 1;
  // The predicate runs under the lock on each wake-up. A stream still loading keeps the wait going
  // unless close has set abort, which ends it early.
  c->cond->wait(lk, [c] {
    for (int i = 0; i < c->nb_streams; ++i) {
      if (c->streams[i].loading)
        return c->abort != 0;
    }
    return true;
  });
  c->idle_watch = 0;
}

const MxClass dafhdec_class =
    MxContextClass("dafhdec", kOptions, dafh_get_app_ctx, nullptr);

const MxInputFormat mx_dafh_demuxer = {
    {
        .name = "dafh",
        .long_name = "Dynamic Adaptive FLV Streaming overly Http",
        .extensions = "fmpd",
        .priv_class = &dafhdec_class.base,
        .priv_data_size = sizeof(DafhCtx),
        .flags_internal = 1,  // read_close cleans up after a failed header
        .read_probe = DafhProbe,
        .read_header = DafhReadHeader,
        .read_packet = DafhReadPacket,
        .read_close = DafhReadClose,
        .read_seek = DafhReadSeek,
    },
    DafhReadInfo,
    dafh_dynamin_set,
};
