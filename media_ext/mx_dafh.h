// The adaptive-FLV input format "dafh": one video and one audio
// representation of a manifest at a time, each through a nested FLV demuxer
// whose bytes come from a cache of keyframe-aligned segments that a loader
// thread fetches ahead of the reader.
#ifndef LORVAN_MEDIA_EXT_MX_DAFH_H_
#define LORVAN_MEDIA_EXT_MX_DAFH_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "media_ext/mx_demux.h"
#include "media_ext/mx_report.h"

extern const MxInputFormat mx_dafh_demuxer;
extern const MxClass dafhdec_class;

// load_next_segment: the last segment of the stream is already made.
constexpr int kDafhEndOfSegments = -1212632901;  // FFERRTAG('E','O','G','H')

extern "C" APPCtx* dafh_get_app_ctx(void* priv);
extern "C" int dafh_dynamin_set(AVFormatContext* s, int code, int value);

// For tests only (no page reaches it): the state of one media type of an
// open "dafh" context, read on its read thread.
struct MxDafhTypeState {
  int most_ahead, low_water;
  int cur, next;  // representation indexes, -1 none
  int kept_selection;
  int adaptive;
  int reading, last_created;  // segment numbers of the current stream
  AVIOContext* reader;        // the current stream's byte reader
  // The current stream's layout: [position, size] of the header and of
  // every segment.
  std::vector<std::pair<int64_t, int64_t>> layout;
};
MxDafhTypeState mx_dafh_state_for_testing(AVFormatContext* s, int type);
// Waits until the loader holds no segment.
void mx_dafh_wait_loader_idle_for_testing(AVFormatContext* s);

#endif  // LORVAN_MEDIA_EXT_MX_DAFH_H_
