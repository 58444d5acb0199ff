// Gaussian-like blur of an 8-bit coverage mask by three box passes
// (internal).
#ifndef PLATFORM_SKIA_BLUR_MASK_H_
#define PLATFORM_SKIA_BLUR_MASK_H_

#include <cstdint>

#include "platform/skia/sk_paint.h"

namespace skia_internal {

// Width of each box pass for a Gaussian of the given deviation.
int BoxBlurWindow(float sigma);

// Blurs the mask in place and combines the result with the original by the
// style: normal keeps the blur, solid the larger of both, outer the blur
// outside the shape, inner the blur inside it.
void BlurMask(uint8_t* pixels,
              int width,
              int height,
              int stride,
              float sigma,
              SkBlurStyle style);

}  // namespace skia_internal

#endif  // PLATFORM_SKIA_BLUR_MASK_H_
