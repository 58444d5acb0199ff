// What the adaptive-FLV demuxer's files share: its private context, the
// segment cache's records, and the helpers one file calls in the other.
#ifndef LORVAN_MEDIA_EXT_MX_DAFH_INTERNAL_H_
#define LORVAN_MEDIA_EXT_MX_DAFH_INTERNAL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "media_ext/mx_app_ctx.h"
#include "media_ext/mx_dafh_manifest.h"
#include "media_ext/mx_url.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace mx_dafh_internal {

constexpr int kReaderBufferSize = 32768;
constexpr int64_t kMaxSegmentSize = 64LL << 20;
constexpr int kTypes = 4;
constexpr int kDefaultMostAhead = 8;
constexpr int kDefaultLowWater = 4;
constexpr int kChunkSize = 4096;
// The loader's most bytes per read, spread over chunks.
constexpr int kLoaderReadSize = 65536;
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
  int riding;         // the loader's: its answer goes on past its end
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
  // The loader's: where the kept connection's answer goes on (it was asked
  // to the file's end), or -1 when that answer has ended.
  int64_t kept_at = -1;
  // The loader's: an answer was left before its end (a seek, a cancel), so
  // the next segment is asked for alone.
  bool ask_alone = false;
  // Set by the read thread when the record stops being read (a switch away
  // from it): the loader drops an answer still going on.
  std::atomic<bool> end_answer{false};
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

// mx_dafh.cc
bool Stopped(const DafhCtx* c);
bool Waiting(int state);

// mx_dafh_loader.cc
void ReleaseChunks(DafhCtx* c, Segment* seg);
void GiveBack(DafhCtx* c, Segment* seg);
int SettleLoading(Stream* st, int below, int above);
void BuildLayout(Stream* st);
int SegmentCount(const Stream* st);
Segment* CreateSegment(Stream* st, int n);
void LoadSegment(Segment* seg);
int WaitSegment(Segment* seg);
Segment* ChainLast(Stream* st);
int DropChain(Stream* st);
void Append(Stream* st, Segment* seg);
int LoadNextSegment(Stream* st, bool busy_is_error);
void LoaderMain(DafhCtx* c);
void EndAnswer(Stream* st);
int ReadStream(void* opaque, uint8_t* buf, int size);

// mx_dafh_seek.cc
int64_t SeekStream(void* opaque, int64_t offset, int whence);

}  // namespace mx_dafh_internal

#endif  // LORVAN_MEDIA_EXT_MX_DAFH_INTERNAL_H_
