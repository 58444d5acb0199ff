/*
 * Vets a picture's plane pointers, dimensions and line sizes, and computes RGBA buffer sizes under
 * the same kMaxVideoSide limit, without reading any pixels.
 */
#include "player/cef/video_frame_check.h"

#include "player/base/player_log.h"
#include "player/cef/ff_device.h"

bool VideoPlanesUsable(const uint8_t* const planes[3],
                       const int32_t lineSizes[3],
                       int32_t width,
                       int32_t height) {
  if (!planes[0] || !planes[1] || !planes[2])
    return false;
  if (width < 1 || width > kMaxVideoSide || height < 1 ||
      height > kMaxVideoSide)
    return false;
  // Width 5 needs 3 chroma samples; the range check above keeps width + 1 from overflowing.
  const int32_t chroma = (width + 1) / 2;
  // Negative line sizes fail here too, as width is at least 1.
  return lineSizes[0] >= width && lineSizes[1] >= chroma &&
         lineSizes[2] >= chroma;
}

bool RgbaBufferSize(int32_t width,
                    int32_t rows,
                    size_t* stride,
                    size_t* bytes) {
  // Must precede the size_t casts, which would turn a negative side into a huge one.
  if (width < 1 || width > kMaxVideoSide || rows < 1 ||
      rows > kMaxVideoSide + 1)
    return false;
  // Held in locals so that a false return leaves the caller's values untouched.
  size_t s = 0;
  size_t b = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(width), size_t{4}, &s))
    return false;
  // Width 3: 12 bytes become 16.
  s = (s + 7) & ~size_t{7};
  if (__builtin_mul_overflow(s, static_cast<size_t>(rows), &b))
    return false;
  *stride = s;
  *bytes = b;
  return true;
}

bool VideoFrameUsable(APPCtx* ctx, const FFFrame* frame) {
  const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
  if (VideoPlanesUsable(planes, frame->lineSizes, frame->width, frame->height))
    return true;
  PLAYER_TRACE(ctx, "drop bad frame:%dx%d,linesize:[%d,%d,%d]", frame->width,
               frame->height, frame->lineSizes[0], frame->lineSizes[1],
               frame->lineSizes[2]);
  return false;
}
