#include "base/utf8.h"

#include <gtest/gtest.h>

namespace lorvan {
namespace {

TEST(Utf8Test, BadBytesBecomeReplacementCharacters) {
  const std::string kR = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // two-byte forms kept
      {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},    // four-byte form kept
      {"a\xFFz", "a" + kR + "z"},
      {"\xC3", kR},              // cut short at the end
      {"\xE2\x82z", kR + "z"},   // cut short mid-text
      {"\xC0\xAF", kR + kR},     // overlong
      {"\xED\xA0\x80", kR},      // surrogate
      {"\xF4\x90\x80\x80", kR},  // above U+10FFFF
      {std::string("a\0b", 3), "a" + kR + "b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SanitizeUtf8(c.in.data(), c.in.size()), c.out) << c.in;
}

}  // namespace
}  // namespace lorvan
