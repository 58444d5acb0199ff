/*
 * Tables of inputs and expected outputs fix the behaviour of percent-decoding and
 * percent-encoding. Well-formed text must decode alike through the lenient and the strict decoder;
 * malformed escapes and an escaped NUL set them apart, the lenient one still returning text and
 * the strict one returning false. The encoder is checked by its exact output and by decoding that
 * output back to the input.
 */
#include "base/url_escape.h"

#include <string>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

TEST(UrlEscapeTest, HexDigits) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // In ASCII 'g' and 'G' come right after the last hex letters and '/' right before '0', so a
  // range check that is off by one fails here.
  for (char c : {'g', 'G', ' ', '%', '\0', '/'})
    EXPECT_EQ(HexDigitValue(c), -1) << int(c);
}

TEST(UrlEscapeTest, BothFormsDecodeWellFormedText) {
  struct Case {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"", ""},         {"plain/path", "plain/path"},
      {"a%20b", "a b"}, {"%41", "A"},
      {"%2f%2F", "//"}, {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%2541", "%41"},  // decoded once only
      {"+", "+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnescapePercent(c.text), c.decoded);
    std::string out;
    ASSERT_TRUE(UnescapePercentStrict(c.text, &out));
    EXPECT_EQ(out, c.decoded);
  }
}

TEST(UrlEscapeTest, MalformedEscapesKeptOrRefused) {
  struct Case {
    const char* text;
    std::string kept;
  } cases[] = {
      {"%", "%"},       {"a%4", "a%4"},   {"%zz", "%zz"},
      {"%4g1", "%4g1"}, {"100%", "100%"}, {"%%41", "%A"},
  };
  // In "%%41" the first '%' is followed by "%4", which is no hex pair, so it stays and decoding
  // goes on at the second '%', giving "%A".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnescapePercent(c.text), c.kept);
    // The marker value shows that a refused decode leaves the caller's string as it was.
    std::string out = "untouched";
    EXPECT_FALSE(UnescapePercentStrict(c.text, &out));
    EXPECT_EQ(out, "untouched");
  }
}

TEST(UrlEscapeTest, EscapedNulOnlyInTheLenientForm) {
  // The explicit length of 3 keeps the NUL and the 'b', which the C-string constructor would drop.
  EXPECT_EQ(UnescapePercent("a%00b"), std::string("a\0b", 3));
  std::string out;
  EXPECT_FALSE(UnescapePercentStrict("a%00b", &out));
}

TEST(UrlEscapeTest, EscapesAllButLettersDigitsAndTheKeptBytes) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string keep;
    std::string escaped;
  } kCases[] = {
      {"AZaz09", "", "AZaz09"},  {"a b/c", "", "a%20b%2Fc"},
      {"a b/c", "/", "a%20b/c"}, {"50%", "%", "50%"},
      {"50%", "", "50%25"},      {"\xc3\xa9\x7f\x01", "", "%C3%A9%7F%01"},
      {"a\0b"s, "\0"s, "a%00b"},  // a NUL never passes as it is
  };
  for (const auto& c : kCases) {
    std::string escaped = EscapePercent(c.text, c.keep);
    EXPECT_EQ(escaped, c.escaped) << c.text;
    // The round trip holds even for "50%" with '%' kept, because no two hex digits follow it and
    // the lenient decoder leaves it alone.
    EXPECT_EQ(UnescapePercent(escaped), c.text) << c.text;
  }
}

}  // namespace
}  // namespace lorvan
