// What the output's source files share.
#ifndef LORVAN_PLAYER_PLAYER_FF_OUTPUT_INTERNAL_H_
#define LORVAN_PLAYER_PLAYER_FF_OUTPUT_INTERNAL_H_

#include <cstdint>

#include "base/clock.h"
#include "player/player/ff_player.h"

namespace ff_output_internal {

// How long a stream may have nothing to play before it buffers.
constexpr int64_t kStallUs = 200000;

inline int64_t now_us() {
  return lorvan::Clock::Get()->NowTicksUs();
}

inline int buffering_stream(FFPlayer* ffp) {
  SDL_LockMutex(ffp->buffering_mutex);
  int stream = ffp->is.buffering_stream;
  SDL_UnlockMutex(ffp->buffering_mutex);
  return stream;
}

}  // namespace ff_output_internal

#endif  // LORVAN_PLAYER_PLAYER_FF_OUTPUT_INTERNAL_H_
