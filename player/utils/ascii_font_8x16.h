// The 8x16 cell font of the watermark bitmap: 256 glyphs of 16 rows, one
// byte per row, the most significant bit the leftmost pixel, indexed by the
// character's byte value (Latin-1; control codes blank).
#ifndef LORVAN_PLAYER_UTILS_ASCII_FONT_8X16_H_
#define LORVAN_PLAYER_UTILS_ASCII_FONT_8X16_H_

#include <cstdint>

#include "player/base/player_export.h"

extern "C" {
PLAYER_EXPORT extern const uint8_t ASCII_FONT_8x16[256 * 16];
}

#endif  // LORVAN_PLAYER_UTILS_ASCII_FONT_8X16_H_
