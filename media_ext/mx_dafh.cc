#include "media_ext/mx_dafh.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "media_ext/mx_dafh_manifest.h"
#include "media_ext/mx_flv.h"
#include "media_ext/mx_http.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_private_shim.h"
#include "media_ext/mx_url.h"

namespace {

constexpr int kReaderBufferSize = 32768;
constexpr int64_t kMaxSegmentSize = 64LL << 20;
constexpr int kTypes = 4;
constexpr int kDefaultMostAhead = 8;
constexpr int kDefaultLowWater = 4;
constexpr int kChunkSize = 4096;
constexpr int kChunksPerBlock = 12;
constexpr int kSegmentsPerBlock = 20;

// Segment states; waiting means 1, 2 or -2.
enum SegState {
  kCreated = 0,
  kQueued = 1,
  kLoading = 2,
  kLoaded = 3,
  kFailed = -1,
  kCancel = -2,
};

struct Stream;

struct Chunk {
  int capacity;
  int filled;
  int read_pos;
  int64_t file_off;
  Chunk* next;
  Chunk* prev;
  uint8_t data[kChunkSize];
};

struct Segment {
  int number;
  int size;
  int loaded;
  int code;
  int state;   // under the lock
  int waiter;  // under the lock
  int64_t pos;
  int64_t start_time;
  Stream* stream;
  URLContext* conn;  // the loader's
  Chunk* read_chunk;
  Chunk* first;
  Segment* next;
  Segment* prev;
  Chunk* last_chunk;  // the loader's append point
  int continued;      // the loader's: asked for on a kept connection
};

struct ChunkBlock {
  ChunkBlock* link;
  Chunk items[kChunksPerBlock];
};

struct SegmentBlock {
  SegmentBlock* link;
  Segment items[kSegmentsPerBlock];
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
  Segment* header = nullptr;
  Segment* chain = nullptr;  // its first segment holds the reading position
  char* url = nullptr;
  DafhCtx* owner = nullptr;
  int64_t file_size = 0;
  int64_t head_size = 0;
  // Segment n starts at starts[n]; the last one ends at the file size.
  std::vector<int64_t> starts;
  std::vector<int64_t> times;  // ms
  bool layout_known = false;
  bool layout_failed = false;
  // The loader's slot of this record, under the lock: one per record, so a
  // switch target's header never takes the slot of a load in progress.
  Segment* loading = nullptr;
  // Whether the slot holds a segment, for the reader's per-packet load
  // attempt without the lock (a stale "busy" only delays it by a packet).
  std::atomic<bool> busy{false};
  // The loader's: the connection of the last segment loaded whole, kept
  // alive for the record's next one.
  URLContext* kept = nullptr;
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
  Chunk* free_chunks;      // under the lock
  Segment* free_segments;  // the read thread's
  int loader_waiting;      // under the lock
  SegmentBlock* segment_blocks;
  ChunkBlock* chunk_blocks;  // under the lock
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
  int ended[kTypes];          // the type's stream gave its end
  int new_extradata[kTypes];  // the next packet carries the new parameters
  // After a time seek of a stream without an index: its packets before
  // this time (ms) are dropped.
  int dropping[kTypes];
  int64_t drop_before[kTypes];
  int kept_selection;  // made during a switch; -1 none
  int idle_watch;      // under the lock: a test waits for the loader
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

std::atomic<int> g_seek_count{0};

DafhCtx* Ctx(AVFormatContext* s) {
  return static_cast<DafhCtx*>(s->priv_data);
}

bool Stopped(const DafhCtx* c) {
  return c->abort ||
         (c->int_cb.callback && c->int_cb.callback(c->int_cb.opaque));
}

bool Waiting(int state) {
  return state == kQueued || state == kLoading || state == kCancel;
}

// Pools grow by whole blocks, pre-linked into the free list, and are
// cleared item by item when taken. Chunks under the lock (the loader takes,
// the reader gives back); segments on the read thread only.
template <typename Block, typename Item>
Item* TakeFromPool(Item** free_list, Block** blocks) {
  if (!*free_list) {
    auto* b = static_cast<Block*>(av_mallocz(sizeof(Block)));
    if (!b)
      return nullptr;
    b->link = *blocks;
    *blocks = b;
    for (int i = static_cast<int>(std::size(b->items)) - 1; i >= 0; --i) {
      b->items[i].next = *free_list;
      *free_list = &b->items[i];
    }
  }
  Item* item = *free_list;
  *free_list = item->next;
  memset(item, 0, sizeof(*item));
  return item;
}

Chunk* TakeChunk(DafhCtx* c) {
  Chunk* ch = TakeFromPool(&c->free_chunks, &c->chunk_blocks);
  if (ch)
    ch->capacity = kChunkSize;
  return ch;
}

Segment* TakeSegment(DafhCtx* c) {
  return TakeFromPool(&c->free_segments, &c->segment_blocks);
}

void ReleaseChunks(DafhCtx* c, Segment* seg) {
  std::lock_guard<std::mutex> g(*c->lock);
  for (Chunk* ch = seg->first; ch;) {
    Chunk* next = ch->next;
    ch->next = c->free_chunks;
    c->free_chunks = ch;
    ch = next;
  }
  seg->first = seg->read_chunk = seg->last_chunk = nullptr;
  seg->loaded = 0;
}

// A segment no thread waits for or loads any more.
void GiveBack(DafhCtx* c, Segment* seg) {
  ReleaseChunks(c, seg);
  seg->next = c->free_segments;
  c->free_segments = seg;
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
  std::vector<int64_t> starts, times;
  int64_t prev = st->head_size;
  if (!with_index) {
    // No keyframe index (audio-only files): the media after the head is one
    // segment.
    if (st->file_size > st->head_size) {
      starts.push_back(st->head_size);
      times.push_back(0);
    }
  } else {
    const int n = avformat_index_get_entries_count(with_index);
    for (int i = 0; i < n; ++i) {
      const AVIndexEntry* e =
          avformat_index_get_entry(const_cast<AVStream*>(with_index), i);
      if (!e || e->pos < prev || e->pos > st->file_size ||
          e->pos - prev > kMaxSegmentSize) {
        st->layout_failed = true;
        return;
      }
      // Segment 0 starts after the head whatever the first entry says.
      starts.push_back(i == 0 ? st->head_size : e->pos);
      times.push_back(
          av_rescale_q(e->timestamp, with_index->time_base, {1, 1000}));
      prev = e->pos;
    }
  }
  if (st->file_size - prev > kMaxSegmentSize) {
    st->layout_failed = true;
    return;
  }
  st->starts = std::move(starts);
  st->times = std::move(times);
  st->layout_known = true;
}

int SegmentCount(const Stream* st) {
  return static_cast<int>(st->starts.size());
}

Segment* CreateSegment(Stream* st, int n) {
  DafhCtx* c = st->owner;
  Segment* seg = TakeSegment(c);
  if (!seg)
    return nullptr;
  seg->number = n;
  seg->stream = st;
  seg->start_time = -1;
  if (n < 0) {
    seg->pos = 0;
    seg->size = static_cast<int>(st->head_size);
    seg->start_time = 0;
  } else if (n < SegmentCount(st)) {
    seg->pos = st->starts[n];
    const int64_t end =
        n + 1 < SegmentCount(st) ? st->starts[n + 1] : st->file_size;
    seg->size = static_cast<int>(end - seg->pos);
    seg->start_time = st->times[n];
  } else {
    seg->pos = -1;
    seg->size = -1;
  }
  MX_LOG(c->outer, AV_LOG_DEBUG, "type:%d,create seg:%d,pos:%lld,size:%d",
         st->type, n, static_cast<long long>(seg->pos), seg->size);
  return seg;
}

// Queues the segment in its record's slot; an empty one completes at once.
void LoadSegment(Segment* seg) {
  Stream* st = seg->stream;
  DafhCtx* c = st->owner;
  MX_LOG(c->outer, AV_LOG_DEBUG, "stream:%d,load seg:%d,pos:%lld,size:%d",
         st->index, seg->number, static_cast<long long>(seg->pos), seg->size);
  std::lock_guard<std::mutex> g(*c->lock);
  if (seg->size == 0) {
    seg->state = kLoaded;
    seg->code = AVERROR_EOF;
    return;
  }
  if (st->loading) {
    MX_LOG(c->outer, AV_LOG_DEBUG, "stream:%d,loading seg:%d,pos:%lld,size:%d",
           st->index, st->loading->number,
           static_cast<long long>(st->loading->pos), st->loading->size);
  }
  seg->state = kQueued;
  st->loading = seg;
  st->busy.store(true, std::memory_order_release);
  if (c->loader_waiting)
    c->cond->notify_all();
}

// Waits while the segment is queued, loading or being cancelled: 0 loaded,
// AVERROR_INVALIDDATA failed, AVERROR_EXIT on the interrupt or abort.
int WaitSegment(Segment* seg) {
  DafhCtx* c = seg->stream->owner;
  for (;;) {
    if (Stopped(c))
      return AVERROR_EXIT;
    std::unique_lock<std::mutex> lk(*c->lock);
    if (!Waiting(seg->state))
      return seg->state == kLoaded ? 0 : AVERROR_INVALIDDATA;
    seg->waiter = 1;
    c->cond->wait_for(lk, std::chrono::milliseconds(100));
    seg->waiter = 0;
  }
}

// Settles this record's load in progress, if any: cancelled when its
// number is below `below` or above `above`, and waited for.
int SettleLoading(Stream* st, int below, int above) {
  DafhCtx* c = st->owner;
  Segment* seg;
  {
    std::lock_guard<std::mutex> g(*c->lock);
    seg = st->loading;
    if (seg && (seg->number < below || seg->number > above)) {
      MX_LOG(c->outer, AV_LOG_DEBUG, "type:%d,cancel seg:%d,pos:%lld,size:%d",
             st->type, seg->number, static_cast<long long>(seg->pos),
             seg->size);
      seg->state = kCancel;
      c->cond->notify_all();
    }
  }
  return seg ? WaitSegment(seg) : 0;
}

int CancelLoading(Stream* st) {
  return SettleLoading(st, INT_MAX, INT_MAX);
}

int ChainLength(const Stream* st) {
  int n = 0;
  for (const Segment* s = st->chain; s; s = s->next)
    ++n;
  return n;
}

Segment* ChainLast(Stream* st) {
  Segment* s = st->chain;
  while (s && s->next)
    s = s->next;
  return s;
}

// Gives the whole chain back; its load in progress is cancelled first.
int DropChain(Stream* st) {
  int ret = CancelLoading(st);
  if (ret == AVERROR_EXIT)
    return ret;
  while (Segment* s = st->chain) {
    st->chain = s->next;
    if (s == st->header)
      st->header = nullptr;
    GiveBack(st->owner, s);
  }
  return 0;
}

void Append(Stream* st, Segment* seg) {
  Segment* last = ChainLast(st);
  seg->prev = last;
  seg->next = nullptr;
  if (last)
    last->next = seg;
  else
    st->chain = seg;
}

// 0 queued, -1 busy (with busy_is_error) or out of memory, AVERROR_EOF at
// the last keyframe, kDafhEndOfSegments with the most segments ahead.
int LoadNextSegment(Stream* st, bool busy_is_error) {
  DafhCtx* c = st->owner;
  // Only this thread fills the slot, so an empty one stays empty here.
  if (st->busy.load(std::memory_order_acquire)) {
    if (!busy_is_error)
      return 0;
    MX_LOG(c->outer, AV_LOG_DEBUG, "type:%d,load is busy", st->type);
    return -1;
  }
  BuildLayout(st);
  if (st->layout_failed)
    return -1;
  for (Segment* s = st->chain; s; s = s->next) {
    if (s->state == kCreated) {
      MX_LOG(c->outer, AV_LOG_DEBUG,
             "type:%d,load middle seg:%d,pos:%lld,size:%d", st->type, s->number,
             static_cast<long long>(s->pos), s->size);
      LoadSegment(s);
      return 0;
    }
  }
  Segment* last = ChainLast(st);
  if (last && last->number == st->last_created) {
    if (ChainLength(st) >= c->most_ahead) {
      MX_LOG(c->outer, AV_LOG_DEBUG, "type:%d,load is max.index:%d", st->type,
             last->number);
      return kDafhEndOfSegments;
    }
  } else if (last) {
    DropChain(st);
  }
  if (st->last_created + 1 >= SegmentCount(st)) {
    MX_LOG(c->outer, AV_LOG_DEBUG, "type:%d,load is eof.index:%d", st->type,
           st->last_created);
    return AVERROR_EOF;
  }
  Segment* seg = CreateSegment(st, st->last_created + 1);
  if (!seg)
    return -1;
  Append(st, seg);
  st->last_created = seg->number;
  LoadSegment(seg);
  return 0;
}

// Ends a load on the loader thread.
void CloseLoadSeg(DafhCtx* c, Stream* st, Segment* seg, int code) {
  seg->code = code;
  if (code == AVERROR_EOF && seg->conn && !st->local) {
    ffurl_closep(&st->kept);
    st->kept = seg->conn;
    seg->conn = nullptr;
  }
  ffurl_closep(&seg->conn);
  {
    std::lock_guard<std::mutex> g(*c->lock);
    seg->state = code == AVERROR_EOF ? kLoaded : kFailed;
    if (st->loading == seg) {
      st->loading = nullptr;
      st->busy.store(false, std::memory_order_release);
    }
    if (seg->waiter || c->idle_watch)
      c->cond->notify_all();
  }
  MX_LOG(c->outer, AV_LOG_DEBUG, "seg:%d,code:%d", seg->number, code);
}

// Opens a queued segment's bytes from `from` on: 0, or the code it fails
// with.
int OpenRange(DafhCtx* c, Stream* st, Segment* seg, int64_t from) {
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "offset", from, 0);
  av_dict_set_int(&opts, "end_offset", seg->pos + seg->size, 0);
  av_dict_set(&opts, "appctx", std::to_string(c->appctx).c_str(), 0);
  if (!st->local)
    av_dict_set(&opts, "multiple_requests", "1", 0);
  int ret = ffurl_open_whitelist(
      &seg->conn, st->url, AVIO_FLAG_READ, &c->int_cb, &opts,
      c->outer->protocol_whitelist, c->outer->protocol_blacklist, nullptr);
  av_dict_free(&opts);
  if (ret < 0)
    return ret;
  // A local file is seeked there; a server must have started there (one
  // that ignores the range starts at 0).
  const int64_t at = st->local ? ffurl_seek(seg->conn, from, SEEK_SET)
                               : ffurl_seek(seg->conn, 0, SEEK_CUR);
  MX_LOG(c->outer, AV_LOG_DEBUG, "seg:%d,state:%d", seg->number, seg->state);
  return at == from ? 0 : -1;
}

int OpenSegment(DafhCtx* c, Stream* st, Segment* seg) {
  // A connection per segment costs more than the segment's reads: the last
  // one goes on when the server kept it alive.
  if (st->kept) {
    seg->conn = st->kept;
    st->kept = nullptr;
    if (mx_http_request_range(seg->conn, seg->pos, seg->pos + seg->size) == 0 &&
        ffurl_seek(seg->conn, 0, SEEK_CUR) == seg->pos) {
      seg->continued = 1;
      MX_LOG(c->outer, AV_LOG_DEBUG, "seg:%d,state:%d", seg->number,
             seg->state);
      return 0;
    }
    ffurl_closep(&seg->conn);
  }
  seg->continued = 0;
  return OpenRange(c, st, seg, seg->pos);
}

// One read into the segment's last chunk.
void ReadOnce(DafhCtx* c, Stream* st, Segment* seg) {
  Chunk* ch = seg->last_chunk;
  if (!ch || ch->filled == ch->capacity) {
    Chunk* added;
    {
      std::lock_guard<std::mutex> g(*c->lock);
      added = TakeChunk(c);
    }
    if (!added) {
      CloseLoadSeg(c, st, seg, AVERROR(ENOMEM));
      return;
    }
    added->file_off = ch ? ch->file_off + ch->filled : seg->pos;
    added->prev = ch;
    if (ch)
      ch->next = added;
    else
      seg->first = seg->read_chunk = added;
    seg->last_chunk = ch = added;
  }
  const int want = std::min(ch->capacity - ch->filled, seg->size - seg->loaded);
  const int r = ffurl_read(seg->conn, ch->data + ch->filled, want);
  if (r > 0) {
    ch->filled += r;
    seg->loaded += r;
    if (seg->loaded == seg->size)
      CloseLoadSeg(c, st, seg, AVERROR_EOF);
  } else if (r < 0 && seg->continued && r != AVERROR_EXIT) {
    // A kept connection may have been dropped by the server while it was
    // idle: once, a new one from here.
    seg->continued = 0;
    ffurl_closep(&seg->conn);
    const int ret = OpenRange(c, st, seg, seg->pos + seg->loaded);
    if (ret < 0)
      CloseLoadSeg(c, st, seg, ret);
  } else if (r < 0) {
    // A range that ends early would shift every later byte of the nested
    // stream: it fails.
    CloseLoadSeg(c, st, seg, r == AVERROR_EOF ? AVERROR_INVALIDDATA : r);
  }
}

bool AnyQueuedSoon(DafhCtx* c) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  do {
    for (int i = 0; i < c->nb_streams; ++i) {
      if (c->streams[i].busy.load(std::memory_order_acquire))
        return true;
    }
    std::this_thread::yield();
  } while (!Stopped(c) && std::chrono::steady_clock::now() < until);
  return false;
}

void LoaderMain(DafhCtx* c) {
  while (!Stopped(c)) {
    bool any = false;
    for (int i = 0; i < c->nb_streams && !Stopped(c); ++i) {
      Stream* st = &c->streams[i];
      Segment* seg;
      int state;
      {
        std::lock_guard<std::mutex> g(*c->lock);
        seg = st->loading;
        state = seg ? seg->state : 0;
        if (seg && state == kQueued && seg->conn)
          state = kCancel;
      }
      if (!seg)
        continue;
      any = true;
      if (state == kQueued) {
        int ret = OpenSegment(c, st, seg);
        if (ret < 0) {
          CloseLoadSeg(c, st, seg, ret);
          continue;
        }
        std::lock_guard<std::mutex> g(*c->lock);
        if (seg->state == kQueued)
          seg->state = state = kLoading;
        else
          state = seg->state;
      }
      if (state != kLoading) {
        CloseLoadSeg(c, st, seg, AVERROR_INVALIDDATA);
        continue;
      }
      ReadOnce(c, st, seg);
    }
    // The reader queues the next segment as soon as its next packet is out:
    // a moment's wait for it spares a sleep and a wake-up per segment.
    if (!any && AnyQueuedSoon(c))
      continue;
    if (!any) {
      std::unique_lock<std::mutex> lk(*c->lock);
      bool empty = true;
      for (int i = 0; i < c->nb_streams; ++i)
        empty = empty && !c->streams[i].loading;
      if (empty && !c->abort) {
        c->loader_waiting = 1;
        c->cond->wait_for(lk, std::chrono::seconds(1));
        c->loader_waiting = 0;
      }
    }
  }
  // What is left never completes: its waiters see it failed.
  for (int i = 0; i < c->nb_streams; ++i) {
    Segment* seg;
    {
      std::lock_guard<std::mutex> g(*c->lock);
      seg = c->streams[i].loading;
    }
    if (seg)
      CloseLoadSeg(c, &c->streams[i], seg, AVERROR_EXIT);
    ffurl_closep(&c->streams[i].kept);
  }
}

// Copies from the segment's read chunk on: the bytes copied.
int Copy(Segment* seg, uint8_t* buf, int size) {
  int done = 0;
  while (done < size && seg->read_chunk) {
    Chunk* ch = seg->read_chunk;
    const int n = std::min(size - done, ch->filled - ch->read_pos);
    memcpy(buf + done, ch->data + ch->read_pos, n);
    ch->read_pos += n;
    done += n;
    if (ch->read_pos < ch->filled)
      break;
    seg->read_chunk = ch->next;
  }
  return done;
}

bool SwitchPending(const Stream* st) {
  const DafhCtx* c = st->owner;
  return c->cur[st->type] == st && c->next[st->type];
}

int ReadStream(void* opaque, uint8_t* buf, int size) {
  auto* st = static_cast<Stream*>(opaque);
  DafhCtx* c = st->owner;
  for (;;) {
    Segment* seg = st->chain;
    if (!seg)
      return AVERROR_EOF;
    if (seg->state == kCreated) {
      // Made in front by a short seek back and not fetched yet: it takes
      // the slot once the load in progress has ended.
      if (SettleLoading(st, INT_MIN, INT_MAX) == AVERROR_EXIT)
        return AVERROR_EXIT;
      LoadSegment(seg);
    }
    int ret = WaitSegment(seg);
    if (ret < 0)
      return ret;
    if (seg->read_chunk) {
      int n = Copy(seg, buf, size);
      if (n > 0)
        return n;
    }
    if (!seg->next) {
      if (SwitchPending(st) || LoadNextSegment(st, true) < 0)
        return AVERROR_EOF;
      continue;
    }
    MX_LOG(c->outer, AV_LOG_DEBUG, "type:%d,cur index:%d,next index:%d",
           st->type, seg->number, seg->next->number);
    st->chain = seg->next;
    st->chain->prev = nullptr;
    if (seg == st->header)
      st->header = nullptr;
    GiveBack(c, seg);
  }
}

// Rewinds a segment's chunks for reading from its start.
void Rewind(Segment* seg) {
  for (Chunk* ch = seg->first; ch; ch = ch->next)
    ch->read_pos = 0;
  seg->read_chunk = seg->first;
}

// The keyframe entry at or before a byte position: its number, or -1.
int EntryAt(Stream* st, int64_t pos) {
  if (!st->nested || st->nested->nb_streams == 0)
    return -1;
  AVStream* in = st->nested->streams[0];
  const int n = avformat_index_get_entries_count(in);
  int k = -1;
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(in, i);
    if (e->pos > pos)
      break;
    if (!(e->flags & AVINDEX_DISCARD_FRAME))
      k = i;
  }
  while (k >= 0 && !(avformat_index_get_entry(in, k)->flags & AVINDEX_KEYFRAME))
    --k;
  return k;
}

// This record's segment in the loader's slot, or none.
Segment* LoadingOf(Stream* st) {
  std::lock_guard<std::mutex> g(*st->owner->lock);
  return st->loading;
}

// The file offset a segment reads from next, -1 without chunks.
long long ReadOffset(const Segment* seg) {
  return seg->read_chunk ? seg->read_chunk->file_off + seg->read_chunk->read_pos
                         : -1;
}

// A byte seek's line about one segment: what, its number, where it reads
// from and the seek's target.
void SeekNote(const Stream* st,
              const char* what,
              const Segment* seg,
              int64_t off) {
  MX_LOG(st->owner->outer, AV_LOG_DEBUG, "%s:%d,chunk:%lld,off:%lld", what,
         seg->number, ReadOffset(seg), static_cast<long long>(off));
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
  auto* st = static_cast<Stream*>(opaque);
  DafhCtx* c = st->owner;
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE)
    return st->file_size;
  int64_t target = offset;
  if (whence == SEEK_CUR) {
    const Segment* s = st->chain;
    const Chunk* ch = s ? s->read_chunk : nullptr;
    target += ch ? ch->file_off + ch->read_pos
                 : (s ? s->pos + s->size : st->file_size);
  } else if (whence == SEEK_END) {
    target += st->file_size;
  } else if (whence != SEEK_SET) {
    return -22;
  }
  MX_LOG(c->outer, AV_LOG_DEBUG, "start seek stream %d offset:%lld,whence:%d",
         st->index, static_cast<long long>(offset), whence);
  Segment* found = nullptr;
  for (Segment* s = st->chain; s; s = s->next) {
    MX_LOG(c->outer, AV_LOG_DEBUG, "seg:%d,pos:%lld,size:%d", s->number,
           static_cast<long long>(s->pos), s->size);
    if (target >= s->pos && target < s->pos + s->size) {
      found = s;
      break;
    }
  }
  if (found) {
    // A load before it is cancelled, one from it on awaited.
    if (Segment* loading = LoadingOf(st))
      SeekNote(st, "wait seg", loading, target);
    if (SettleLoading(st, found->number, INT_MAX) == AVERROR_EXIT)
      return AVERROR_EXIT;
    while (st->chain != found) {
      Segment* s = st->chain;
      st->chain = s->next;
      if (s == st->header)
        st->header = nullptr;
      GiveBack(c, s);
    }
    found->prev = nullptr;
    MX_LOG(c->outer, AV_LOG_DEBUG, "seek seg:%d,pos:%lld,size:%d,seg->cur",
           found->number, static_cast<long long>(found->pos), found->size);
    if (!found->first || found->state == kCreated || found->state == kFailed) {
      ReleaseChunks(c, found);
      LoadSegment(found);
    }
  } else {
    const int k = EntryAt(st, target);
    if (k < 0)
      return -1;
    Segment* loading = LoadingOf(st);
    const int loading_no = loading ? loading->number : -1;
    Segment* last = ChainLast(st);
    Segment* const first = st->chain;
    if (!first || last->number < k || first->number > k + c->most_ahead) {
      if (first) {
        MX_LOG(c->outer, AV_LOG_DEBUG,
               "seek to large last:%d,loading:%d,segNo:%d", last->number,
               loading_no, k);
      }
      if (DropChain(st) == AVERROR_EXIT)
        return AVERROR_EXIT;
      st->last_created = k - 1;
      if (LoadNextSegment(st, true) < 0) {
        MX_LOG(c->outer, AV_LOG_DEBUG, "load next error");
        return -1;
      }
      if (!first) {
        MX_LOG(c->outer, AV_LOG_DEBUG,
               "cur is null last:%d,loading:%d,segNo:%d", st->last_created,
               loading_no, k);
      }
    } else {
      // A few back: segments k .. first - 1 go in front, the tail beyond
      // the most-ahead count (plus two) goes.
      Segment* front = nullptr;
      Segment* back = nullptr;
      for (int n = k; n < st->chain->number; ++n) {
        Segment* seg = CreateSegment(st, n);
        if (!seg)
          return -1;
        SeekNote(st, n == k ? "create header seg" : "create seg", seg, target);
        seg->prev = back;
        if (back)
          back->next = seg;
        else
          front = seg;
        back = seg;
      }
      if (back) {
        back->next = st->chain;
        st->chain->prev = back;
        st->chain = front;
      }
      Segment* keep = st->chain;
      Rewind(keep);
      int passed = 0;
      for (; passed < c->most_ahead && keep->next; ++passed) {
        SeekNote(st, "to next seg", keep, target);
        keep = keep->next;
        Rewind(keep);
      }
      const bool more = passed == c->most_ahead && keep->next;
      if (more) {
        keep = keep->next;
        Rewind(keep);
        SeekNote(st, "find more seg", keep, target);
        if (loading) {
          SeekNote(st,
                   loading->number > keep->number ? "cancel seg" : "wait seg",
                   loading, target);
        }
      }
      if (SettleLoading(st, INT_MIN, more ? keep->number : INT_MAX) ==
          AVERROR_EXIT)
        return AVERROR_EXIT;
      if (more) {
        while (Segment* s = keep->next) {
          SeekNote(st, "remove from seg", s, target);
          keep->next = s->next;
          GiveBack(c, s);
        }
      }
      st->last_created = keep->number;
      SeekNote(st, "seek to header", st->chain, target);
      LoadNextSegment(st, true);
    }
  }
  Segment* seg = st->chain;
  if (!seg || WaitSegment(seg) < 0)
    return -1;
  MX_LOG(c->outer, AV_LOG_DEBUG,
         "end seek stream %d offset:%lld,whence:%d,pos:%lld,no:%d", st->index,
         static_cast<long long>(offset), whence,
         static_cast<long long>(seg->pos), seg->number);
  if (target != seg->pos)
    return -1;
  Rewind(seg);
  MX_LOG(c->outer, AV_LOG_DEBUG, "seg:%d,off:%lld", seg->number,
         static_cast<long long>(target));
  SeekNote(st, "seek seg", seg, target);
  return target;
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

// The nested stream whose index lays the segments out.
AVStream* IndexedStream(Stream* st) {
  AVStream* in = nullptr;
  for (unsigned i = 0; st->nested && i < st->nested->nb_streams; ++i) {
    if (avformat_index_get_entries_count(st->nested->streams[i]) > 0)
      in = st->nested->streams[i];
  }
  return in;
}

// open_stream: a switch target with no keyframe after the current chain.
constexpr int kNothingAfter = -2;

int OpenStream(Stream* st, int mode) {
  DafhCtx* c = st->owner;
  if (st->state == 0) {
    if (DropChain(st) == AVERROR_EXIT)
      return -1;
    Segment* head = CreateSegment(st, -1);
    if (!head)
      return -1;
    st->last_created = -1;
    st->header = head;
    Append(st, head);
    LoadSegment(head);
    st->state = 1;
  }
  if (st->state == 1) {
    Segment* head = st->header;
    if (!head)
      return -1;
    if (!(mode & 1)) {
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
    av_dict_set(&opts, "appctx", std::to_string(c->appctx).c_str(), 0);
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
    } else if (st->outer_index < 0) {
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
  for (int t = 0; t < kTypes; ++t) {
    if (c->next[t]) {
      // Kept until the switch in progress is done; the latest wins.
      c->kept_selection = value;
      return 0;
    }
  }
  c->adaptive[st->type] = 1;
  // The current one only turns switching on: as its own switch it would be
  // repositioned past its loaded segments and drop them.
  if (c->cur[st->type] != st)
    MakePending(c, st);
  return 0;
}

// The pending record of `type` becomes current; the old chain goes back.
int CompleteSwitch(DafhCtx* c, int type) {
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
  c->cur[type] = next;
  c->next[type] = nullptr;
  c->new_extradata[type] = 1;
  if (old && old != next)
    DropChain(old);
  bool pending = false;
  for (int t = 0; t < kTypes; ++t)
    pending = pending || c->next[t];
  if (!pending && c->kept_selection >= 0) {
    const int value = c->kept_selection;
    c->kept_selection = -1;
    Select(c, value);
  }
  return 0;
}

int DafhReadClose(AVFormatContext* s);

int DafhReadHeader(AVFormatContext* s) {
  DafhCtx* c = Ctx(s);
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  c->outer = s;
  c->int_cb = s->interrupt_callback;
  c->kept_selection = -1;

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
    if (st->head_size > kMaxSegmentSize)
      st->layout_failed = true;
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
    if (i >= 0 && c->streams[i].url && !c->streams[i].layout_failed) {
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
      LoadNextSegment(c->cur[t], false);
  }
  av_dict_set(&s->metadata, "hasFastInfo", "yes", 0);
  return 0;
}

int Reading(const Stream* st) {
  return st->chain ? st->chain->number : st->last_created;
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
  int ret;
  for (;;) {
    ret = av_read_frame(c->cur[type]->nested, pkt);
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
      if (OpenStream(c->next[type], 2) == kNothingAfter)
        c->next[type] = nullptr;
      return 0;
    }
  }
  if (next && next->state != 5) {
    if (OpenStream(next, 2) == kNothingAfter)
      c->next[type] = nullptr;
    return 0;
  }
  if (next && type == kDafhTypeVideo)
    MX_LOG(s, AV_LOG_INFO, "next:%p,cur:%p", static_cast<void*>(next),
           static_cast<void*>(st));
  LoadNextSegment(next ? next : st, false);
  return 0;
}

// The time (ms) of the last keyframe at or before `us`, where a backward
// seek lands; the first keyframe's when the target precedes it.
int64_t KeyframeAtOrBefore(AVStream* in, int64_t us) {
  const int64_t ts = av_rescale_q(us, AV_TIME_BASE_Q, in->time_base);
  int i = av_index_search_timestamp(in, ts, AVSEEK_FLAG_BACKWARD);
  const AVIndexEntry* e = avformat_index_get_entry(in, i < 0 ? 0 : i);
  return e ? av_rescale_q(e->timestamp, in->time_base, {1, 1000}) : 0;
}

int DafhReadSeek(AVFormatContext* s, int, int64_t ts, int) {
  DafhCtx* c = Ctx(s);
  const int64_t us = ts * 1000;
  const int count = g_seek_count.load();
  MX_LOG(s, AV_LOG_INFO, "--------->%d start seek to:%lld", count,
         static_cast<long long>(us));
  int64_t landing_ms = ts;
  for (int t = 0; t < kTypes; ++t) {
    MX_LOG(s, AV_LOG_INFO, "start to stream seek %d to:%lld", t,
           static_cast<long long>(us));
    if (!c->cur[t]) {
      MX_LOG(s, AV_LOG_INFO, "end to stream seek %d to:%lld,Fail", t,
             static_cast<long long>(us));
      continue;
    }
    int ret = 0;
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
      c->drop_before[t] = landing_ms;
    }
    if (ret < 0) {
      MX_LOG(s, AV_LOG_INFO, "end to stream seek %d to:%lld,Fail", t,
             static_cast<long long>(us));
      return ret;
    }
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
    av_freep(&st->url);
  }
  delete[] c->streams;
  c->streams = nullptr;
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
  return Select(Ctx(s), value);
}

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
  c->cond->wait(lk, [c] {
    for (int i = 0; i < c->nb_streams; ++i) {
      if (c->streams[i].loading)
        return c->abort != 0;
    }
    return true;
  });
  c->idle_watch = 0;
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
