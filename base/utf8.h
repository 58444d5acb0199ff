// Valid UTF-8 from arbitrary bytes, for texts that came from files, peers or
// servers and must become JSON or font input.
#ifndef LORVAN_BASE_UTF8_H_
#define LORVAN_BASE_UTF8_H_

#include <cstddef>
#include <string>

namespace lorvan {

// Malformed sequences (each maximal bad part), overlong forms, surrogates,
// code points above U+10FFFF and NULs become U+FFFD.
std::string SanitizeUtf8(const char* text, size_t length);

// The longest start of `text` of at most `bytes` bytes that ends between two
// characters, so a cut never splits one.
std::string Utf8Prefix(const std::string& text, size_t bytes);

}  // namespace lorvan

#endif  // LORVAN_BASE_UTF8_H_
