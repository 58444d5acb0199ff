/*
 * Byte strings go through the sanitiser and the prefix cutter and are compared with exact results.
 * The bad-byte cases also fix how many replacement characters come out: a cut-short or
 * out-of-range sequence gives one, while bytes that cannot start a sequence give one apiece.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace lorvan {
namespace {

TEST(Utf8Test, BadBytesBecomeReplacementCharacters) {
  const std::string kR = "\xEF\xBF\xBD";
  struct Case {
    // A std::string and not a C string, so that a case can hold a NUL.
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

TEST(Utf8Test, APrefixEndsBetweenCharacters) {
  const std::string word = "\xe7\xac\xac\xe8\xaf\xbe";  // two 3-byte characters
  struct Case {
    std::string text;
    // Cutting `word` at 5 lands inside its second character and backs up to 3; at 2 it lands
    // inside the first and backs up to 0.
    size_t bytes;
    std::string out;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {word, 6, word},
      {word, 5, word.substr(0, 3)},
      {word, 3, word.substr(0, 3)},
      {word, 2, ""},
      {"a" + word, 3, "a"},
      {"", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8Prefix(c.text, c.bytes), c.out) << c.text << " " << c.bytes;
}

}  // namespace
}  // namespace lorvan
