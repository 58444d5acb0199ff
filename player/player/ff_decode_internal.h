// What the decoding files share beside ff_decode.h: ff_queues.cc,
// ff_filters.cc, ff_decode.cc (decoders and their threads) and ff_stream.cc
// (opening and closing a stream).
#ifndef LORVAN_PLAYER_PLAYER_FF_DECODE_INTERNAL_H_
#define LORVAN_PLAYER_PLAYER_FF_DECODE_INTERNAL_H_

#include "player/player/ff_player.h"

struct AVChannelLayout;

// The thread count of a new filter graph; `sliced_filters` when it holds
// the page's filters or a rotation.
int filter_graph_threads(const FFPlayer* ffp, bool sliced_filters);

// The video decoder's thread count when the options give none, for
// pictures of this size on a machine of `cores`.
int video_decoder_threads(int width, int height, int cores);

// The layout as AudioParams keep it: native order, else the default of its
// channel count.
void keep_layout(AVChannelLayout* out, const AVChannelLayout* in);

#endif  // LORVAN_PLAYER_PLAYER_FF_DECODE_INTERNAL_H_
