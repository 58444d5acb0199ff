// The AMF0 reader's limits: nesting, lengths and counts against the bytes
// it was given, and numbers that name no integer.
#include "media_ext/mx_amf0.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "media_ext/testing/flv_writer.h"

namespace {

using media_ext_testing::Amf;

// Walks one value from depth 0 without a visitor, so the reader alone decides. Bytes after that
// value do not fail it.
bool Walks(const std::string& bytes) {
  Amf0Reader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return Amf0Walk(&r, nullptr, 0, nullptr);
}

// Wraps one number in `levels` objects. With two levels the objects sit at depths 0 and 1 and the
// number at depth 2.
std::string Nested(int levels) {
  Amf a;
  for (int i = 0; i < levels; ++i)
    a.Object().Key("k");
  a.Number(1);
  for (int i = 0; i < levels; ++i)
    a.End();
  return a.bytes();
}

TEST(Amf0Test, NestingUpToTheLimit) {
  EXPECT_TRUE(Walks(Nested(kAmf0MaxDepth)));
  // Seventeen objects take depths 0 to 16, which still pass; the number at depth 17 fails the
  // walk.
  EXPECT_FALSE(Walks(Nested(kAmf0MaxDepth + 1)));
}

// Cutting the string to five bytes leaves its type, the length 3 and two characters; the cut
// number has three of its eight bytes.
TEST(Amf0Test, LengthsAndCountsAreCheckedAgainstTheBytes) {
  struct {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"string", Amf().Str("abc").bytes(), true},
      {"string past the end", Amf().Str("abc").bytes().substr(0, 5), false},
      {"longest string", Amf().Str(std::string(kAmf0MaxString, 'x')).bytes(),
       true},
      {"string too long",
       Amf().Str(std::string(kAmf0MaxString + 1, 'x')).bytes(), false},
      // A count of four billion over two numbers: the bytes end the loop.
      {"array count", Amf().Array(0xffffffff).Number(1).Number(2).bytes(),
       true},
      {"object without its end", Amf().Object().Key("a").Number(1).bytes(),
       false},
      {"truncated number", Amf().Number(1).bytes().substr(0, 4), false},
      {"unknown type", std::string("\x0f", 1), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Walks(c.bytes), c.ok) << c.name;
}

TEST(Amf0Test, NonFiniteNumbersGiveNoInteger) {
  EXPECT_EQ(Amf0ToInt(40.9), 40);
  EXPECT_EQ(Amf0ToInt(-3.7), -3);
  EXPECT_FALSE(Amf0ToInt(std::nan("")));
  EXPECT_FALSE(Amf0ToInt(std::numeric_limits<double>::infinity()));
  // Finite, but above 2^63, which is about 9.22e18.
  EXPECT_FALSE(Amf0ToInt(9.3e18));
}

}  // namespace
