// Byte-string helpers that do not depend on the locale: protocol tokens,
// header names and values, switches and file texts are ASCII whatever the
// user's language.
#ifndef LORVAN_BASE_STRING_UTIL_H_
#define LORVAN_BASE_STRING_UTIL_H_

#include <string>
#include <string_view>

namespace lorvan {

// A to Z made a to z; every other byte (UTF-8 included) as it is.
std::string AsciiLower(std::string_view text);

// `text` without the bytes of `blanks` at its start and its end.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t");

}  // namespace lorvan

#endif  // LORVAN_BASE_STRING_UTIL_H_
