// Checks a picture from the core before the devices size buffers or
// textures after it.
#ifndef LORVAN_PLAYER_CEF_VIDEO_FRAME_CHECK_H_
#define LORVAN_PLAYER_CEF_VIDEO_FRAME_CHECK_H_

#include <cstddef>
#include <cstdint>

constexpr int32_t kMaxVideoSide = 16384;

// Three planes present, width and height 1..kMaxVideoSide, the Y line size
// at least the width and the U and V line sizes at least half of it
// (rounded up: the last chroma sample of an odd width is read).
bool VideoPlanesUsable(const uint8_t* const planes[3],
                       const int32_t lineSizes[3],
                       int32_t width,
                       int32_t height);

struct APPCtx;
struct FFFrame;
// VideoPlanesUsable for a written frame; a frame that is not usable writes
// a trace line and is to be dropped.
bool VideoFrameUsable(APPCtx* ctx, const FFFrame* frame);

// An RGBA buffer of `width` pixels (1..kMaxVideoSide) and `rows` rows: the
// row stride (width * 4 rounded up to 8) and the total bytes, in size_t.
// False when a side is out of range or the product overflows.
bool RgbaBufferSize(int32_t width, int32_t rows, size_t* stride, size_t* bytes);

#endif  // LORVAN_PLAYER_CEF_VIDEO_FRAME_CHECK_H_
