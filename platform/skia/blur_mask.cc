/*
 * Blurs an 8-bit mask in place by running three box averages along the rows and then three down
 * the columns, which comes close to a Gaussian. BlurMask takes the box width from BoxBlurWindow,
 * and BoxPass does each line with a running sum, so the cost per pixel does not grow with the
 * width. Styles other than normal need the unblurred mask, which is copied before the first pass.
 */
#include "platform/skia/blur_mask.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace skia_internal {

namespace {

// One box pass along a line of count samples spaced step apart; the window
// covers left samples before and right samples after each one, and the
// outside counts as empty.
void BoxPass(uint8_t* line,
             int count,
             int step,
             int left,
             int right,
             std::vector<uint8_t>* tmp) {
  // The line is copied to tmp first because the running sum still needs source samples that have
  // been overwritten. Adding window / 2 rounds to nearest: one sample of 255 under a window of 3
  // gives 256 / 3 = 85.
  const int window = left + right + 1;
  tmp->resize(count);
  for (int i = 0; i < count; ++i)
    (*tmp)[i] = line[i * step];
  const uint8_t* src = tmp->data();
  int sum = 0;
  // Sum of src[i - left .. i + right] for i = 0.
  for (int k = 0; k <= right && k < count; ++k)
    sum += src[k];
  for (int i = 0; i < count; ++i) {
    line[i * step] = static_cast<uint8_t>((sum + window / 2) / window);
    int add = i + right + 1;
    int drop = i - left;
    if (add < count)
      sum += src[add];
    if (drop >= 0)
      sum -= src[drop];
  }
}

}  // namespace

// The negated test also sends NaN to 0. A sigma of 2 gives floor(3.76 + 0.5) = 4.
int BoxBlurWindow(float sigma) {
  if (!(sigma > 0))
    return 0;
  const double kFactor = 3.0 * std::sqrt(2.0 * M_PI) / 4.0;
  return static_cast<int>(std::floor(sigma * kFactor + 0.5));
}

void BlurMask(uint8_t* pixels,
              int width,
              int height,
              int stride,
              float sigma,
              SkBlurStyle style) {
  const int d = BoxBlurWindow(sigma);
  // A window of one sample changes nothing, so the mask is left as it is whatever the style.
  if (d <= 1 || width <= 0 || height <= 0)
    return;
  struct Pass {
    int left, right;
  } passes[3];
  if (d & 1) {
    passes[0] = passes[1] = passes[2] = {(d - 1) / 2, (d - 1) / 2};
  } else {
    // An even window cannot be centred, so the first two passes lean opposite ways and cancel, and
    // the third is one wider. For d = 4 the widths are 4, 4 and 5.
    passes[0] = {d / 2, d / 2 - 1};
    passes[1] = {d / 2 - 1, d / 2};
    passes[2] = {d / 2, d / 2};
  }
  std::vector<uint8_t> original;
  if (style != kNormal_SkBlurStyle) {
    original.resize(static_cast<size_t>(stride) * height);
    std::copy(pixels, pixels + original.size(), original.begin());
  }
  std::vector<uint8_t> tmp;
  for (const Pass& p : passes) {
    for (int y = 0; y < height; ++y)
      BoxPass(pixels + y * stride, width, 1, p.left, p.right, &tmp);
  }
  for (const Pass& p : passes) {
    for (int x = 0; x < width; ++x)
      BoxPass(pixels + x, height, stride, p.left, p.right, &tmp);
  }
  if (style == kNormal_SkBlurStyle)
    return;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels + y * stride;
    const uint8_t* orig = original.data() + y * stride;
    for (int x = 0; x < width; ++x) {
      int blur = row[x], src = orig[x];
      int out;
      switch (style) {
        case kSolid_SkBlurStyle:
          out = std::max(blur, src);
          break;
        case kOuter_SkBlurStyle:
          out = blur * (255 - src) / 255;
          break;
        case kInner_SkBlurStyle:
          out = blur * src / 255;
          break;
        default:
          out = blur;
          break;
      }
      row[x] = static_cast<uint8_t>(out);
    }
  }
}

}  // namespace skia_internal
