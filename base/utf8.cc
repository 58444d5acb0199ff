/*
 * Makes valid UTF-8 from arbitrary bytes and cuts UTF-8 text at a character boundary. The first
 * function copies good sequences in one pass and writes U+FFFD for the rest; the second only steps
 * back over continuation bytes, so it counts on valid input.
 */
#include "base/utf8.h"

#include <cstdint>

namespace lorvan {

std::string SanitizeUtf8(const char* text, size_t length) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  if (!text)
    return out;
  // Only a first guess: one bad byte becomes three, so the result can outgrow it.
  out.reserve(length);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    unsigned char c = s[i];
    if (c == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int n;
    uint32_t cp;
    // C0 and C1 could only start overlong forms, so they fall to the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    bool ok = true;
    // On failure j stops at the offending byte, which is then read afresh: E2 82 'z' gives one
    // U+FFFD, then 'z'.
    size_t j = 1;
    for (; j <= static_cast<size_t>(n); ++j) {
      if (i + j >= length || (s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    if (ok) {
      bool overlong = (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000);
      // ED A0 80 has the right shape but decodes to D800.
      bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
      if (overlong || surrogate || cp > 0x10FFFF)
        ok = false;
    }
    if (!ok) {
      out += kReplacement;
      i += j;  // the lead byte and the continuation bytes already read
      continue;
    }
    out.append(text + i, n + 1);
    i += n + 1;
  }
  return out;
}

std::string Utf8Prefix(const std::string& text, size_t bytes) {
  if (text.size() <= bytes)
    return text;
  size_t end = bytes;
  // text[end] is the first byte left out; if it continues a character, the cut would split that
  // character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace lorvan
