#include "media_ext/mx_dafh.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "media_ext/mx_dafh_manifest.h"
#include "media_ext/mx_flv.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_private_shim.h"
#include "media_ext/mx_url.h"

namespace {

constexpr int kReaderBufferSize = 32768;
constexpr int64_t kMaxSegmentSize = 64LL << 20;
constexpr int kTypes = 4;
constexpr int kDefaultMostAhead = 8;
constexpr int kDefaultLowWater = 4;

enum SegState { kQueued, kLoading, kLoaded, kFailed };

struct Segment {
  int number = -1;
  int64_t pos = 0;
  int64_t size = 0;
  SegState state = kQueued;  // under the lock
  std::vector<uint8_t> data;
};

struct DafhCtx;

struct Stream {
  int type = 0;
  int index = 0;
  int outer_index = -1;
  int last_created = -1;
  int state = 0;
  bool local = false;
  AVFormatContext* nested = nullptr;
  AVIOContext* pb = nullptr;
  // The chain still to be read; its front holds the reading position.
  std::deque<Segment*> chain;
  int64_t read_off = 0;  // within the front segment
  char* url = nullptr;
  DafhCtx* owner = nullptr;
  int64_t file_size = 0;
  int64_t head_size = 0;
  // Segment n covers [starts[n], starts[n + 1]), the last one ends at the
  // file size; empty until the nested index is known.
  std::vector<int64_t> starts;
  bool layout_known = false;
  bool layout_failed = false;
  Segment* loading = nullptr;  // the loader's slot, under the lock
};

struct DafhCtx {
  const AVClass* av_class;
  AVFormatContext* outer;
  DafhManifest* manifest;
  int most_ahead;
  int low_water;
  int nb_streams;
  int local;
  Stream* streams;
  Stream* cur[kTypes];
  Stream* next[kTypes];
  int64_t last_dts[kTypes];
  int64_t last_pts[kTypes];
  int ended[kTypes];  // the type's stream gave its end
  uint64_t start_time;
  uint64_t appctx;
  APPCtx* app_ctx;
  std::thread* loader;
  std::mutex* lock;
  std::condition_variable* cond;
  int abort;
  int adaptive[kTypes];
  AVIOInterruptCB int_cb;
  int max_loaded_seg;
};

#define OFF(x) offsetof(DafhCtx, x)
constexpr int kVd = AV_OPT_FLAG_DECODING_PARAM;
const AVOption kOptions[] = {
    {"start_time",
     "start time",
     OFF(start_time),
     AV_OPT_TYPE_UINT64,
     {.i64 = 0},
     0,
     static_cast<double>(UINT64_MAX),
     kVd},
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

DafhCtx* Ctx(AVFormatContext* s) {
  return static_cast<DafhCtx*>(s->priv_data);
}

bool Interrupted(const DafhCtx* c) {
  return c->int_cb.callback && c->int_cb.callback(c->int_cb.opaque);
}

int SegmentCount(const Stream* st) {
  return static_cast<int>(st->starts.size());
}

int64_t SegmentEnd(const Stream* st, int n) {
  return n + 1 < SegmentCount(st) ? st->starts[n + 1] : st->file_size;
}

// The layout from the nested index: positions must not decrease and must
// lie within [head size, file size]; a segment over 64 MiB is refused.
void BuildLayout(Stream* st) {
  if (st->layout_known || st->layout_failed || !st->nested)
    return;
  const AVStream* with_index = nullptr;
  for (unsigned i = 0; i < st->nested->nb_streams; ++i) {
    const AVStream* s = st->nested->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_UNKNOWN &&
        avformat_index_get_entries_count(s) > 0)
      with_index = s;
  }
  std::vector<int64_t> starts;
  if (!with_index) {
    // No keyframe index (audio-only files): the media after the head is one
    // segment.
    if (st->file_size - st->head_size > kMaxSegmentSize) {
      st->layout_failed = true;
      return;
    }
    if (st->file_size > st->head_size)
      starts.push_back(st->head_size);
    st->starts = std::move(starts);
    st->layout_known = true;
    return;
  }
  int n = avformat_index_get_entries_count(with_index);
  int64_t prev = st->head_size;
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e =
        avformat_index_get_entry(const_cast<AVStream*>(with_index), i);
    if (!e || e->pos < prev || e->pos > st->file_size ||
        e->pos - prev > kMaxSegmentSize) {
      st->layout_failed = true;
      return;
    }
    starts.push_back(e->pos);
    prev = e->pos;
  }
  if (st->file_size - prev > kMaxSegmentSize) {
    st->layout_failed = true;
    return;
  }
  st->starts = std::move(starts);
  st->layout_known = true;
}

// Under the lock. An empty segment completes at once.
void Queue(Stream* st, Segment* seg) {
  seg->state = seg->size == 0 ? kLoaded : kQueued;
  if (seg->state == kQueued)
    st->loading = seg;
  st->owner->cond->notify_all();
}

// Queues the segment after the last created one: 0, 1 when the loader is
// still busy with this stream or the chain is full, or kDafhEndOfSegments.
int LoadNextSegment(Stream* st) {
  DafhCtx* c = st->owner;
  BuildLayout(st);
  if (st->layout_failed)
    return -1;
  std::lock_guard<std::mutex> g(*c->lock);
  if (st->loading)
    return 1;
  int n = st->last_created + 1;
  if (n >= SegmentCount(st))
    return kDafhEndOfSegments;
  int reading = st->chain.empty() ? n : st->chain.front()->number;
  if (n - reading >= c->most_ahead)
    return 1;
  auto* seg = new Segment;
  seg->number = n;
  seg->pos = st->starts[n];
  seg->size = SegmentEnd(st, n) - seg->pos;
  st->last_created = n;
  st->chain.push_back(seg);
  Queue(st, seg);
  return 0;
}

void FreeChain(Stream* st) {
  for (Segment* s : st->chain)
    delete s;
  st->chain.clear();
  st->read_off = 0;
}

// Fetches one segment whole; on the loader thread, without the lock.
bool Fetch(DafhCtx* c, const Stream* st, Segment* seg) {
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "appctx", static_cast<int64_t>(c->appctx), 0);
  if (!st->local) {
    av_dict_set_int(&opts, "offset", seg->pos, 0);
    av_dict_set_int(&opts, "end_offset", seg->pos + seg->size, 0);
  }
  URLContext* h = nullptr;
  int ret = ffurl_open_whitelist(&h, st->url, AVIO_FLAG_READ, &c->int_cb, &opts,
                                 c->outer->protocol_whitelist,
                                 c->outer->protocol_blacklist, nullptr);
  av_dict_free(&opts);
  if (ret < 0)
    return false;
  bool ok = true;
  if (st->local) {
    ok = ffurl_seek(h, seg->pos, SEEK_SET) == seg->pos;
  } else {
    // A server that ignores the range starts elsewhere.
    ok = ffurl_seek(h, 0, SEEK_CUR) == seg->pos;
  }
  std::vector<uint8_t> data;
  if (ok) {
    data.resize(static_cast<size_t>(seg->size));
    int64_t got = 0;
    while (got < seg->size) {
      if (c->abort || Interrupted(c)) {
        ok = false;
        break;
      }
      int want = static_cast<int>(std::min<int64_t>(seg->size - got, 4096));
      int r = ffurl_read(h, data.data() + got, want);
      if (r <= 0)
        break;
      got += r;
    }
    // Missing bytes would shift every later byte of the nested stream.
    ok = ok && got == seg->size;
  }
  ffurl_closep(&h);
  if (ok)
    seg->data = std::move(data);
  return ok;
}

void LoaderMain(DafhCtx* c) {
  std::unique_lock<std::mutex> lk(*c->lock);
  while (!c->abort && !Interrupted(c)) {
    bool did = false;
    for (int i = 0; i < c->nb_streams && !c->abort; ++i) {
      Stream* st = &c->streams[i];
      Segment* seg = st->loading;
      if (!seg || seg->state != kQueued)
        continue;
      seg->state = kLoading;
      lk.unlock();
      bool ok = Fetch(c, st, seg);
      lk.lock();
      seg->state = ok ? kLoaded : kFailed;
      st->loading = nullptr;
      did = true;
      c->cond->notify_all();
    }
    if (!did)
      c->cond->wait_for(lk, std::chrono::seconds(1));
  }
  c->cond->notify_all();
}

// Waits until the segment is neither queued nor loading; AVERROR_EXIT on
// the outer interrupt or abort.
int WaitSegment(Stream* st, Segment* seg) {
  DafhCtx* c = st->owner;
  std::unique_lock<std::mutex> lk(*c->lock);
  while (seg->state == kQueued || seg->state == kLoading) {
    if (c->abort || Interrupted(c))
      return AVERROR_EXIT;
    c->cond->wait_for(lk, std::chrono::milliseconds(100));
  }
  return seg->state == kLoaded ? 0 : AVERROR_INVALIDDATA;
}

int ReadStream(void* opaque, uint8_t* buf, int size) {
  auto* st = static_cast<Stream*>(opaque);
  for (;;) {
    if (st->chain.empty()) {
      int r = LoadNextSegment(st);
      if (r == kDafhEndOfSegments)
        return AVERROR_EOF;
      if (r < 0)
        return AVERROR_INVALIDDATA;
      if (st->chain.empty()) {
        // The loader is busy with a segment not in this chain.
        if (Interrupted(st->owner) || st->owner->abort)
          return AVERROR_EXIT;
        std::unique_lock<std::mutex> lk(*st->owner->lock);
        st->owner->cond->wait_for(lk, std::chrono::milliseconds(100));
        continue;
      }
    }
    Segment* seg = st->chain.front();
    int ret = WaitSegment(st, seg);
    if (ret < 0)
      return ret;
    if (st->read_off < seg->size) {
      int n =
          static_cast<int>(std::min<int64_t>(size, seg->size - st->read_off));
      memcpy(buf, seg->data.data() + st->read_off, n);
      st->read_off += n;
      return n;
    }
    st->chain.pop_front();
    st->read_off = 0;
    delete seg;
    LoadNextSegment(st);
  }
}

int64_t Position(const Stream* st) {
  if (st->chain.empty())
    return st->last_created + 1 < SegmentCount(st)
               ? st->starts[st->last_created + 1]
               : st->file_size;
  return st->chain.front()->pos + st->read_off;
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
  auto* st = static_cast<Stream*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE)
    return st->file_size;
  int64_t pos = offset;
  if (whence == SEEK_CUR)
    pos = Position(st) + offset;
  else if (whence == SEEK_END)
    pos = st->file_size + offset;
  else if (whence != SEEK_SET)
    return -1;
  if (pos < 0 || pos > st->file_size)
    return -1;
  std::lock_guard<std::mutex> g(*st->owner->lock);
  // Within the chain: drop what lies before.
  for (size_t i = 0; i < st->chain.size(); ++i) {
    Segment* seg = st->chain[i];
    if (pos >= seg->pos && pos < seg->pos + seg->size) {
      while (st->chain.front() != seg) {
        Segment* f = st->chain.front();
        st->chain.pop_front();
        if (st->loading == f)
          return -1;  // cannot happen: the loading one is the last
        delete f;
      }
      st->read_off = pos - seg->pos;
      return pos;
    }
  }
  // Elsewhere only at a segment start: the chain starts again there.
  int n = -2;
  if (pos == 0)
    n = -1;
  for (int i = 0; i < SegmentCount(st) && n == -2; ++i) {
    if (st->starts[i] == pos)
      n = i;
  }
  if (n == -2 || st->loading)
    return -1;
  FreeChain(st);
  auto* seg = new Segment;
  seg->number = n;
  seg->pos = n < 0 ? 0 : st->starts[n];
  seg->size = n < 0 ? st->head_size : SegmentEnd(st, n) - seg->pos;
  st->last_created = n;
  st->chain.push_back(seg);
  Queue(st, seg);
  return pos;
}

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

int OpenStream(Stream* st, int mode) {
  DafhCtx* c = st->owner;
  if (st->state == 0) {
    auto* seg = new Segment;
    seg->number = -1;
    seg->pos = 0;
    seg->size = st->head_size;
    st->last_created = -1;
    std::lock_guard<std::mutex> g(*c->lock);
    FreeChain(st);
    st->chain.push_back(seg);
    Queue(st, seg);
    st->state = 1;
  }
  if (st->state == 1) {
    Segment* head = st->chain.front();
    if (!(mode & 1)) {
      std::lock_guard<std::mutex> g(*c->lock);
      if (head->state == kQueued || head->state == kLoading)
        return 0;
    }
    int ret = WaitSegment(st, head);
    if (ret < 0)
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
      av_free(buf);
      return -1;
    }
    AVFormatContext* n = mx_avformat_alloc_context();
    if (!n)
      return -1;
    n->interrupt_callback = c->int_cb;
    n->pb = st->pb;
    n->io_open = NestedIoOpen;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "open_flv_ex", "1", 0);
    av_dict_set(&opts, "fix_keyframe", "1", 0);
    av_dict_set_int(&opts, "appctx", static_cast<int64_t>(c->appctx), 0);
    st->nested = n;
    int ret = avformat_open_input(&st->nested, "", &mx_flv_demuxer.base, &opts);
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
    if (cur && cur != st && cur->outer_index >= 0) {
      st->outer_index = cur->outer_index;
    } else {
      AVStream* in = st->nested->streams[0];
      AVStream* out = avformat_new_stream(c->outer, nullptr);
      if (!out)
        return -1;
      out->id = st->index;
      if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
        return -1;
      avpriv_set_pts_info(out, in->pts_wrap_bits, in->time_base.num,
                          in->time_base.den);
      av_dict_copy(&out->metadata, in->metadata, 0);
      st->outer_index = out->index;
    }
    st->state = 4;
  }
  if (st->state == 4 || st->state == 5) {
    Stream* cur = c->cur[st->type];
    if (cur && cur != st) {
      std::lock_guard<std::mutex> g(*c->lock);
      st->last_created =
          cur->chain.empty() ? cur->last_created : cur->chain.back()->number;
    }
    st->state = 5;
    if (mode & 2) {
      int64_t ts = -1000;
      AVStream* in = nullptr;
      for (unsigned i = 0; i < st->nested->nb_streams; ++i) {
        if (avformat_index_get_entries_count(st->nested->streams[i]) > 0)
          in = st->nested->streams[i];
      }
      if (in) {
        const AVIndexEntry* e =
            avformat_index_get_entry(in, st->last_created + 1);
        if (e)
          ts = av_rescale_q(e->timestamp, in->time_base, AV_TIME_BASE_Q);
      }
      av_seek_frame(st->nested, -1, ts, AVSEEK_FLAG_BACKWARD);
    }
    st->pb->eof_reached = 0;
    st->pb->error = 0;
  }
  return 0;
}

int DafhReadClose(AVFormatContext* s);

int DafhReadHeader(AVFormatContext* s) {
  DafhCtx* c = Ctx(s);
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  c->outer = s;
  c->int_cb = s->interrupt_callback;

  std::vector<char> text(kDafhMaxManifestSize);
  int got = 0;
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
  }
  c->lock = new std::mutex;
  c->cond = new std::condition_variable;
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
    if (i >= 0 && c->streams[i].url) {
      c->cur[t] = &c->streams[i];
      any = true;
    }
  }
  if (!any)
    return -1;
  try {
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
    s->bit_rate += st->nested->bit_rate;
    if (s->duration == AV_NOPTS_VALUE || st->nested->duration > s->duration)
      s->duration = st->nested->duration;
  }
  for (int t = 0; t < kTypes; ++t) {
    if (c->cur[t])
      LoadNextSegment(c->cur[t]);
  }
  av_dict_set(&s->metadata, "hasFastInfo", "yes", 0);
  return 0;
}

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
  Stream* st = c->cur[type];
  int ret = av_read_frame(st->nested, pkt);
  if (ret == AVERROR_EOF) {
    // The other types play on to their own ends.
    c->ended[type] = 1;
    return DafhReadPacket(s, pkt);
  }
  if (ret < 0) {
    MX_LOG(s, AV_LOG_INFO, "read error:%d", ret);
    return ret;
  }
  c->last_dts[type] = pkt->dts;
  c->last_pts[type] = pkt->pts;
  pkt->stream_index = st->outer_index;
  int r = LoadNextSegment(st);
  (void)r;
  return 0;
}

int DafhReadSeek(AVFormatContext* s, int, int64_t ts, int) {
  DafhCtx* c = Ctx(s);
  int64_t us = ts * 1000;
  for (int t = 0; t < kTypes; ++t) {
    Stream* st = c->cur[t];
    if (!st)
      continue;
    int ret = av_seek_frame(st->nested, -1, us, AVSEEK_FLAG_BACKWARD);
    if (ret < 0)
      return ret;
    c->last_dts[t] = 0;
    c->last_pts[t] = 0;
    c->ended[t] = 0;
  }
  return 0;
}

int DafhReadClose(AVFormatContext* s) {
  DafhCtx* c = Ctx(s);
  if (c->loader) {
    {
      std::lock_guard<std::mutex> g(*c->lock);
      c->abort = 1;
      c->cond->notify_all();
    }
    c->loader->join();
    delete c->loader;
    c->loader = nullptr;
  }
  free_dafh(c->manifest);
  c->manifest = nullptr;
  for (int i = 0; i < c->nb_streams; ++i) {
    Stream* st = &c->streams[i];
    if (st->nested)
      mx_avformat_close_input(&st->nested);
    if (st->pb) {
      av_freep(&st->pb->buffer);
      avio_context_free(&st->pb);
    }
    FreeChain(st);
    av_freep(&st->url);
  }
  delete[] c->streams;
  c->streams = nullptr;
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

extern "C" APPCtx* dafh_get_app_ctx(void* priv) {
  auto* c = static_cast<DafhCtx*>(priv);
  if (!c) {
    MX_LOG(nullptr, AV_LOG_ERROR, "dafhdec context is null");
    return nullptr;
  }
  return c->app_ctx;
}

extern "C" int dafh_dynamin_set(AVFormatContext* s, int code, int value) {
  if (code != 1)
    return 0;
  DafhCtx* c = Ctx(s);
  for (int i = 0; i < c->nb_streams; ++i) {
    if (c->streams[i].index == value)
      return 0;  // switching lands in a later step
  }
  return -1;
}

const MxClass dafhdec_class = {
    {
        .class_name = "dafhdec",
        .item_name = av_default_item_name,
        .option = kOptions,
        .version = LIBAVUTIL_VERSION_INT,
    },
    dafh_get_app_ctx,
    nullptr,
};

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
