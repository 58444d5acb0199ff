/*
 * Turns font requests into cairo font faces backed by FreeType, and measures text with them. A
 * family name is resolved by fontconfig to a file path and face index, which Load opens; files and
 * memory buffers go to Load directly. One non-recursive mutex covers the direct FreeType and
 * fontconfig calls, so the lookups release it before they load a face. Measuring converts the text
 * to UTF-8, lets cairo map it to glyphs and reads their combined extents.
 */
#include "platform/skia/sk_font.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/skia/cairo_util.h"
#include "platform/skia/sk_paint.h"

namespace {

// FreeType's library object is not thread-safe for making and freeing
// faces, nor is fontconfig's configuration set-up.
std::mutex& FontMutex() {
  static std::mutex m;
  return m;
}

FT_Library Library() {
  // The initialiser runs once, so a failed start leaves null for good and Load then fails each
  // time. Load calls this with FontMutex held.
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0)
      l = nullptr;
    return l;
  }();
  return lib;
}

// Cairo tells user data entries apart by the address of the key, so its contents do not matter.
const cairo_user_data_key_t kFtFaceKey = {};

// Cairo calls this once the last reference to the font face is gone, through the user data
// attached in Load. It takes FontMutex, so a cairo font face must not be released while that mutex
// is held.
void DestroyFtFace(void* face) {
  std::lock_guard<std::mutex> lock(FontMutex());
  FT_Done_Face(static_cast<FT_Face>(face));
}

// File and index of the best fontconfig match for a pattern text; when
// need_cjk is set the match must cover common Han characters.
bool MatchFont(const char* pattern_text,
               bool need_cjk,
               std::string* file,
               int* index) {
  std::lock_guard<std::mutex> lock(FontMutex());
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
  if (!pat)
    return false;
  // Fontconfig needs both substitutions, configuration rules first and then defaults, before it
  // can match a pattern properly.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  FcPatternDestroy(pat);
  if (!match)
    return false;
  bool ok = false;
  FcChar8* path = nullptr;
  int idx = 0;
  // The path belongs to the match pattern, so it is copied into the string before the pattern is
  // destroyed. When there is no usable match, file and index keep their old values.
  if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
    FcPatternGetInteger(match, FC_INDEX, 0, &idx);
    ok = true;
    // Fontconfig returns the closest font even when the requested one is not installed, so
    // coverage is checked on the match itself. The two code points are 中 and 文.
    if (need_cjk) {
      FcCharSet* cs = nullptr;
      ok = FcPatternGetCharSet(match, FC_CHARSET, 0, &cs) == FcResultMatch &&
           FcCharSetHasChar(cs, 0x4E2D) && FcCharSetHasChar(cs, 0x6587);
    }
    if (ok) {
      *file = reinterpret_cast<const char*>(path);
      *index = idx;
    }
  }
  FcPatternDestroy(match);
  return ok;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  // Values beyond Unicode, surrogates and zero become U+FFFD, so the output holds valid UTF-8
  // without embedded NUL bytes. As an example of the packing below, 0x4E2D takes the three-byte
  // branch and gives E4 B8 AD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0)
    cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

namespace skia_internal {

std::string TextToUtf8(const void* text,
                       size_t byteLength,
                       SkTextEncoding encoding) {
  std::string out;
  if (!text || byteLength == 0)
    return out;
  switch (encoding) {
    case SkTextEncoding::kUTF8:
      return SanitizeUtf8(static_cast<const char*>(text), byteLength);
    case SkTextEncoding::kUTF16: {
      // Units are read in the machine's byte order through a typed pointer, so the text must be
      // aligned for it. An odd last byte is ignored by the division.
      const auto* u = static_cast<const uint16_t*>(text);
      size_t n = byteLength / 2;
      for (size_t i = 0; i < n; ++i) {
        uint32_t c = u[i];
        // Only a high surrogate followed by a low one is joined; a lone half passes unchanged to
        // AppendUtf8, which replaces it. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, and the extra increment skips the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 &&
            u[i + 1] <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
          ++i;
        }
        AppendUtf8(c, &out);
      }
      return out;
    }
    case SkTextEncoding::kUTF32: {
      const auto* u = static_cast<const uint32_t*>(text);
      for (size_t i = 0; i < byteLength / 4; ++i)
        AppendUtf8(u[i], &out);
      return out;
    }
    case SkTextEncoding::kGlyphID:
      return out;
  }
  return out;
}

}  // namespace skia_internal

// The body runs before the members are destroyed, so this reference to the face is dropped while
// data_ still holds the font bytes.
SkTypeface::~SkTypeface() {
  if (face_)
    cairo_font_face_destroy(face_);
}

sk_sp<SkTypeface> SkTypeface::Load(const char* path,
                                   sk_sp<SkData> data,
                                   int index) {
  // FreeType treats a negative index as a probe of the font rather than as a face to open.
  if (index < 0)
    return nullptr;
  FT_Face face = nullptr;
  {
    // The lock ends with this block because the failure path below calls DestroyFtFace, which
    // takes the same mutex and would deadlock.
    std::lock_guard<std::mutex> lock(FontMutex());
    FT_Library lib = Library();
    if (!lib)
      return nullptr;
    // FreeType reads a memory face from the given buffer without copying it, which is why the
    // typeface keeps a reference in data_.
    FT_Error err = data ? FT_New_Memory_Face(lib, data->bytes(),
                                             static_cast<FT_Long>(data->size()),
                                             index, &face)
                        : FT_New_Face(lib, path, index, &face);
    if (err != 0 || !face)
      return nullptr;
  }
  cairo_font_face_t* cf =
      cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
  // Until the user data is attached, destroying the cairo face does not close the FreeType face,
  // so this path closes both. After success, the cairo face owns it.
  if (cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(cf, &kFtFaceKey, face, DestroyFtFace) !=
          CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cf);
    DestroyFtFace(face);
    return nullptr;
  }
  sk_sp<SkTypeface> tf(new SkTypeface());
  tf->face_ = cf;
  tf->ft_face_ = face;
  tf->data_ = std::move(data);
  tf->family_ = face->family_name ? face->family_name : "";
  tf->path_ = path ? path : "";
  return tf;
}

sk_sp<SkTypeface> SkTypeface::MakeFromFile(const char path[], int index) {
  if (!path || !*path)
    return nullptr;
  return Load(path, nullptr, index);
}

sk_sp<SkTypeface> SkTypeface::MakeFromData(sk_sp<SkData> data, int index) {
  if (!data || data->isEmpty())
    return nullptr;
  return Load(nullptr, std::move(data), index);
}

sk_sp<SkTypeface> SkTypeface::MakeDefault() {
  // The search runs once and its result is kept, even if it is null. Installing a font later has
  // no effect on a running process.
  static sk_sp<SkTypeface> def = [] {
    // A sans that covers Chinese first; DejaVu when none is installed.
    const char* candidates[] = {"sans-serif:lang=zh-cn", "Noto Sans CJK SC",
                                "WenQuanYi Zen Hei"};
    std::string file;
    int index = 0;
    // A candidate counts only if its match covers Chinese and its file loads; otherwise the next
    // one is tried.
    for (const char* c : candidates) {
      if (MatchFont(c, true, &file, &index)) {
        if (sk_sp<SkTypeface> tf = MakeFromFile(file.c_str(), index))
          return tf;
      }
    }
    if (MatchFont("DejaVu Sans", false, &file, &index)) {
      if (sk_sp<SkTypeface> tf = MakeFromFile(file.c_str(), index))
        return tf;
    }
    // The last resort names a file directly and so does not depend on fontconfig finding a match.
    return MakeFromFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0);
  }();
  return def;
}

sk_sp<SkTypeface> SkTypeface::MakeFromName(const char familyName[],
                                           SkFontStyle style) {
  if (!familyName || !*familyName)
    return MakeDefault();
  // Family names go in as pattern values, not pattern text.
  std::string file;
  int index = 0;
  {
    // The lock must be gone before MakeDefault or MakeFromFile is called below, since both lock it
    // again.
    std::lock_guard<std::mutex> lock(FontMutex());
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(familyName));
    // Fontconfig has its own weight scale, so CSS-style weights are converted: 400 becomes 80 and
    // 700 becomes 200.
    FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(style.weight()));
    FcPatternAddInteger(
        pat, FC_SLANT,
        style.slant() == SkFontStyle::kUpright_Slant
            ? FC_SLANT_ROMAN
            : (style.slant() == SkFontStyle::kItalic_Slant ? FC_SLANT_ITALIC
                                                           : FC_SLANT_OBLIQUE));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (match) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
          path) {
        file = reinterpret_cast<const char*>(path);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
      }
      FcPatternDestroy(match);
    }
  }
  // Still empty when there was no match or the match had no file. Otherwise the font may be of
  // another family, as fontconfig picks the nearest.
  if (file.empty())
    return MakeDefault();
  return MakeFromFile(file.c_str(), index);
}

bool SkTypeface::hasGlyph(uint32_t codePoint) const {
  if (!ft_face_)
    return false;
  std::lock_guard<std::mutex> lock(FontMutex());
  // FreeType returns glyph index 0 for a code point the face does not map.
  return FT_Get_Char_Index(static_cast<FT_Face>(ft_face_), codePoint) != 0;
}

sk_sp<SkFontMgr> SkFontMgr::RefDefault() {
  static sk_sp<SkFontMgr> mgr(new SkFontMgr());
  return mgr;
}

sk_sp<SkTypeface> SkFontMgr::makeFromFile(const char path[],
                                          int ttcIndex) const {
  return SkTypeface::MakeFromFile(path, ttcIndex);
}

sk_sp<SkTypeface> SkFontMgr::makeFromData(sk_sp<SkData> data,
                                          int ttcIndex) const {
  return SkTypeface::MakeFromData(std::move(data), ttcIndex);
}

sk_sp<SkTypeface> SkFontMgr::matchFamilyStyle(const char familyName[],
                                              const SkFontStyle& style) const {
  return SkTypeface::MakeFromName(familyName, style);
}

sk_sp<SkTypeface> SkFontMgr::legacyMakeTypeface(const char familyName[],
                                                SkFontStyle style) const {
  return SkTypeface::MakeFromName(familyName, style);
}

SkFont::SkFont(sk_sp<SkTypeface> typeface, SkScalar size)
    : typeface_(std::move(typeface)) {
  setSize(size);
}

void SkFont::setSize(SkScalar size) {
  // Written as a negated comparison so that NaN, which compares false with everything, also
  // becomes 0.
  if (!(size >= 0))
    size = 0;
  size_ = std::min<SkScalar>(size, 10000);
}

sk_sp<SkTypeface> SkFont::refTypefaceOrDefault() const {
  // Can still be null when no default font could be loaded, so callers must check.
  return typeface_ ? typeface_ : SkTypeface::MakeDefault();
}

SkScalar SkFont::measureText(const void* text,
                             size_t byteLength,
                             SkTextEncoding encoding,
                             SkRect* bounds,
                             const SkPaint*) const {
  // Cleared first, so that the early return, a cairo failure and blank text all leave the bounds
  // empty.
  if (bounds)
    bounds->setEmpty();
  std::string utf8 = skia_internal::TextToUtf8(text, byteLength, encoding);
  sk_sp<SkTypeface> tf = refTypefaceOrDefault();
  if (utf8.empty() || !tf || !tf->cairoFace() || size_ <= 0)
    return 0;
  cairo_matrix_t font_matrix, ctm;
  // The size sits in the font matrix and the other matrix is identity, so extents come back
  // already scaled to the font size.
  cairo_matrix_init_scale(&font_matrix, size_, size_);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
  // With metric hinting on, advances could be rounded to whole pixels and would no longer scale
  // linearly with the size.
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  cairo_scaled_font_t* sf =
      cairo_scaled_font_create(tf->cairoFace(), &font_matrix, &ctm, opts);
  cairo_font_options_destroy(opts);
  SkScalar advance = 0;
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  // Starting with a null glyph array makes cairo allocate one, released below with
  // cairo_glyph_free. The trailing nulls say that no cluster mapping is wanted.
  if (cairo_scaled_font_status(sf) == CAIRO_STATUS_SUCCESS &&
      cairo_scaled_font_text_to_glyphs(
          sf, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &glyphs, &count,
          nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
    cairo_text_extents_t ext;
    cairo_scaled_font_glyph_extents(sf, glyphs, count, &ext);
    // Measuring the extents returns no status of its own; an error shows up on the scaled font, so
    // it is checked again.
    if (cairo_scaled_font_status(sf) == CAIRO_STATUS_SUCCESS) {
      advance = static_cast<SkScalar>(ext.x_advance);
      // Spaces have an advance but no ink. For visible text y_bearing is the top edge, negative
      // when the ink rises above the baseline.
      if (bounds && ext.width > 0 && ext.height > 0) {
        *bounds = SkRect::MakeXYWH(static_cast<SkScalar>(ext.x_bearing),
                                   static_cast<SkScalar>(ext.y_bearing),
                                   static_cast<SkScalar>(ext.width),
                                   static_cast<SkScalar>(ext.height));
      }
    }
    cairo_glyph_free(glyphs);
  }
  cairo_scaled_font_destroy(sf);
  return advance;
}
