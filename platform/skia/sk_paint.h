// Paint: colour, stroke parameters, anti-aliasing, blend mode, filter
// quality, and the dash and blur effects.
#ifndef PLATFORM_SKIA_SK_PAINT_H_
#define PLATFORM_SKIA_SK_PAINT_H_

#include <vector>

#include "platform/skia/sk_ref_cnt.h"
#include "platform/skia/sk_types.h"

enum class SkBlendMode {
  kClear,
  kSrc,
  kDst,
  kSrcOver,
  kDstOver,
  kSrcIn,
  kDstIn,
  kSrcOut,
  kDstOut,
  kSrcATop,
  kDstATop,
  kXor,
  kPlus,
  kModulate,
  kScreen,
  kOverlay,
  kDarken,
  kLighten,
  kColorDodge,
  kColorBurn,
  kHardLight,
  kSoftLight,
  kDifference,
  kExclusion,
  kMultiply,
  kHue,
  kSaturation,
  kColor,
  kLuminosity,
};

enum SkFilterQuality {
  kNone_SkFilterQuality = 0,
  kLow_SkFilterQuality = 1,
  kMedium_SkFilterQuality = 2,
  kHigh_SkFilterQuality = 3,
};

enum SkBlurStyle {
  kNormal_SkBlurStyle,  // blurred inside and outside
  kSolid_SkBlurStyle,   // solid inside, blurred outside
  kOuter_SkBlurStyle,   // nothing inside, blurred outside
  kInner_SkBlurStyle,   // blurred inside, nothing outside
};

class SkPathEffect : public SkRefCnt {
 public:
  // On/off lengths (even count) and the starting offset into them.
  virtual bool asDash(std::vector<SkScalar>* intervals,
                      SkScalar* phase) const = 0;
};

class SkDashPathEffect {
 public:
  // None when count is odd or below 2, or a length is negative or not
  // finite, or all are zero.
  static sk_sp<SkPathEffect> Make(const SkScalar intervals[],
                                  int count,
                                  SkScalar phase);
};

class SkMaskFilter : public SkRefCnt {
 public:
  // None when sigma is not a positive finite number.
  static sk_sp<SkMaskFilter> MakeBlur(SkBlurStyle style,
                                      SkScalar sigma,
                                      bool respectCTM = true);

  SkBlurStyle style() const { return style_; }
  SkScalar sigma() const { return sigma_; }
  bool respectCTM() const { return respect_ctm_; }

 private:
  SkMaskFilter(SkBlurStyle s, SkScalar sigma, bool respect)
      : style_(s), sigma_(sigma), respect_ctm_(respect) {}
  SkBlurStyle style_;
  SkScalar sigma_;
  bool respect_ctm_;
};

class SkPaint {
 public:
  enum Style {
    kFill_Style = 0,
    kStroke_Style = 1,
    kStrokeAndFill_Style = 2,
  };
  enum Cap { kButt_Cap = 0, kRound_Cap, kSquare_Cap, kDefault_Cap = kButt_Cap };
  enum Join {
    kMiter_Join = 0,
    kRound_Join,
    kBevel_Join,
    kDefault_Join = kMiter_Join
  };
  static constexpr SkScalar kDefaultMiter = 4;

  SkPaint() = default;
  void reset() { *this = SkPaint(); }

  // The colour is kept as four floats; an SkColor set in reads back
  // unchanged.
  void setColor(SkColor c);
  SkColor getColor() const;
  void setARGB(U8CPU a, U8CPU r, U8CPU g, U8CPU b) {
    setColor(SkColorSetARGB(a, r, g, b));
  }
  void setAlpha(U8CPU a) { setAlphaf((a & 0xFF) / 255.0f); }
  void setAlphaf(float a);
  uint8_t getAlpha() const;
  float getAlphaf() const { return a_; }
  float getRedf() const { return r_; }
  float getGreenf() const { return g_; }
  float getBluef() const { return b_; }

  Style getStyle() const { return style_; }
  void setStyle(Style s) { style_ = s; }
  void setStroke(bool stroke) { style_ = stroke ? kStroke_Style : kFill_Style; }
  // Width 0 is a one-pixel hairline; negative widths are ignored.
  SkScalar getStrokeWidth() const { return width_; }
  void setStrokeWidth(SkScalar w) {
    if (w >= 0)
      width_ = w;
  }
  SkScalar getStrokeMiter() const { return miter_; }
  void setStrokeMiter(SkScalar m) {
    if (m >= 0)
      miter_ = m;
  }
  Cap getStrokeCap() const { return cap_; }
  void setStrokeCap(Cap c) { cap_ = c; }
  Join getStrokeJoin() const { return join_; }
  void setStrokeJoin(Join j) { join_ = j; }

  bool isAntiAlias() const { return anti_alias_; }
  void setAntiAlias(bool aa) { anti_alias_ = aa; }
  bool isDither() const { return dither_; }
  void setDither(bool d) { dither_ = d; }

  SkBlendMode getBlendMode() const { return blend_; }
  SkBlendMode getBlendMode_or(SkBlendMode) const { return blend_; }
  bool isSrcOver() const { return blend_ == SkBlendMode::kSrcOver; }
  void setBlendMode(SkBlendMode m) { blend_ = m; }

  SkFilterQuality getFilterQuality() const { return filter_; }
  void setFilterQuality(SkFilterQuality q) { filter_ = q; }

  SkPathEffect* getPathEffect() const { return path_effect_.get(); }
  sk_sp<SkPathEffect> refPathEffect() const { return path_effect_; }
  void setPathEffect(sk_sp<SkPathEffect> e) { path_effect_ = std::move(e); }
  SkMaskFilter* getMaskFilter() const { return mask_filter_.get(); }
  sk_sp<SkMaskFilter> refMaskFilter() const { return mask_filter_; }
  void setMaskFilter(sk_sp<SkMaskFilter> m) { mask_filter_ = std::move(m); }

 private:
  float a_ = 1, r_ = 0, g_ = 0, b_ = 0;
  SkScalar width_ = 0;
  SkScalar miter_ = kDefaultMiter;
  Style style_ = kFill_Style;
  Cap cap_ = kButt_Cap;
  Join join_ = kMiter_Join;
  bool anti_alias_ = false;
  bool dither_ = false;
  SkBlendMode blend_ = SkBlendMode::kSrcOver;
  SkFilterQuality filter_ = kNone_SkFilterQuality;
  sk_sp<SkPathEffect> path_effect_;
  sk_sp<SkMaskFilter> mask_filter_;
};

#endif  // PLATFORM_SKIA_SK_PAINT_H_
