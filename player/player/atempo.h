// Playback-rate change for the audio output: the stream's samples go
// through SoundTouch at tempo = rate (pitch kept) and come back in blocks of
// 1024 sample frames, each stamped with the time and serial of the input it
// came from.
#ifndef LORVAN_PLAYER_PLAYER_ATEMPO_H_
#define LORVAN_PLAYER_PLAYER_ATEMPO_H_

#include <cstdint>

#include "player/player/ff_player.h"

struct ATempoCtx;

constexpr int kATempoBlock = 1024;
constexpr int kATempoSegments = 128;

// A context for interleaved samples of `params` (1 to 4 bytes each) at
// `tempo`; null for a tempo that is not finite and above 0, or bad params.
ATempoCtx* atempo_open(const AudioParams* params, float tempo);
// `item`: a decoded frame; null ends the input (drain); a frame without data
// (the flush marker) resets. 0, or -1 before the stream is configured.
int atempo_write(ATempoCtx* ctx, Frame* item);
// 0 with the next block in *out (owned by the context, valid until the next
// call), -35 when more input is needed, AVERROR_EOF at the end.
int atempo_read(ATempoCtx* ctx, Frame** out);
void atempo_close(ATempoCtx** ctx);
// The tempo the context was opened at.
float atempo_tempo(const ATempoCtx* ctx);

// Interleaved samples of 1 (u8), 2 (s16), 3 (packed s24) or 4 (s32) bytes
// to floats in [-1, 1) and back with clipping.
void atempo_to_float(const uint8_t* in, int bytes, int64_t count, float* out);
void atempo_from_float(const float* in, int bytes, int64_t count, uint8_t* out);

#endif  // LORVAN_PLAYER_PLAYER_ATEMPO_H_
