// Percent-encoding: %XX escapes (two hex digits, either case, give one
// byte) decoded, and bytes escaped that a URL may not carry as they are.
#ifndef LORVAN_BASE_URL_ESCAPE_H_
#define LORVAN_BASE_URL_ESCAPE_H_

#include <string>
#include <string_view>

namespace lorvan {

// Hex digit value, -1 for anything else.
int HexDigitValue(char c);

// Every escape decoded; a '%' not followed by two hex digits stays as
// written. UTF-8 escapes thus stay UTF-8.
std::string UnescapePercent(std::string_view text);

// As above, but false (and `out` untouched) for a '%' not followed by two hex
// digits or for an escaped NUL, which would cut a path or name short.
bool UnescapePercentStrict(std::string_view text, std::string* out);

// Every byte as %XX (upper-case hex digits) but ASCII letters, digits and the
// bytes in `keep`. A NUL is always escaped.
std::string EscapePercent(std::string_view text, std::string_view keep);

}  // namespace lorvan

#endif  // LORVAN_BASE_URL_ESCAPE_H_
