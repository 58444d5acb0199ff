/*
 * Creates the dash and blur effects and converts paint colour between packed bytes and floats. The
 * factories check their input and return null for bad values, so an effect is built only from
 * finite numbers.
 */
#include "platform/skia/sk_paint.h"

#include <algorithm>
#include <cmath>

namespace {

class DashEffect final : public SkPathEffect {
 public:
  DashEffect(std::vector<SkScalar> intervals, SkScalar phase)
      : intervals_(std::move(intervals)), phase_(phase) {}
  bool asDash(std::vector<SkScalar>* intervals,
              SkScalar* phase) const override {
    // Either output may be null when the caller wants just the other.
    if (intervals)
      *intervals = intervals_;
    if (phase)
      *phase = phase_;
    return true;
  }

 private:
  std::vector<SkScalar> intervals_;
  SkScalar phase_;
};

uint8_t ToByte(float f) {
  // Rounds to nearest, which undoes the division by 255 in setColor(): 128 becomes 0.50196 and
  // returns as floor(128.5) = 128.
  return static_cast<uint8_t>(
      std::clamp(std::floor(f * 255.0f + 0.5f), 0.0f, 255.0f));
}

}  // namespace

sk_sp<SkPathEffect> SkDashPathEffect::Make(const SkScalar intervals[],
                                           int count,
                                           SkScalar phase) {
  if (!intervals || count < 2 || (count & 1) || !std::isfinite(phase))
    return nullptr;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    // Written as a negated test so that NaN is refused too.
    if (!(intervals[i] >= 0) || !std::isfinite(intervals[i]))
      return nullptr;
    sum += intervals[i];
  }
  // With a zero total the pattern would never advance along a path.
  if (!(sum > 0) || !std::isfinite(sum))
    return nullptr;
  return sk_sp<SkPathEffect>(new DashEffect(
      std::vector<SkScalar>(intervals, intervals + count), phase));
}

sk_sp<SkMaskFilter> SkMaskFilter::MakeBlur(SkBlurStyle style,
                                           SkScalar sigma,
                                           bool respectCTM) {
  if (!(sigma > 0) || !std::isfinite(sigma))
    return nullptr;
  return sk_sp<SkMaskFilter>(new SkMaskFilter(style, sigma, respectCTM));
}

void SkPaint::setColor(SkColor c) {
  a_ = SkColorGetA(c) / 255.0f;
  r_ = SkColorGetR(c) / 255.0f;
  g_ = SkColorGetG(c) / 255.0f;
  b_ = SkColorGetB(c) / 255.0f;
}

SkColor SkPaint::getColor() const {
  return SkColorSetARGB(ToByte(a_), ToByte(r_), ToByte(g_), ToByte(b_));
}

void SkPaint::setAlphaf(float a) {
  // Only NaN differs from itself, and std::clamp would let it through.
  if (!(a == a))
    a = 0;
  a_ = std::clamp(a, 0.0f, 1.0f);
}

uint8_t SkPaint::getAlpha() const {
  return ToByte(a_);
}
