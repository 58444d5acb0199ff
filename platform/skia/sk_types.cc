/*
 * Converts colours to and from premultiplied form and computes the bounds of point arrays.
 */
#include "platform/skia/sk_types.h"

namespace {

inline uint32_t MulDiv255Round(uint32_t a, uint32_t b) {
  // Rounded a * b / 255 without a division: 200 * 128 gives t = 25728, then (25728 + 100) >> 8 =
  // 100.
  uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

}  // namespace

SkPMColor SkPreMultiplyColor(SkColor c) {
  uint32_t a = SkColorGetA(c);
  uint32_t r = MulDiv255Round(SkColorGetR(c), a);
  uint32_t g = MulDiv255Round(SkColorGetG(c), a);
  uint32_t b = MulDiv255Round(SkColorGetB(c), a);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

SkColor SkUnPreMultiplyPixel(SkPMColor p) {
  uint32_t a = p >> 24;
  if (a == 0)
    return 0;
  if (a == 255)
    return p;
  auto un = [a](uint32_t v) {
    // Adding a / 2 rounds to nearest; the cap handles channels larger than alpha.
    return std::min<uint32_t>(255, (v * 255 + a / 2) / a);
  };
  return SkColorSetARGB(a, un((p >> 16) & 0xFF), un((p >> 8) & 0xFF),
                        un(p & 0xFF));
}

bool SkRect::setBoundsCheck(const SkPoint pts[], int count) {
  // No points counts as success with an empty rectangle.
  if (count <= 0) {
    setEmpty();
    return true;
  }
  SkScalar l = pts[0].fX, t = pts[0].fY, r = l, b = t;
  bool finite = pts[0].isFinite();
  for (int i = 1; i < count; ++i) {
    // Tracked separately because min and max can drop a NaN.
    finite = finite && pts[i].isFinite();
    l = std::min(l, pts[i].fX);
    t = std::min(t, pts[i].fY);
    r = std::max(r, pts[i].fX);
    b = std::max(b, pts[i].fY);
  }
  if (!finite) {
    setEmpty();
    return false;
  }
  setLTRB(l, t, r, b);
  return true;
}
