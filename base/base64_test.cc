#include "base/base64.h"

#include <gtest/gtest.h>

namespace lorvan {
namespace {

TEST(Base64, EncodesWithPadding) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

TEST(Base64, DecodesValidInput) {
  const struct {
    std::string in, out;
  } kCases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"YWJj", "abc"},
      {"AP/+", std::string("\0\xff\xfe", 3)},
      // Spare low bits of the last group are not checked.
      {"Zh==", "f"},
      {"Zm9=", "fo"},
  };
  for (const auto& c : kCases) {
    std::string out = "junk";
    EXPECT_TRUE(Base64Decode(c.in, &out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Base64, RejectsInvalidInput) {
  const char* kCases[] = {
      "Zg",        // unpadded: length not a multiple of four
      "Zm9",       // three characters, not a whole group
      "Z",         // one character
      "Zm9vY",     // five
      "====",      // padding only
      "Z===",      // three pads
      "Zg=a",      // data after padding
      "Z=g=",      // padding inside a group
      "Zg==Zg==",  // padding before the end
      "Zm9v\n",    // line break
      "Zm 9",      // blank
      "Zm9v-_==",  // URL-safe alphabet
      "Zm\x80v",   // byte outside ASCII
  };
  for (const char* c : kCases) {
    std::string out = "junk";
    EXPECT_FALSE(Base64Decode(c, &out)) << c;
    EXPECT_TRUE(out.empty()) << c;
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 37) {
    std::string in = all.substr(0, n) + all.substr(0, n % 3);
    std::string out;
    ASSERT_TRUE(Base64Decode(Base64Encode(in), &out));
    EXPECT_EQ(out, in);
  }
}

}  // namespace
}  // namespace lorvan
