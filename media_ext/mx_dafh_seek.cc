// The adaptive-FLV segment cache's byte seeks: a segment start held in the
// chain comes from it, a few segments back are put in front of it, and a
// target farther off starts the chain again at its keyframe.
#include <climits>
#include <cstdint>
#include <mutex>

#include "media_ext/mx_dafh_internal.h"
#include "media_ext/mx_url.h"

namespace mx_dafh_internal {

namespace {

// Rewinds a segment's chunks for reading from its start. One still loading
// was never read, and its chunks are the loader's until it ends.
void Rewind(Segment* seg) {
  {
    std::lock_guard<std::mutex> g(*seg->stream->owner->lock);
    if (Waiting(seg->state))
      return;
  }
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

// The file offset a segment reads from next, -1 without chunks or while it
// loads (its chunks are the loader's then).
long long ReadOffset(const Segment* seg) {
  {
    std::lock_guard<std::mutex> g(*seg->stream->owner->lock);
    if (Waiting(seg->state))
      return -1;
  }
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

}  // namespace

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

}  // namespace mx_dafh_internal
