// Byte-string helpers that do not depend on the locale: protocol tokens,
// header names and values, switches and file texts are ASCII whatever the
// user's language. Inline, so that sources built on their own (fuzz targets)
// need nothing more.
#ifndef LORVAN_BASE_STRING_UTIL_H_
#define LORVAN_BASE_STRING_UTIL_H_

#include <string>
#include <string_view>

namespace lorvan {

// A to Z made a to z; every other byte (UTF-8 included) as it is.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `text` without the bytes of `blanks` at its start and its end.
inline std::string_view Trim(std::string_view text,
                             std::string_view blanks = " \t") {
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos)
    return {};
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

}  // namespace lorvan

#endif  // LORVAN_BASE_STRING_UTIL_H_
