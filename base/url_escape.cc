/*
 * Converts between raw bytes and %XX escapes. Both decoders share one loop and differ only in the
 * strict flag, which makes bad input an error instead of copying it. Decoding is a single pass, so
 * "%2541" becomes "%41" and not "A".
 */
#include "base/url_escape.h"

namespace lorvan {
namespace {

// Decodes `text`; on a malformed escape or an escaped NUL returns false when
// `strict`, and otherwise keeps the text as written.
bool Unescape(std::string_view text, bool strict, std::string* out) {
  // Collected apart from `out`, so a strict failure leaves the caller's string untouched.
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: for a trailing "%4" the test is 2 < 2, and both values
    // become -1.
    int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      if (strict)
        return false;
      // Only the '%' is copied; the next character gets its own turn, so "%%41" gives "%A".
      decoded.push_back(text[i]);
      continue;
    }
    if (strict && high == 0 && low == 0)
      return false;
    // "%4a" is 4 * 16 + 10 = 74, the letter J.
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  *out = std::move(decoded);
  return true;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string UnescapePercent(std::string_view text) {
  std::string out;
  Unescape(text, /*strict=*/false, &out);
  return out;
}

bool UnescapePercentStrict(std::string_view text, std::string* out) {
  return Unescape(text, /*strict=*/true, out);
}

std::string EscapePercent(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, because a negative char would give a wrong index after the shift. Byte 0xC3 splits
    // into 12 and 3 and is written "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') ||
                (c != 0 && keep.find(ch) != std::string_view::npos);
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace lorvan
