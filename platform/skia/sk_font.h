// Typefaces (FreeType faces found through fontconfig or loaded from files)
// and fonts with text measurement. Hinting is off so metrics do not depend
// on the size or the machine's settings.
#ifndef PLATFORM_SKIA_SK_FONT_H_
#define PLATFORM_SKIA_SK_FONT_H_

#include <cstddef>
#include <string>

#include "platform/skia/sk_data.h"
#include "platform/skia/sk_ref_cnt.h"
#include "platform/skia/sk_types.h"

typedef struct _cairo_font_face cairo_font_face_t;
class SkPaint;

enum class SkTextEncoding { kUTF8, kUTF16, kUTF32, kGlyphID };

class SkFontStyle {
 public:
  enum Weight { kNormal_Weight = 400, kBold_Weight = 700 };
  enum Slant { kUpright_Slant, kItalic_Slant, kOblique_Slant };
  constexpr SkFontStyle() = default;
  constexpr SkFontStyle(int weight, Slant slant)
      : weight_(weight), slant_(slant) {}
  static constexpr SkFontStyle Normal() { return {}; }
  static constexpr SkFontStyle Bold() { return {kBold_Weight, kUpright_Slant}; }
  int weight() const { return weight_; }
  Slant slant() const { return slant_; }

 private:
  int weight_ = kNormal_Weight;
  Slant slant_ = kUpright_Slant;
};

class SkTypeface : public SkRefCnt {
 public:
  ~SkTypeface() override;

  // The default sans: a CJK-capable one when installed, else DejaVu Sans.
  static sk_sp<SkTypeface> MakeDefault();
  static sk_sp<SkTypeface> MakeFromFile(const char path[], int index = 0);
  static sk_sp<SkTypeface> MakeFromData(sk_sp<SkData> data, int index = 0);
  // Best fontconfig match for the family (null or empty: the default sans).
  static sk_sp<SkTypeface> MakeFromName(const char familyName[],
                                        SkFontStyle style);

  std::string getFamilyName() const { return family_; }
  const std::string& filePath() const { return path_; }
  // Whether the face maps the code point to a glyph.
  bool hasGlyph(uint32_t codePoint) const;

  cairo_font_face_t* cairoFace() const { return face_; }

 private:
  SkTypeface() = default;
  static sk_sp<SkTypeface> Load(const char* path,
                                sk_sp<SkData> data,
                                int index);

  cairo_font_face_t* face_ = nullptr;
  void* ft_face_ = nullptr;  // FT_Face, owned through face_
  sk_sp<SkData> data_;
  std::string family_;
  std::string path_;
};

class SkFontMgr : public SkRefCnt {
 public:
  static sk_sp<SkFontMgr> RefDefault();

  // None when the file does not exist or holds no face at that index.
  sk_sp<SkTypeface> makeFromFile(const char path[], int ttcIndex = 0) const;
  sk_sp<SkTypeface> makeFromData(sk_sp<SkData> data, int ttcIndex = 0) const;
  sk_sp<SkTypeface> matchFamilyStyle(const char familyName[],
                                     const SkFontStyle& style) const;
  sk_sp<SkTypeface> legacyMakeTypeface(const char familyName[],
                                       SkFontStyle style) const;
};

class SkFont {
 public:
  static constexpr SkScalar kDefaultSize = 12;
  // Sizes are clamped to [0, 10000].
  SkFont() = default;
  explicit SkFont(sk_sp<SkTypeface> typeface, SkScalar size = kDefaultSize);

  SkTypeface* getTypeface() const { return typeface_.get(); }
  sk_sp<SkTypeface> refTypeface() const { return typeface_; }
  // The typeface drawn with: the set one or the default.
  sk_sp<SkTypeface> refTypefaceOrDefault() const;
  void setTypeface(sk_sp<SkTypeface> tf) { typeface_ = std::move(tf); }
  SkScalar getSize() const { return size_; }
  void setSize(SkScalar size);

  // The advance width of the text; bounds, when given, receive the ink
  // bounds relative to the start of the baseline (empty for blank text).
  SkScalar measureText(const void* text,
                       size_t byteLength,
                       SkTextEncoding encoding,
                       SkRect* bounds = nullptr,
                       const SkPaint* paint = nullptr) const;

 private:
  sk_sp<SkTypeface> typeface_;
  SkScalar size_ = kDefaultSize;
};

namespace skia_internal {
// UTF-8 for any of the text encodings (glyph ids give nothing).
std::string TextToUtf8(const void* text,
                       size_t byteLength,
                       SkTextEncoding encoding);
}  // namespace skia_internal

#endif  // PLATFORM_SKIA_SK_FONT_H_
