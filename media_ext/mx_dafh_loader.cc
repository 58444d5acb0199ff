// The adaptive-FLV demuxer's segment cache: the chunk and segment pools, the
// loader thread that fills segments over http, and the byte stream each
// nested demuxer reads through (its seeks are in mx_dafh_seek.cc).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "media_ext/mx_dafh.h"
#include "media_ext/mx_dafh_internal.h"
#include "media_ext/mx_dafh_manifest.h"
#include "media_ext/mx_http.h"
#include "media_ext/mx_url.h"

using mx_dafh_internal::Append;
using mx_dafh_internal::BuildLayout;
using mx_dafh_internal::ChainLast;
using mx_dafh_internal::Chunk;
using mx_dafh_internal::CreateSegment;
using mx_dafh_internal::DafhCtx;
using mx_dafh_internal::DropChain;
using mx_dafh_internal::GiveBack;
using mx_dafh_internal::kCancel;
using mx_dafh_internal::kChunkSize;
using mx_dafh_internal::kCreated;
using mx_dafh_internal::kFailed;
using mx_dafh_internal::kLoaded;
using mx_dafh_internal::kLoaderReadSize;
using mx_dafh_internal::kLoading;
using mx_dafh_internal::kMaxSegmentSize;
using mx_dafh_internal::kQueued;
using mx_dafh_internal::LoaderMain;
using mx_dafh_internal::LoadNextSegment;
using mx_dafh_internal::LoadSegment;
using mx_dafh_internal::ReadStream;
using mx_dafh_internal::ReleaseChunks;
using mx_dafh_internal::Segment;
using mx_dafh_internal::SegmentCount;
using mx_dafh_internal::SettleLoading;
using mx_dafh_internal::Stopped;
using mx_dafh_internal::Stream;
using mx_dafh_internal::Waiting;
using mx_dafh_internal::WaitSegment;

namespace {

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

}  // namespace

namespace mx_dafh_internal {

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

}  // namespace mx_dafh_internal

namespace {

int CancelLoading(Stream* st) {
  return SettleLoading(st, INT_MAX, INT_MAX);
}

int ChainLength(const Stream* st) {
  int n = 0;
  for (const Segment* s = st->chain; s; s = s->next)
    ++n;
  return n;
}

}  // namespace

namespace mx_dafh_internal {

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

}  // namespace mx_dafh_internal

namespace {

// Ends a load on the loader thread.
void CloseLoadSeg(DafhCtx* c, Stream* st, Segment* seg, int code) {
  // Once its state is set, the read thread may give the segment back.
  const int number = seg->number;
  seg->code = code;
  if (code == AVERROR_EOF && seg->conn && !st->local) {
    ffurl_closep(&st->kept);
    st->kept = seg->conn;
    seg->conn = nullptr;
    const int64_t end = seg->pos + seg->size;
    st->kept_at = seg->riding && end < st->file_size ? end : -1;
  }
  if (seg->conn && seg->riding)
    st->ask_alone = true;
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
  MX_LOG(c->outer, AV_LOG_DEBUG, "seg:%d,code:%d", number, code);
}

// The loader's line on a segment's state, which a seek may change meanwhile.
void StateNote(DafhCtx* c, const Segment* seg) {
  int state;
  {
    std::lock_guard<std::mutex> g(*c->lock);
    state = seg->state;
  }
  MX_LOG(c->outer, AV_LOG_DEBUG, "seg:%d,state:%d", seg->number, state);
}

// Opens a queued segment's bytes from `from` to `to`: 0, or the code it
// fails with.
int OpenRange(DafhCtx* c, Stream* st, Segment* seg, int64_t from, int64_t to) {
  AVDictionary* opts = nullptr;
  av_dict_set_int(&opts, "offset", from, 0);
  av_dict_set_int(&opts, "end_offset", to, 0);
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
  StateNote(c, seg);
  return at == from ? 0 : -1;
}

void DropAnswer(Stream* st) {
  if (st->kept_at >= 0) {
    ffurl_closep(&st->kept);
    st->ask_alone = true;
  }
  st->kept_at = -1;
}

int OpenSegment(DafhCtx* c, Stream* st, Segment* seg) {
  // The segments after this one ride on its answer: a request per segment
  // costs a round trip to the server each, in which the reader may catch up
  // with the loader. Not the header, which a switch follows with a seek.
  bool run = seg->number >= 0 && !st->local;
  if (st->kept_at >= 0 && st->kept_at != seg->pos)
    DropAnswer(st);
  if (st->kept_at >= 0) {
    seg->conn = st->kept;
    st->kept = nullptr;
    st->kept_at = -1;
    seg->continued = seg->riding = 1;
    StateNote(c, seg);
    return 0;
  }
  // After the reader left a run (a seek), its segment is asked for alone, so
  // that a burst of seeks does not start and drop a long answer each; the
  // next one in order rides again.
  run = run && !st->ask_alone;
  st->ask_alone = false;
  const int64_t to = run ? st->file_size : seg->pos + seg->size;
  seg->riding = to > seg->pos + seg->size;
  // A connection per segment costs more than the segment's reads: the last
  // one goes on when the server kept it alive.
  if (st->kept) {
    seg->conn = st->kept;
    st->kept = nullptr;
    if (mx_http_request_range(seg->conn, seg->pos, to) == 0 &&
        ffurl_seek(seg->conn, 0, SEEK_CUR) == seg->pos) {
      seg->continued = 1;
      StateNote(c, seg);
      return 0;
    }
    ffurl_closep(&seg->conn);
  }
  seg->continued = 0;
  return OpenRange(c, st, seg, seg->pos, to);
}

// Appends bytes to the segment's chunks, taking chunks from the pool as
// they fill: false when the pool cannot grow.
bool Store(DafhCtx* c, Segment* seg, const uint8_t* data, int n) {
  Chunk* ch = seg->last_chunk;
  while (n > 0) {
    if (!ch || ch->filled == ch->capacity) {
      Chunk* added;
      {
        std::lock_guard<std::mutex> g(*c->lock);
        added = TakeChunk(c);
      }
      if (!added)
        return false;
      added->file_off = ch ? ch->file_off + ch->filled : seg->pos;
      added->prev = ch;
      if (ch)
        ch->next = added;
      else
        seg->first = seg->read_chunk = added;
      seg->last_chunk = ch = added;
    }
    const int k = std::min(n, ch->capacity - ch->filled);
    memcpy(ch->data + ch->filled, data, k);
    ch->filled += k;
    seg->loaded += k;
    data += k;
    n -= k;
  }
  return true;
}

// One read into `stage` (kLoaderReadSize bytes), then into the chunks: a
// read per chunk would cost a wait and a receive per 4,096 bytes, ten times
// the system calls of a straight read of the file.
void ReadOnce(DafhCtx* c, Stream* st, Segment* seg, uint8_t* stage) {
  const int want = std::min(kLoaderReadSize, seg->size - seg->loaded);
  const int r = ffurl_read(seg->conn, stage, want);
  if (r > 0) {
    if (!Store(c, seg, stage, r))
      CloseLoadSeg(c, st, seg, AVERROR(ENOMEM));
    else if (seg->loaded == seg->size)
      CloseLoadSeg(c, st, seg, AVERROR_EOF);
  } else if (r < 0 && seg->continued && r != AVERROR_EXIT) {
    // A kept connection may have been dropped by the server while it was
    // idle, or an answer cut on its way: once, a new one from here to this
    // segment's end.
    seg->continued = seg->riding = 0;
    ffurl_closep(&seg->conn);
    const int ret =
        OpenRange(c, st, seg, seg->pos + seg->loaded, seg->pos + seg->size);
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

}  // namespace

namespace mx_dafh_internal {

void LoaderMain(DafhCtx* c) {
  std::vector<uint8_t> stage(kLoaderReadSize);
  while (!Stopped(c)) {
    bool any = false;
    for (int i = 0; i < c->nb_streams && !Stopped(c); ++i) {
      Stream* st = &c->streams[i];
      if (st->end_answer.exchange(false, std::memory_order_acq_rel))
        DropAnswer(st);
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
      ReadOnce(c, st, seg, stage.data());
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

void EndAnswer(Stream* st) {
  DafhCtx* c = st->owner;
  st->end_answer.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> g(*c->lock);
  if (c->loader_waiting)
    c->cond->notify_all();
}

}  // namespace mx_dafh_internal

namespace {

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

}  // namespace

namespace mx_dafh_internal {

int ReadStream(void* opaque, uint8_t* buf, int size) {
  auto* st = static_cast<Stream*>(opaque);
  DafhCtx* c = st->owner;
  for (;;) {
    Segment* seg = st->chain;
    if (!seg)
      return AVERROR_EOF;
    bool created;
    {
      std::lock_guard<std::mutex> g(*c->lock);  // the loader may be ending it
      created = seg->state == kCreated;
    }
    if (created) {
      // Made in front by a short seek back and not fetched yet: it takes
      // the slot once the load in progress has ended.
      if (SettleLoading(st, INT_MIN, INT_MAX) == AVERROR_EXIT)
        return AVERROR_EXIT;
      LoadSegment(seg);
    }
    int ret = WaitSegment(seg);
    if (ret < 0)
      return ret;
    // The next one loads while this one is read: the nested demuxer's own
    // stream analysis reads several segments before a packet comes out, and
    // would otherwise wait for each. Only at the chain's end as laid out, so
    // that nothing queued here drops the chain.
    if (!seg->next && seg->number >= 0 && seg->number == st->last_created &&
        st->layout_known && !SwitchPending(st))
      LoadNextSegment(st, false);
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

}  // namespace mx_dafh_internal
