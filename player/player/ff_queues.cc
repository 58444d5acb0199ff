// Packet and frame queues: the read thread's packets per stream, the
// decoders' frames for the output threads, and the flush packet that starts
// a new serial.
#include <climits>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "player/player/ff_decode.h"

namespace {

// Zeroed bytes kept after a payload, because libavcodec's bitstream readers may read past the end
// of a packet.
constexpr int kPadding = 64;

// An entry with zero bytes counts as absent, which matches what copy_exterdata_data refuses to
// copy.
bool has_new_extradata(const AVPacket* pkt) {
  size_t size = 0;
  return av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &size) &&
         size > 0;
}

// Caller holds the queue's lock.
int packet_queue_put_private(PacketQueue* q, AVPacket* pkt) {
  // An aborted queue takes nothing, the flush packet included, so abort_request must be cleared
  // before the first put.
  if (q->abort_request)
    return -1;
  auto* node = static_cast<MyAVPacketList*>(av_mallocz(sizeof(MyAVPacketList)));
  if (!node)
    return -1;
  // The node borrows the shared flush packet instead of copying it, and the serial goes up before
  // the node is stamped. With the serial at 3, the flush node and the packets after it carry 4,
  // while those queued earlier keep 3.
  if (is_flush_pkt(pkt)) {
    node->pkt = ffp_flush_pkt();
    q->serial = q->serial + 1;
  } else {
    node->pkt = av_packet_alloc();
    if (!node->pkt) {
      av_free(node);
      return -1;
    }
    // The contents move into the node and the caller's packet is left blank, ready for reuse.
    av_packet_move_ref(node->pkt, pkt);
  }
  node->serial = q->serial;
  if (!q->last_pkt)
    q->first_pkt = node;
  else
    q->last_pkt->next = node;
  q->last_pkt = node;
  q->nb_packets += 1;
  // The node itself is counted too, so packets without a payload still add to the size.
  // packet_queue_get must subtract the same sum.
  q->size += node->pkt->size + static_cast<int32_t>(sizeof(*node));
  q->duration += node->pkt->duration;
  SDL_CondSignal(q->cond);
  return 0;
}

// The shared flush packet outlives every node, so only the node around it is freed.
void free_node(MyAVPacketList* node) {
  if (!is_flush_pkt(node->pkt))
    av_packet_free(&node->pkt);
  av_free(node);
}

}  // namespace

// Built once, even when several threads ask at the same time. Its data points at the packet's own
// address, a unique non-null mark with no buffer behind it, so it must not be read as a payload.
AVPacket* ffp_flush_pkt() {
  static AVPacket* pkt;
  static std::once_flag once;
  std::call_once(once, [] {
    pkt = av_packet_alloc();
    if (pkt)
      pkt->data = reinterpret_cast<uint8_t*>(pkt);
  });
  return pkt;
}

// Comparing the data pointer as well finds the copies packet_queue_get hands out, which share
// nothing with the original but that pointer.
bool is_flush_pkt(const AVPacket* pkt) {
  const AVPacket* flush = ffp_flush_pkt();
  return pkt && flush && (pkt == flush || pkt->data == flush->data);
}

size_t packet_node_size() {
  return sizeof(MyAVPacketList);
}

// Turns the packet into one whose payload is its new extradata. On false the packet is unchanged:
// the size checks and the allocation come before any write to it.
bool copy_exterdata_data(AVPacket* pkt) {
  size_t size = 0;
  uint8_t* side =
      av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
  // The limit keeps size plus padding within an int, the type of the packet's size.
  if (!side || size == 0 || size >= static_cast<size_t>(INT_MAX - kPadding))
    return false;
  const size_t need = size + kPadding;
  // The buffer is reused only when nobody else refers to it and the room from data to its end is
  // enough. In a 1000-byte buffer with data at offset 100, 836 bytes of extradata plus 64 of
  // padding just fit; 837 need a new buffer.
  if (pkt->buf && av_buffer_is_writable(pkt->buf) && pkt->data &&
      pkt->data >= pkt->buf->data &&
      static_cast<size_t>(pkt->buf->data + pkt->buf->size - pkt->data) >=
          need) {
    memmove(pkt->data, side, size);
    memset(pkt->data + size, 0, kPadding);
  } else {
    AVBufferRef* buf = av_buffer_allocz(need);
    if (!buf)
      return false;
    memcpy(buf->data, side, size);
    av_buffer_unref(&pkt->buf);
    pkt->buf = buf;
    pkt->data = buf->data;
  }
  pkt->size = static_cast<int>(size);
  // The side data is gone from here on: shrinking to nothing drops it.
  av_packet_shrink_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, 0);
  return true;
}

// Overwrites the whole struct without freeing anything, so it must not run on a queue that still
// holds packets.
int packet_queue_init(PacketQueue* q) {
  *q = PacketQueue{};
  q->mutex = SDL_CreateMutex();
  q->cond = SDL_CreateCond();
  if (!q->mutex || !q->cond) {
    packet_queue_destroy(q);
    return AVERROR(ENOMEM);
  }
  // The queue starts out aborted: puts and gets return -1 until packet_queue_start.
  q->abort_request = 1;
  return 0;
}

// Empties the queue but saves the last packet that brought new extradata, since the decoder needs
// it for what follows. The serial stays as it is; only putting a flush packet raises it.
void packet_queue_flush(PacketQueue* q) {
  SDL_LockMutex(q->mutex);
  MyAVPacketList* keep = nullptr;
  for (MyAVPacketList* n = q->first_pkt; n; n = n->next) {
    if (!is_flush_pkt(n->pkt) && has_new_extradata(n->pkt))
      keep = n;
  }
  MyAVPacketList* node = q->first_pkt;
  while (node) {
    // The link is read before free_node releases the node that holds it.
    MyAVPacketList* next = node->next;
    if (node != keep)
      free_node(node);
    node = next;
  }
  q->first_pkt = q->last_pkt = nullptr;
  q->nb_packets = 0;
  q->size = 0;
  q->duration = 0;
  if (keep && !copy_exterdata_data(keep->pkt)) {
    free_node(keep);
    keep = nullptr;
  }
  if (keep) {
    // Counted like any packet: the decoder takes it from the queue.
    keep->next = nullptr;
    // Sets the kept packet apart from the running serial, which packet_queue_put_private raises by
    // one per flush packet.
    keep->serial = -2;
    q->first_pkt = q->last_pkt = keep;
    q->nb_packets = 1;
    q->size = keep->pkt->size + static_cast<int32_t>(sizeof(*keep));
    q->duration = keep->pkt->duration;
  }
  SDL_UnlockMutex(q->mutex);
}

// Also cleans up after a failed init, when the mutex or the condition may be null.
void packet_queue_destroy(PacketQueue* q) {
  if (q->mutex)
    packet_queue_flush(q);
  // The flush can leave one node behind, the one with new extradata, so it is freed here.
  if (q->first_pkt)
    free_node(q->first_pkt);
  q->first_pkt = q->last_pkt = nullptr;
  if (q->mutex)
    SDL_DestroyMutex(q->mutex);
  if (q->cond)
    SDL_DestroyCond(q->cond);
  q->mutex = nullptr;
  q->cond = nullptr;
}

// The flag is set under the lock, so a reader cannot miss it between its test and its wait. Queued
// packets stay until a flush or destroy.
void packet_queue_abort(PacketQueue* q) {
  SDL_LockMutex(q->mutex);
  q->abort_request = 1;
  SDL_CondSignal(q->cond);
  SDL_UnlockMutex(q->mutex);
}

void packet_queue_start(PacketQueue* q) {
  SDL_LockMutex(q->mutex);
  // Cleared before the put, which would otherwise refuse the flush packet.
  q->abort_request = 0;
  packet_queue_put_private(q, ffp_flush_pkt());
  SDL_UnlockMutex(q->mutex);
}

// Takes over the packet's contents either way: moved into the queue on success, released on
// failure. The AVPacket struct stays the caller's.
int packet_queue_put(PacketQueue* q, AVPacket* pkt) {
  SDL_LockMutex(q->mutex);
  int ret = packet_queue_put_private(q, pkt);
  SDL_UnlockMutex(q->mutex);
  // Unreferencing the shared flush packet would clear its data pointer, and with it the mark
  // is_flush_pkt looks for.
  if (ret < 0 && !is_flush_pkt(pkt))
    av_packet_unref(pkt);
  return ret;
}

// Sets nothing but the stream index, so the caller must pass a blank packet. An empty packet tells
// a libavcodec decoder to drain.
int packet_queue_put_nullpacket(PacketQueue* q,
                                AVPacket* pkt,
                                int stream_index) {
  pkt->stream_index = stream_index;
  return packet_queue_put(q, pkt);
}

// Returns 1 with a packet, 0 when the queue is empty and block is zero, and -1 once aborted, even
// if packets remain. pkt must be an initialised packet, as its old contents are released first.
int packet_queue_get(PacketQueue* q, AVPacket* pkt, int block, int* serial) {
  int ret;
  SDL_LockMutex(q->mutex);
  for (;;) {
    if (q->abort_request) {
      ret = -1;
      break;
    }
    MyAVPacketList* node = q->first_pkt;
    if (node) {
      q->first_pkt = node->next;
      if (!q->first_pkt)
        q->last_pkt = nullptr;
      q->nb_packets -= 1;
      // Subtracted before the move below, which resets the node's packet and its size.
      q->size -= node->pkt->size + static_cast<int32_t>(sizeof(*node));
      q->duration -= node->pkt->duration;
      av_packet_unref(pkt);
      if (is_flush_pkt(node->pkt))
        pkt->data = ffp_flush_pkt()->data;
      else
        av_packet_move_ref(pkt, node->pkt);
      if (serial)
        *serial = node->serial;
      free_node(node);
      ret = 1;
      break;
    }
    if (!block) {
      ret = 0;
      break;
    }
    // Gives up the mutex while waiting; the loop then tests everything again, since a wakeup does
    // not promise a packet.
    SDL_CondWait(q->cond, q->mutex);
  }
  SDL_UnlockMutex(q->mutex);
  return ret;
}

// The frame queue has no abort flag of its own: it watches the one in pktq, which must therefore
// outlive its use.
int frame_queue_init(FrameQueue* f,
                     PacketQueue* pktq,
                     int max_size,
                     int keep_last) {
  *f = FrameQueue{};
  f->mutex = SDL_CreateMutex();
  f->cond = SDL_CreateCond();
  if (!f->mutex || !f->cond) {
    frame_queue_destory(f);
    return AVERROR(ENOMEM);
  }
  f->pktq = pktq;
  // The slots are a fixed array, so a larger request is cut to its length.
  f->max_size = FFMIN(max_size, FRAME_QUEUE_SIZE);
  f->keep_last = !!keep_last;
  for (int i = 0; i < f->max_size; ++i) {
    if (!(f->queue[i].frame = av_frame_alloc())) {
      frame_queue_destory(f);
      return AVERROR(ENOMEM);
    }
  }
  return 0;
}

// Releases the picture or sample data but keeps the AVFrame itself, so the slot can be filled
// again.
void frame_queue_unref_item(Frame* vp) {
  if (vp->frame)
    av_frame_unref(vp->frame);
  avsubtitle_free(&vp->sub);
}

void frame_queue_destory(FrameQueue* f) {
  // Walks the whole array, including slots past max_size or not reached by a failed init, whose
  // frame is null.
  for (Frame& vp : f->queue) {
    frame_queue_unref_item(&vp);
    av_frame_free(&vp.frame);
  }
  if (f->mutex)
    SDL_DestroyMutex(f->mutex);
  if (f->cond)
    SDL_DestroyCond(f->cond);
  f->mutex = nullptr;
  f->cond = nullptr;
}

// Wakes a waiting peek so that it looks at the packet queue's abort flag again.
void frame_queue_signal(FrameQueue* f) {
  SDL_LockMutex(f->mutex);
  SDL_CondSignal(f->cond);
  SDL_UnlockMutex(f->mutex);
}

// With rindex_shown at 1, the slot at rindex holds the frame already shown and the next one
// follows it. With three slots, rindex 2 and rindex_shown 1, the result is slot 0.
Frame* frame_queue_peek(FrameQueue* f) {
  return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

Frame* frame_queue_peek_next(FrameQueue* f) {
  return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size];
}

Frame* frame_queue_peek_last(FrameQueue* f) {
  return &f->queue[f->rindex];
}

// Waits for a free slot and returns null on abort. The slot is filled outside the lock and does
// not count until frame_queue_push, so there must be only one writer.
Frame* frame_queue_peek_writable(FrameQueue* f) {
  SDL_LockMutex(f->mutex);
  while (f->size >= f->max_size && !f->pktq->abort_request)
    SDL_CondWait(f->cond, f->mutex);
  SDL_UnlockMutex(f->mutex);
  if (f->pktq->abort_request)
    return nullptr;
  return &f->queue[f->windex];
}

Frame* frame_queue_peek_readable(FrameQueue* f) {
  SDL_LockMutex(f->mutex);
  // A kept frame that was already shown does not count as readable.
  while (f->size - f->rindex_shown <= 0 && !f->pktq->abort_request)
    SDL_CondWait(f->cond, f->mutex);
  SDL_UnlockMutex(f->mutex);
  if (f->pktq->abort_request)
    return nullptr;
  return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

void frame_queue_push(FrameQueue* f) {
  if (++f->windex == f->max_size)
    f->windex = 0;
  SDL_LockMutex(f->mutex);
  f->size += 1;
  SDL_CondSignal(f->cond);
  SDL_UnlockMutex(f->mutex);
}

// With keep_last, the first call only marks the first frame as shown. With three frames queued,
// size stays 3 and two remain; the second call frees the first frame, leaving size 2 and one
// remaining.
void frame_queue_next(FrameQueue* f) {
  if (f->keep_last && !f->rindex_shown) {
    f->rindex_shown = 1;
    return;
  }
  // Released before size drops, because from then on the writer may take the slot.
  frame_queue_unref_item(&f->queue[f->rindex]);
  if (++f->rindex == f->max_size)
    f->rindex = 0;
  SDL_LockMutex(f->mutex);
  f->size -= 1;
  SDL_CondSignal(f->cond);
  SDL_UnlockMutex(f->mutex);
}

int frame_queue_nb_remaining(FrameQueue* f) {
  return f->size - f->rindex_shown;
}

// Gives -1 when no frame has been shown yet or when the shown one dates from before the latest
// flush, so a position from before a seek is not reported.
int64_t frame_queue_last_pos(FrameQueue* f) {
  Frame* fp = &f->queue[f->rindex];
  if (f->rindex_shown && fp->serial == f->pktq->serial)
    return fp->pos;
  return -1;
}
