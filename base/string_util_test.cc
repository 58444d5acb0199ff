/*
 * Runs tables of inputs and expected results through AsciiLower and Trim, printing the input that
 * fails.
 */
#include "base/string_util.h"

#include <string>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

TEST(StringUtilTest, AsciiLowerLeavesOtherBytesAlone) {
  // The characters @ [ ` { sit just outside A-Z and a-z in ASCII, so a range check off by one
  // would change them.
  const struct {
    std::string text, lower;
  } kCases[] = {
      {"", ""},
      {"Content-Range", "content-range"},
      {"AZ az 09 @[`{", "az az 09 @[`{"},
      {"\xc3\x89T\xc3\x89", "\xc3\x89t\xc3\x89"},  // UTF-8 stays as it is
  };
  for (const auto& c : kCases)
    EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;
}

TEST(StringUtilTest, TrimTakesTheBlanksOffBothEnds) {
  // Line ends go only when `blanks` names them, and inner blanks stay.
  const struct {
    std::string text, blanks, trimmed;
  } kCases[] = {
      {"", " \t", ""},
      {" \t ", " \t", ""},
      {"\t a b \t", " \t", "a b"},
      {" a\r\n", " \t", "a\r\n"},
      {" a\r\n", " \t\r\n", "a"},
      {"xxaxx", "x", "a"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Trim(c.text, c.blanks), c.trimmed) << c.text;
  EXPECT_EQ(Trim("  default \t"), "default");
}

}  // namespace
}  // namespace lorvan
